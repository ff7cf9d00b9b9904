/*
 * Runs a single server request on a worker thread and keeps a sentence about its outcome for the
 * caller to fetch. The caller starts it, polls running and then reads the report. The mutex guards
 * the engine pointer and the report, while the atomic flag tells whether a check is under way. The
 * thread object itself has no guard, so start and destruction must not overlap.
 */
#include "core/transcription/ServerCheck.h"

#include "core/log/Log.h"
#include "core/text/Utils.h"
#include "core/transcription/TimeCounter.h"

#include <cstdio>
#include <system_error>

namespace {

constexpr size_t kShownTextBytes = 120;

std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

std::string JoinedText(const ServerAnswer& answer)
{
    std::string text;
    for (const Transcription& segment : answer.segments)
        text += segment.text;
    const size_t first = text.find_first_not_of(" \t\r\n");
    text.erase(0, first == std::string::npos ? text.size() : first);
    return ShortenUtf8(text, kShownTextBytes);
}

} // namespace

std::string DescribeCheck(const std::string& server, const SpeechToTextEngine::Result& result,
                          const ServerAnswer& answer, double seconds)
{
    using Outcome = SpeechToTextEngine::Outcome;
    switch (result.outcome) {
    case Outcome::Done:
        // An answer with no segments is still a success: ServerAnswer::parse has already refused
        // one that has text but no segments.
        if (answer.segments.empty())
            return server + " works: it answered in " + Seconds(seconds)
                + " and heard no speech in one second of silence.";
        return server + " works: it answered in " + Seconds(seconds) + " with "
            + std::to_string(answer.segments.size()) + (answer.segments.size() == 1 ? " segment" : " segments")
            + " for one second of silence: \"" + JoinedText(answer) + "\"";
    case Outcome::TryElsewhere:
        return "The server cannot be reached or is busy. " + result.reason;
    case Outcome::Failed:
        return "The server did not give a transcription. " + result.reason;
    case Outcome::Stopped:
        return "The test was stopped.";
    }
    return {};
}

ServerCheck::~ServerCheck()
{
    // Stopping first keeps the join from waiting for the whole exchange.
    stop();
    joinWorker();
}

int ServerCheck::start(const ServerEngine::Options& options)
{
    if (isRunning.load())
        return -1;
    // A finished check leaves its thread joinable, and assigning to a joinable std::thread ends
    // the process. The flag was false, so this waits at most for the last steps of run.
    joinWorker();
    {
        std::lock_guard<std::mutex> guard(lock);
        lastReport.clear();
        engine = std::make_shared<ServerEngine>(options);
    }
    // Set before the thread exists; set afterwards, it could overwrite the false of a check that
    // ended at once and block later starts.
    isRunning.store(true);
    try {
        worker = std::thread(&ServerCheck::run, this);
    } catch (const std::system_error&) {
        isRunning.store(false);
        return -1;
    }
    return 0;
}

void ServerCheck::run()
{
    // A copy of the pointer lets the exchange run without the lock, so that stop and report need
    // not wait for the network.
    std::shared_ptr<ServerEngine> current;
    {
        std::lock_guard<std::mutex> guard(lock);
        current = engine;
    }
    const TimeCounter counter;
    ServerAnswer answer;
    const SpeechToTextEngine::Result result = current->check(answer);
    const std::string text = DescribeCheck(current->describe(), result, answer, counter.getTimeMs() * 0.001);
    LOG("Server test: %s", text.c_str());
    {
        std::lock_guard<std::mutex> guard(lock);
        lastReport = text;
    }
    // Cleared only after the report is stored, so that whoever sees the check ended also finds its
    // text.
    isRunning.store(false);
}

std::string ServerCheck::report() const
{
    std::lock_guard<std::mutex> guard(lock);
    return lastReport;
}

void ServerCheck::stop()
{
    std::lock_guard<std::mutex> guard(lock);
    if (engine)
        engine->stop();
}

void ServerCheck::joinWorker()
{
    if (worker.joinable())
        worker.join();
}
