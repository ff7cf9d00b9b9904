// Soak of the two workers: the player is made to play, seek, pause and stop
// in quick succession on a private sound server, and the transcription job
// is started and stopped over and over with the stand-in speech-to-text
// program. Threads, open files, child processes and resident memory are
// printed at the start, after a warm-up and after each soak; after the
// warm-up they must not grow (exit code 1 if they do).
//
//     soak_bench [player rounds (2000)] [transcription cycles (200)]

#include "core/audio/AudioDevicesList.h"
#include "core/audio/AudioFilePlayer.h"
#include "core/transcription/ProgramEngine.h"
#include "core/transcription/TranscriptionScheduler.h"

#include "Command.h"
#include "FakeWhisper.h"
#include "PulseServer.h"
#include "TempDir.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct Figures {
    size_t threads = 0;
    size_t fds = 0;
    size_t children = 0;
    long rssKb = 0;
};

size_t CountEntries(const std::string& folder)
{
    std::error_code ignored;
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(folder, ignored); it != std::filesystem::directory_iterator();
         it.increment(ignored))
        ++count;
    return count;
}

// Children of every thread, zombies included.
size_t CountChildren()
{
    size_t count = 0;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
        std::ifstream children(task.path() / "children");
        for (long pid; children >> pid;)
            ++count;
    }
    return count;
}

long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

Figures Measure()
{
    // Let threads that have just been joined or detached leave the task list.
    std::this_thread::sleep_for(100ms);
    return { CountEntries("/proc/self/task"), CountEntries("/proc/self/fd"), CountChildren(), ResidentKb() };
}

void Print(const char* when, const Figures& figures)
{
    std::printf("%-34s threads %3zu   fds %3zu   children %2zu   rss %7ld kB\n", when, figures.threads, figures.fds,
                figures.children, figures.rssKb);
}

bool Grew(const Figures& before, const Figures& after, long rssSlackKb)
{
    return after.threads > before.threads || after.fds > before.fds || after.children > before.children
        || after.rssKb > before.rssKb + rssSlackKb;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// play, seek, sometimes pause or play over the running recording, stop.
// Returns the rounds in which the recording was seen to play.
int PlayerRounds(AudioFilePlayer& player, const std::string& recording, int rounds, std::mt19937& random)
{
    int played = 0;
    for (int round = 0; round < rounds; ++round) {
        const char* device = round % 2 ? "Desk Speakers" : "";
        if (player.play(recording, device) != 0) {
            std::fprintf(stderr, "play failed in round %d\n", round);
            std::exit(2);
        }
        const uint64_t total = player.totalFrames();
        player.seek(static_cast<int64_t>(random() % total));
        if (round % 4 == 0) {
            player.setPause(true);
            player.setPause(false);
        }
        if (round % 10 == 0)
            player.play(recording, device);   // over the one that plays
        if (round % 5 == 0)
            played += WaitUntil([&] { return player.position() > 0; }, 100ms);
        player.seek(0);
        player.stop();
    }
    return played;
}

struct CycleCounts {
    int programsStopped = 0;   // stopped while the program ran
    int finished = 0;          // jobs that ended with a transcription
};

// start and stop at every stage: before the worker looks, while it
// converts, while the program runs; every tenth job runs to its end.
CycleCounts TranscriptionCycles(TranscriptionScheduler& job, const FakeWhisper& fake, const std::string& recording,
                                int cycles, std::mt19937& random)
{
    CycleCounts counts;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const bool toTheEnd = cycle % 10 == 0;
        fake.forgetRuns();
        fake.setMode(toTheEnd ? "" : "sleep");
        if (!job.add(recording, true)) {
            std::fprintf(stderr, "start failed in cycle %d\n", cycle);
            std::exit(2);
        }
        if (!toTheEnd) {
            if (cycle % 3 == 1)
                counts.programsStopped += fake.waitForSleepingPid() > 0;
            else if (cycle % 3 == 2)
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            job.stop();
        }
        if (!job.wait(30s)) {
            std::fprintf(stderr, "the job did not end in cycle %d\n", cycle);
            std::exit(2);
        }
        while (const auto finished = job.popFinished())
            counts.finished += finished->ending == TranscriptionScheduler::Ending::Done;
    }
    return counts;
}

} // namespace

int main(int argc, char** argv)
{
    const int playerRounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int transcriptionCycles = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    constexpr int kWarmUp = 20;
    std::mt19937 random(20240131);

    const Figures start = Measure();
    Print("start", start);

    TempAppFolder app;
    const std::string recording = app.file("call.wav");
    if (RunCommand({ "sox", "-n", "-r", "8000", "-c", "1", "-b", "16", recording, "synth", "3", "whitenoise", "vol",
                     "0.5" })
        != 0) {
        std::fprintf(stderr, "sox failed\n");
        return 2;
    }
    PulseServer server({ { "desk", "Desk Speakers", 8000, 1 } });
    if (!server.running()) {
        std::fprintf(stderr, "no sound server\n%s\n", server.log().c_str());
        return 2;
    }
    AudioDevicesList::instance().refresh();
    FakeWhisper fake(app.path());
    AudioFilePlayer player;
    TranscriptionScheduler job;
    std::vector<std::unique_ptr<SpeechToTextEngine>> engines;
    engines.push_back(std::make_unique<ProgramEngine>(ProgramEngine::Config { fake.path(), "", "", 1 }));
    job.setEngines(std::move(engines));

    PlayerRounds(player, recording, kWarmUp, random);
    TranscriptionCycles(job, fake, recording, kWarmUp, random);
    const Figures warm = Measure();
    Print("after warm-up", warm);

    auto begin = std::chrono::steady_clock::now();
    const int played = PlayerRounds(player, recording, playerRounds, random);
    const double playerSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const Figures afterPlayer = Measure();
    char label[64];
    std::snprintf(label, sizeof(label), "after %d player rounds", playerRounds);
    Print(label, afterPlayer);

    begin = std::chrono::steady_clock::now();
    const CycleCounts counts = TranscriptionCycles(job, fake, recording, transcriptionCycles, random);
    const double jobSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const Figures afterJobs = Measure();
    std::snprintf(label, sizeof(label), "after %d transcription cycles", transcriptionCycles);
    Print(label, afterJobs);

    std::printf("player rounds: %.1f s (%.1f ms each), playback seen in %d of the %d rounds that waited for it\n",
                playerSeconds, 1000 * playerSeconds / playerRounds, played, (playerRounds + 4) / 5);
    std::printf("transcription cycles: %.1f s (%.1f ms each), %d stopped while the program ran, %d ended with a transcription\n",
                jobSeconds, 1000 * jobSeconds / transcriptionCycles, counts.programsStopped, counts.finished);
    // Resident memory may move by a few pages as the heap settles; a leak of
    // even 1 KB per round would be 2 MB.
    constexpr long kRssSlackKb = 1024;
    const bool grew = Grew(warm, afterPlayer, kRssSlackKb) || Grew(warm, afterJobs, kRssSlackKb);
    std::printf("%s\n", grew ? "GREW: something is not given back" : "no growth after the warm-up");
    return grew ? 1 : 0;
}
