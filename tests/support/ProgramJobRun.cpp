/*
 * Runs transcription jobs with the ProgramEngine in three ways: on a thread of their own, on the
 * calling thread, or through a scheduler. For the first, start() must come before wait() and
 * outcome(), while stop() may be called during the run to end it early.
 */
#include "ProgramJobRun.h"

namespace {

unsigned NextJobNumber()
{
    // The first job gets 1001. The counter is atomic, so jobs made on several threads still get
    // different numbers.
    static std::atomic<unsigned> number { 1000 };
    return ++number;
}

} // namespace

ProgramJobRun::ProgramJobRun(const std::string& recording, const ProgramEngine::Config& config, bool redo)
    : engine(config), job(recording, NextJobNumber(), redo)
{
}

void ProgramJobRun::start()
{
    // Without the async policy the run could be deferred until get(), and wait() would then never
    // see it ready.
    result = std::async(std::launch::async, [this] { return job.run(engine); });
}

ProgramJobRun::~ProgramJobRun()
{
    // Stopping first keeps the wait short. The thread uses the engine and the job through this
    // object, so it has to end before they go. The future is not valid if start() was never called
    // or outcome() has taken the result.
    stop();
    if (result.valid())
        result.wait();
}

bool ProgramJobRun::wait(std::chrono::milliseconds timeout)
{
    return result.wait_for(timeout) == std::future_status::ready;
}

void ProgramJobRun::stop()
{
    job.stop();
    engine.stop();
}

TranscriptionJob::Outcome ProgramJobRun::outcome()
{
    // get() empties the future, so outcome() can be called once, and wait() not after it.
    return result.get();
}

TranscriptionJob::Outcome RunProgramJob(const std::string& recording, const std::string& exe, const std::string& model,
                                        const std::string& language, unsigned threads, bool redo)
{
    ProgramEngine engine({ exe, model, language, threads });
    TranscriptionJob job(recording, NextJobNumber(), redo);
    return job.run(engine);
}

bool QueueWithProgram(TranscriptionScheduler& scheduler, const std::vector<std::string>& recordings,
                      const std::string& exe, size_t engines)
{
    std::vector<std::unique_ptr<SpeechToTextEngine>> made;
    for (size_t i = 0; i < engines; ++i)
        made.push_back(std::make_unique<ProgramEngine>(ProgramEngine::Config { exe, "", "", 1 }));
    // The engines are handed over here. If the scheduler refuses them, no recording is queued.
    if (!scheduler.setEngines(std::move(made)))
        return false;
    for (const std::string& recording : recordings)
        if (!scheduler.add(recording))
            return false;
    return true;
}

const char* OutcomeName(SpeechToTextEngine::Outcome outcome)
{
    switch (outcome) {
    case SpeechToTextEngine::Outcome::Done:
        return "Done";
    case SpeechToTextEngine::Outcome::Failed:
        return "Failed";
    case SpeechToTextEngine::Outcome::TryElsewhere:
        return "TryElsewhere";
    case SpeechToTextEngine::Outcome::Stopped:
        return "Stopped";
    }
    return "?";
}
