/*
 * Checks how the scheduler shares recordings among its engines, and how stops, failures and
 * unavailable engines end or pass on the work. Many tests hold the fake program at a gate file,
 * look at the state midway, then create the file, wait for the batch and collect the endings with
 * popFinished(). Other tests use small engines of their own that play servers. Which worker takes
 * a recording first is not fixed, so tests that need one order repeat rounds until it has
 * occurred. The rest checks the arithmetic for runs and threads, the progress texts, the creation
 * of engines, and two processes working in one folder.
 */
#include "core/transcription/TranscriptionScheduler.h"

#include "core/settings/Settings.h"

#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/AudioTranscriptionFilename.h"
#include "core/transcription/CreateEngines.h"
#include "core/transcription/ProgramEngine.h"
#include "core/transcription/TranscriptionProgressText.h"

#include "../audio/AudioFixtures.h"
#include "Command.h"
#include "FakeWhisper.h"
#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "ToolProcess.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace {

using namespace std::chrono_literals;
using Ending = TranscriptionScheduler::Ending;
using Outcome = SpeechToTextEngine::Outcome;

// Long enough for a batch to finish on a slow machine, yet a scheduler that hangs still ends as a
// failed test.
constexpr auto kBatchTimeout = 60s;
// With the line end that the fake program adds. The engines defined in these tests write
// resultJson() without it, so their files are compared with the bare text.
const std::string kResult = std::string(FakeWhisper::resultJson()) + "\n";

// An engine of our own that plays a server: unavailable for its first
// `unavailable` calls (or always), then it writes a result.
class ServerLikeEngine final : public SpeechToTextEngine {
public:
    // A negative count means unavailable for good, 0 means available from the first call on.
    ServerLikeEngine(std::string name, int unavailable) : name(std::move(name)), unavailable(unavailable) {}

    Result transcribe(const std::string&, const std::string& resultPath) override
    {
        // Counted before the comparison: with unavailable set to 1 the first call is refused and
        // the second one succeeds.
        ++calls;
        if (unavailable < 0 || calls <= unavailable)
            return { Outcome::TryElsewhere, "connection refused" };
        WriteFile(resultPath, FakeWhisper::resultJson());
        return { Outcome::Done, {} };
    }
    // Nothing to interrupt, as transcribe() returns without waiting.
    void stop() override {}
    void reset() override {}
    std::string describe() const override { return name; }

    // Written by a worker of the scheduler while the test reads it from its own thread, hence
    // atomic.
    std::atomic<int> calls { 0 };

private:
    const std::string name;
    const int unavailable;
};

// One engine makes one slot of the scheduler, so count is the number of runs possible at once. The
// single thread in the settings holds where the scheduler has no processor budget; with one, the
// scheduler decides the threads of each run.
std::vector<std::unique_ptr<SpeechToTextEngine>> ProgramEngines(const FakeWhisper& fake, size_t count)
{
    std::vector<std::unique_ptr<SpeechToTextEngine>> engines;
    for (size_t i = 0; i < count; ++i)
        engines.push_back(std::make_unique<ProgramEngine>(ProgramEngine::Config { fake.path(), "", "", 1 }));
    return engines;
}

class TranscriptionSchedulerTest : public ::testing::Test {
protected:
    TranscriptionSchedulerTest() { std::filesystem::create_directory(recordings); }

    // The names run from call0.wav upwards and tests rely on them, for example to make the run of
    // call1 fail. At the default 8000 Hz the audio is converted, so the program sees a temporary
    // file; 16000 Hz with one channel shows it the recording's own path.
    std::vector<std::string> makeRecordings(size_t count, unsigned channels = 1, unsigned rate = 8000)
    {
        std::vector<std::string> paths;
        for (size_t i = 0; i < count; ++i) {
            paths.push_back(recordings + "/call" + std::to_string(i) + ".wav");
            MakeSoxWave(paths.back(), rate, channels, 0.5);
        }
        return paths;
    }

    // Empties the scheduler's list of endings, so a second call returns only what ended since. Two
    // reports for one path would become one entry here, which is why some tests also look at the
    // progress or call popFinished() again.
    std::map<std::string, Ending> takeFinished(TranscriptionScheduler& scheduler)
    {
        std::map<std::string, Ending> endings;
        while (const auto finished = scheduler.popFinished())
            endings[finished->path] = finished->ending;
        return endings;
    }

    // Has to be declared before recordings and fake, which take their places inside its folder.
    TempAppFolder app;
    std::string recordings = app.file("recordings");
    FakeWhisper fake { app.path() };
    LogCapture log;
};

} // namespace

// Ten recordings meet four engines. The gate holds the first four runs open, so that the limit and
// the separate temporary files can be checked before the batch is let go.
TEST_F(TranscriptionSchedulerTest, FourAtOnceWithTemporaryFilesOfTheirOwnEachRecordingOnce)
{
    const std::vector<std::string> paths = makeRecordings(10);
    const std::string gate = app.file("gate");
    fake.setMode("gate " + gate);
    TranscriptionScheduler scheduler;
    ASSERT_TRUE(scheduler.setEngines(ProgramEngines(fake, 4)));
    for (const std::string& path : paths)
        EXPECT_TRUE(scheduler.add(path));
    EXPECT_TRUE(scheduler.add(paths.back()));   // waiting already: not twice

    ASSERT_EQ(fake.waitForStartedRuns(4), 4u);
    EXPECT_EQ(scheduler.progress().running, 4u);
    EXPECT_EQ(scheduler.progress().total, paths.size());
    const std::vector<std::string> running = fake.runs();
    // A set drops duplicates: four different inputs show that no two runs share a recording or a
    // temporary file.
    EXPECT_EQ(std::set<std::string>(running.begin(), running.end()).size(), 4u);
    for (const std::string& wave : running)
        EXPECT_TRUE(std::filesystem::exists(wave)) << wave;
    // A fifth never starts while four run.
    EXPECT_FALSE(scheduler.wait(200ms));
    // The wait before this line returns false as the batch is held at the gate. It also serves as
    // the time in which a fifth run would have shown itself.
    EXPECT_EQ(fake.runs().size(), 4u);
    // A recording that is running is refused, whereas one that is still waiting was accepted above
    // without being queued twice.
    EXPECT_FALSE(scheduler.add(scheduler.runningPaths().front()));

    // The fakes wait for this file to exist; its content does not matter.
    WriteFile(gate, "");
    ASSERT_TRUE(scheduler.wait(kBatchTimeout));
    const std::vector<std::string> runs = fake.runs();
    EXPECT_EQ(runs.size(), paths.size());
    EXPECT_EQ(std::set<std::string>(runs.begin(), runs.end()).size(), paths.size());
    const std::map<std::string, Ending> endings = takeFinished(scheduler);
    EXPECT_EQ(endings.size(), paths.size());
    for (const std::string& path : paths) {
        EXPECT_EQ(ReadFile(GetTranscriptionFileName(path, MONO)), kResult) << path;
        EXPECT_EQ(endings.at(path), Ending::Done);
    }
    const TranscriptionScheduler::Progress progress = scheduler.progress();
    EXPECT_EQ(progress.done, paths.size());
    EXPECT_EQ(progress.failed, 0u);
    // Ten recordings of 0.5 s make 5 s of audio.
    EXPECT_NEAR(progress.audioSecondsDone, 0.5 * paths.size(), 0.01);
    EXPECT_TRUE(app.temporaryFiles().empty());
}

TEST_F(TranscriptionSchedulerTest, StoppingOneRecordingLeavesNoResultForItAndTheOthersGoOn)
{
    const std::vector<std::string> paths = makeRecordings(4);
    const std::string gate = app.file("gate");
    fake.setMode("gate " + gate);
    TranscriptionScheduler scheduler;
    ASSERT_TRUE(scheduler.setEngines(ProgramEngines(fake, 2)));
    for (const std::string& path : paths)
        scheduler.add(path);
    // Both engines must be busy before the stops, so that one stop hits a running recording and
    // the other a waiting one.
    ASSERT_EQ(fake.waitForStartedRuns(2), 2u);
    const std::string runningPath = scheduler.runningPaths().front();
    scheduler.stopPath(runningPath);
    scheduler.stopPath(paths[3]);   // still waiting
    WriteFile(gate, "");
    ASSERT_TRUE(scheduler.wait(kBatchTimeout));

    const std::map<std::string, Ending> endings = takeFinished(scheduler);
    EXPECT_EQ(endings.at(runningPath), Ending::Stopped);
    EXPECT_FALSE(std::filesystem::exists(GetTranscriptionFileName(runningPath, MONO)));
    EXPECT_FALSE(std::filesystem::exists(GetTranscriptionFileName(paths[3], MONO)));
    // A recording stopped while it waits just leaves the list and is not reported. The running one
    // is reported as stopped.
    EXPECT_EQ(endings.count(paths[3]), 0u);
    for (const std::string& path : paths) {
        if (path != runningPath && path != paths[3]) {
            EXPECT_EQ(endings.at(path), Ending::Done) << path;
        }
    }
    // Stopped recordings no longer count towards the batch: 4 added less 2 stopped leaves 2.
    EXPECT_EQ(scheduler.progress().total, 2u);
    EXPECT_TRUE(app.temporaryFiles().empty());
}

TEST_F(TranscriptionSchedulerTest, StopEmptiesTheWorkListAndEndsTheRunningJobs)
{
    const std::vector<std::string> paths = makeRecordings(5, 2);
    // The fake does not finish by itself in this mode, so the wait below can succeed only if
    // stop() really ends the running program.
    fake.setMode("sleep");
    TranscriptionScheduler scheduler;
    ASSERT_TRUE(scheduler.setEngines(ProgramEngines(fake, 1)));
    for (const std::string& path : paths)
        scheduler.add(path);
    const int pid = fake.waitForSleepingPid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(scheduler.busy());
    EXPECT_FALSE(scheduler.setEngines(ProgramEngines(fake, 3)));   // not while busy
    scheduler.stop();
    ASSERT_TRUE(scheduler.wait(kBatchTimeout));
    EXPECT_FALSE(scheduler.busy());
    EXPECT_TRUE(FakeWhisper::SleeperIsGone(pid));
    // With one slot and five stereo calls, a single run shows that neither the other side of the
    // first call nor another recording was started after the stop.
    EXPECT_EQ(fake.runs().size(), 1u);
    // The refused setEngines() call with three engines must have changed nothing.
    EXPECT_EQ(scheduler.slotCount(), 1u);
    EXPECT_TRUE(app.temporaryFiles().empty());
    for (const std::string& path : paths)
        EXPECT_FALSE(std::filesystem::exists(GetTranscriptionFileName(path, L)));
}

TEST_F(TranscriptionSchedulerTest, FailureIsReportedWithItsReasonAndTheBatchGoesOn)
{
    // 16 kHz mono: the program sees the recording's own path.
    const std::vector<std::string> paths = makeRecordings(3, 1, 16000);
    WriteFile(GetTranscriptionFileName(paths[1], MONO), "old");
    fake.setMode("fail-on call1");
    TranscriptionScheduler scheduler;
    ASSERT_TRUE(scheduler.setEngines(ProgramEngines(fake, 2)));
    // Asks for a repeat, because the second recording already has a transcription and would
    // otherwise be skipped without reaching the failing program.
    for (const std::string& path : paths)
        scheduler.add(path, true);
    ASSERT_TRUE(scheduler.wait(kBatchTimeout));
    // Keeps the whole report and not just the ending, since the reason is checked as well.
    std::map<std::string, TranscriptionScheduler::Finished> endings;
    while (auto finished = scheduler.popFinished())
        endings[finished->path] = *finished;
    EXPECT_EQ(endings.at(paths[1]).ending, Ending::Failed);
    EXPECT_EQ(endings.at(paths[1]).reason, "the program ended with code 1");
    EXPECT_EQ(endings.at(paths[0]).ending, Ending::Done);
    EXPECT_EQ(endings.at(paths[2]).ending, Ending::Done);
    EXPECT_EQ(ReadFile(GetTranscriptionFileName(paths[1], MONO)), "old");
    EXPECT_TRUE(log.contains("Failed to transcribe call1.wav, channel MONO with fake-whisper: the program ended with code 1"));
    EXPECT_EQ(scheduler.progress().failed, 1u);
    EXPECT_EQ(scheduler.progress().done, 2u);
}

TEST_F(TranscriptionSchedulerTest, UnavailableEngineGivesTheRecordingToAnotherAndRests)
{
    const std::vector<std::string> paths = makeRecordings(3, 2);
    auto down = std::make_unique<ServerLikeEngine>("http://down:8080/inference", -1);
    auto up = std::make_unique<ServerLikeEngine>("http://up:8080/inference", 0);
    // The references are taken before the pointers are moved. Moving a unique_ptr leaves the
    // engine at its address, so they stay good for as long as the scheduler keeps the engines.
    ServerLikeEngine& downEngine = *down;
    ServerLikeEngine& upEngine = *up;
    std::vector<std::unique_ptr<SpeechToTextEngine>> engines;
    engines.push_back(std::move(down));
    engines.push_back(std::move(up));
    // The rest of ten minutes is far longer than the batch may take, so the unavailable engine
    // cannot get a second try within the test.
    TranscriptionScheduler scheduler(std::chrono::minutes(10));
    ASSERT_TRUE(scheduler.setEngines(std::move(engines)));
    for (const std::string& path : paths)
        scheduler.add(path);
    ASSERT_TRUE(scheduler.wait(kBatchTimeout));

    const std::map<std::string, Ending> endings = takeFinished(scheduler);
    for (const std::string& path : paths) {
        EXPECT_EQ(endings.at(path), Ending::Done) << path;
        for (uint8_t channel : { L, R })
            EXPECT_EQ(ReadFile(GetTranscriptionFileName(path, channel)), FakeWhisper::resultJson());
    }
    // Tried once, then rested for the rest of the batch; the progress tells.
    const TranscriptionScheduler::Progress progress = scheduler.progress();
    EXPECT_EQ(progress.engines, 2u);
    // The other engine may have finished all the work before this one asked for any. The resting
    // state can be checked only if it was really tried.
    if (downEngine.calls.load() == 1) {
        EXPECT_EQ(progress.resting, 1u);
        EXPECT_GT(progress.secondsUntilRetry, 60.0);
        EXPECT_LE(progress.secondsUntilRetry, 600.0);
    }
    EXPECT_LE(downEngine.calls.load(), 1);
    // Three calls with two channels each make six results, whether or not the first engine was
    // tried, since a refused channel produces none.
    EXPECT_EQ(upEngine.calls.load(), 6);
    if (downEngine.calls.load() == 1) {
        EXPECT_TRUE(log.containsText("Transcription: http://down:8080/inference is unavailable (connection refused); "));
    }
    EXPECT_TRUE(app.temporaryFiles().empty());
}

TEST_F(TranscriptionSchedulerTest, RecordingThatNoEngineTakesFailsAfterOneTryEach)
{
    const std::vector<std::string> paths = makeRecordings(1);
    const std::string old = GetTranscriptionFileName(paths[0], MONO);
    WriteFile(old, "old");
    std::vector<std::unique_ptr<SpeechToTextEngine>> engines;
    engines.push_back(std::make_unique<ServerLikeEngine>("http://a/inference", -1));
    engines.push_back(std::make_unique<ServerLikeEngine>("http://b/inference", -1));
    // The rest is very short here, yet the recording must fail once both engines have refused it,
    // and not circle between them as they become ready again.
    TranscriptionScheduler scheduler(10ms);
    ASSERT_TRUE(scheduler.setEngines(std::move(engines)));
    scheduler.add(paths[0], true);
    ASSERT_TRUE(scheduler.wait(kBatchTimeout));
    const auto finished = scheduler.popFinished();
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->ending, Ending::Failed);
    EXPECT_EQ(finished->reason, "connection refused");
    EXPECT_EQ(ReadFile(old), "old");
    // The text checked ends before the host, as either engine may be the last one asked.
    EXPECT_TRUE(log.containsText("Failed to transcribe call0.wav: no engine could take it; the last, http://"));
}

// A stop that comes after an engine answered "try elsewhere", before its
// worker has the scheduler again: the recording is not handed on, and no
// result for it appears. Which engine takes the recording first is the
// workers' race, so rounds go on until the unavailable one took it.
TEST_F(TranscriptionSchedulerTest, AStopRightAfterTryElsewhereIsNotLostToAnotherEngine)
{
    const std::string path = makeRecordings(1).front();
    // Counts the rounds in which the wanted order occurred. Three are enough, and 40 rounds bound
    // the search.
    int exercised = 0;
    for (int round = 0; round < 40 && exercised < 3; ++round) {
        auto down = std::make_unique<ServerLikeEngine>("http://down:8080/inference", -1);
        auto up = std::make_unique<ServerLikeEngine>("http://up:8080/inference", 0);
        ServerLikeEngine& downEngine = *down;
        ServerLikeEngine& upEngine = *up;
        std::vector<std::unique_ptr<SpeechToTextEngine>> engines;
        engines.push_back(std::move(down));
        engines.push_back(std::move(up));
        TranscriptionScheduler scheduler(std::chrono::minutes(10));
        ASSERT_TRUE(scheduler.setEngines(std::move(engines)));
        // Set from the log callback, which runs in a worker's thread, and read here after the
        // batch has ended.
        std::atomic<bool> stopped { false };
        // The job's last line, logged after the engine's answer and before
        // the worker takes the scheduler's lock again.
        log.whenLogged("TranscriptionThread done", [&] {
            // True only in the order this test is about: the unavailable engine has refused the
            // recording and the other one has not been asked.
            if (downEngine.calls.load() == 1 && upEngine.calls.load() == 0) {
                scheduler.stopPath(path);
                stopped = true;
            }
        });
        scheduler.add(path);
        ASSERT_TRUE(scheduler.wait(kBatchTimeout));
        const std::map<std::string, Ending> endings = takeFinished(scheduler);
        // In this round the other engine came first and left a transcription. It has to be
        // deleted, or the recording would be skipped as already done in the next round.
        if (!stopped) {
            std::filesystem::remove(GetTranscriptionFileName(path, MONO));
            continue;
        }
        ++exercised;
        EXPECT_EQ(endings.at(path), Ending::Stopped) << round;
        EXPECT_EQ(upEngine.calls.load(), 0) << round;
        EXPECT_FALSE(std::filesystem::exists(GetTranscriptionFileName(path, MONO))) << round;
    }
    // Without this check the test would pass even if the wanted order had never come up.
    EXPECT_GT(exercised, 0) << "the unavailable engine never took the recording first";
}

// An engine that transcribes its first channel, then is unavailable; and
// one that records which channels it was asked for.
class FirstChannelOnlyEngine final : public SpeechToTextEngine {
public:
    Result transcribe(const std::string&, const std::string& resultPath) override
    {
        // The first call, for the left channel, succeeds, and each later one is refused.
        if (++calls > 1)
            return { Outcome::TryElsewhere, "connection refused" };
        WriteFile(resultPath, FakeWhisper::resultJson());
        return { Outcome::Done, {} };
    }
    void stop() override {}
    void reset() override {}
    std::string describe() const override { return "http://half:8080/inference"; }
    std::atomic<int> calls { 0 };
};

class RecordingEngine final : public SpeechToTextEngine {
public:
    Result transcribe(const std::string& wavePath, const std::string& resultPath) override
    {
        {
            // The lock covers only the entry in the list and is released before the wait below.
            // Held longer, it would block asked(), which the test calls while the engine is still
            // waiting.
            std::lock_guard guard(lock);
            inputs.push_back(wavePath);
        }
        while (held.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        WriteFile(resultPath, FakeWhisper::resultJson());
        return { Outcome::Done, {} };
    }
    void stop() override {}
    void reset() override {}
    std::string describe() const override { return "http://whole:8080/inference"; }
    std::atomic<bool> held { false };   // while set, a call waits before it answers
    // Returns a copy made under the lock, as a worker may add to the list at any moment.
    std::vector<std::string> asked()
    {
        std::lock_guard guard(lock);
        return inputs;
    }

private:
    std::mutex lock;
    std::vector<std::string> inputs;
};

// A failover after the left channel is done asks the next engine for the
// right channel only. Which engine takes the call first is the workers'
// race: rounds go on until the one that fails over took it.
TEST_F(TranscriptionSchedulerTest, AFailoverAfterTheLeftChannelAsksTheNextEngineForTheRightOnly)
{
    // The failing engine must get both sides of the call, so the other one is
    // kept busy with a mono recording first; which engine takes that one is
    // the scheduler's choice, so a round where the failing engine takes it
    // is tried again.
    const std::string busy = recordings + "/busy.wav";
    MakeSoxWave(busy, 8000, 1, 0.5);
    const std::string path = makeRecordings(1, 2).front();
    bool exercised = false;
    for (int round = 0; round < 40 && !exercised; ++round) {
        // A round that did not fit leaves transcriptions behind, and with them the next round
        // would find nothing to do.
        for (const std::string& recording : { busy, path })
            for (const uint8_t channel : { MONO, L, R })
                std::filesystem::remove(GetTranscriptionFileName(recording, channel));
        auto half = std::make_unique<FirstChannelOnlyEngine>();
        auto whole = std::make_unique<RecordingEngine>();
        FirstChannelOnlyEngine& halfEngine = *half;
        RecordingEngine& wholeEngine = *whole;
        // Has to be set before the scheduler gets the engine, so that its first call cannot slip
        // through.
        wholeEngine.held = true;
        std::vector<std::unique_ptr<SpeechToTextEngine>> engines;
        engines.push_back(std::move(half));
        engines.push_back(std::move(whole));
        TranscriptionScheduler scheduler(std::chrono::minutes(10));
        ASSERT_TRUE(scheduler.setEngines(std::move(engines)));
        scheduler.add(busy);
        // Goes on as soon as one of the engines has taken the mono recording, whichever it is.
        ASSERT_TRUE(WaitUntil([&] { return halfEngine.calls.load() == 1 || wholeEngine.asked().size() == 1; }, kBatchTimeout));
        // The failing engine has spent its one success on the mono recording and could no longer
        // do the left channel of the call. The other engine is released, the batch ends and a new
        // round begins.
        if (halfEngine.calls.load() == 1) {
            wholeEngine.held = false;
            ASSERT_TRUE(scheduler.wait(kBatchTimeout));
            continue;
        }
        exercised = true;
        scheduler.add(path);
        // Call 1 was the left channel, done; call 2 is the right channel, refused. The other
        // engine is held all this while, so both calls came from this one recording.
        ASSERT_TRUE(WaitUntil([&] { return halfEngine.calls.load() == 2; }, kBatchTimeout));
        wholeEngine.held = false;
        ASSERT_TRUE(scheduler.wait(kBatchTimeout));
        const std::map<std::string, Ending> endings = takeFinished(scheduler);
        EXPECT_EQ(endings.at(path), Ending::Done);
        const std::vector<std::string> asked = wholeEngine.asked();
        // The mono recording and the right channel. A third entry would mean that the finished
        // left channel was transcribed again.
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_TRUE(asked[1].ends_with("_R.wav")) << asked[1];
        for (const uint8_t channel : { L, R })
            EXPECT_TRUE(std::filesystem::exists(GetTranscriptionFileName(path, channel)));
    }
    EXPECT_TRUE(exercised) << "the other engine never took the mono recording";
}

// An engine that writes its result and, before it answers Done, lets the
// test act.
class ActingEngine final : public SpeechToTextEngine {
public:
    Result transcribe(const std::string&, const std::string& resultPath) override
    {
        WriteFile(resultPath, FakeWhisper::resultJson());
        // Calling an empty std::function throws, so it is tested first.
        if (beforeDone)
            beforeDone();
        return { Outcome::Done, {} };
    }
    void stop() override {}
    void reset() override {}
    std::string describe() const override { return "acting"; }
    std::function<void()> beforeDone;
};

// A stop after the engine's result is there but before it is moved into
// place: no transcription file may appear.
TEST_F(TranscriptionSchedulerTest, AStopBetweenDoneAndTheMoveLeavesNoFile)
{
    const std::string path = makeRecordings(1).front();
    auto acting = std::make_unique<ActingEngine>();
    ActingEngine& engine = *acting;
    std::vector<std::unique_ptr<SpeechToTextEngine>> engines;
    engines.push_back(std::move(acting));
    TranscriptionScheduler scheduler;
    // Set before the engine is handed over and any work is queued, so the worker finds it in
    // place. The stop then comes from within transcribe(), when the result already lies in its
    // temporary file.
    engine.beforeDone = [&] { scheduler.stopPath(path); };
    ASSERT_TRUE(scheduler.setEngines(std::move(engines)));
    scheduler.add(path);
    ASSERT_TRUE(scheduler.wait(kBatchTimeout));
    const std::map<std::string, Ending> endings = takeFinished(scheduler);
    EXPECT_EQ(endings.at(path), Ending::Stopped);
    EXPECT_FALSE(std::filesystem::exists(GetTranscriptionFileName(path, MONO)));
    EXPECT_TRUE(app.temporaryFiles().empty());
}

TEST_F(TranscriptionSchedulerTest, WithoutEnginesNothingIsQueued)
{
    TranscriptionScheduler scheduler;
    EXPECT_FALSE(scheduler.add(recordings + "/x.wav"));
    EXPECT_FALSE(scheduler.busy());
    // With nothing queued the wait succeeds at once, even with a limit of zero.
    EXPECT_TRUE(scheduler.wait(0ms));
}

// The number of runs is the smaller of two limits: processors divided by the threads of a run, and
// half the memory divided by model plus audio. It is never less than one.
TEST(AutomaticProgramJobsTest, ProcessorsPerRunLimitedByHalfTheMemory)
{
    struct Case {
        unsigned processors, threads;
        uint64_t model, audio, memory;
        unsigned expected;
    };
    constexpr uint64_t MB = 1 << 20;
    // First row: 15 / 2 gives 7 runs, and half of 16000 MB would hold 52 of 153 MB each, so the
    // processors decide. In the third row the memory is 0, which means no limit from it, and 16 /
    // 4 gives 4.
    const Case cases[] = {
        { 15, 2, 148 * MB, 5 * MB, 16000 * MB, 7 },
        { 2, 2, 148 * MB, 5 * MB, 16000 * MB, 1 },
        { 16, 4, 0, 0, 0, 4 },
        { 15, 2, 1500 * MB, 100 * MB, 8000 * MB, 2 },   // 4000 MB for 1600 MB each
        { 15, 2, 3000 * MB, 0, 4000 * MB, 1 },          // never below one
        { 15, 0, 148 * MB, 0, 0, 15 },                  // no threads told: one each
        { 1, 8, 148 * MB, 0, 16000 * MB, 1 },
    };
    for (const Case& test : cases)
        EXPECT_EQ(AutomaticProgramJobs(test.processors, test.threads, test.model, test.audio, test.memory),
                  test.expected)
            << test.processors << " " << test.threads << " " << test.model << " " << test.memory;
}

TEST(AutomaticRunThreadsTest, FreeProcessorsSharedByTheChannelsStartingUpToTheMostForOneRun)
{
    struct Case {
        unsigned free;
        size_t channels;
        unsigned expected;
    };
    // The free processors are divided by the channels and rounded down: 15 / 7 gives 2 and 15 / 8
    // gives 1. While a processor is free the result is at least 1, as for 15 / 48, and it does not
    // exceed kMostThreadsPerRun, as for 15 / 2.
    const Case cases[] = {
        { 15, 2, kMostThreadsPerRun },   // one call on a large machine
        { 15, 6, 2 }, { 15, 7, 2 }, { 15, 8, 1 }, { 15, 15, 1 }, { 15, 48, 1 },
        { 2, 2, 1 }, { 2, 1, 2 }, { 1, 5, 1 }, { 1, 1, 1 },
        { 0, 1, 0 }, { 0, 10, 0 },       // every processor taken: the run waits
        { 7, 0, kMostThreadsPerRun },    // nothing else counted: this one alone
    };
    for (const Case& test : cases)
        EXPECT_EQ(AutomaticRunThreads(test.free, test.channels), test.expected) << test.free << " " << test.channels;
}

// The automatic setting as a batch starts: the calls waiting, the machine's
// processors and memory decide how many runs start at once and the threads
// of each; never more threads than processors.
TEST_F(TranscriptionSchedulerTest, AutomaticRunsAndThreadsFollowTheChannelsWaitingAndTheMachine)
{
    constexpr uint64_t MB = 1 << 20;
    struct Case {
        size_t calls;
        unsigned channels, processors;
        uint64_t modelBytes, memoryBytes;
        std::vector<unsigned> threads;   // of the runs that start at once, fewest first
    };
    // The share is worked out anew for each run that starts. With 8 channels and 15 processors the
    // first gets 15 / 8 = 1, the next 14 / 7 = 2, and so on, 15 threads in all. Where memory
    // allows only 4 runs, 6 processors are divided among those 4 and not among the 24 waiting
    // channels: 1, 1, 2, 2.
    const Case cases[] = {
        { 1, 2, 15, 148 * MB, 16000 * MB, { 2, 2 } },                     // one call still finishes fast
        { 3, 2, 15, 148 * MB, 16000 * MB, { 2, 2, 2, 2, 2, 2 } },
        { 4, 2, 15, 148 * MB, 16000 * MB, { 1, 2, 2, 2, 2, 2, 2, 2 } },
        { 4, 2, 6, 148 * MB, 16000 * MB, std::vector<unsigned>(6, 1) },    // a run per processor
        { 12, 2, 15, 1000 * MB, 8000 * MB, { 2, 2, 2, 2 } },              // memory for four runs
        { 12, 2, 6, 1000 * MB, 8000 * MB, { 1, 1, 2, 2 } },
        { 1, 2, 2, 148 * MB, 16000 * MB, { 1, 1 } },
        { 3, 1, 4, 148 * MB, 16000 * MB, { 1, 1, 2 } },
        { 1, 2, 1, 148 * MB, 16000 * MB, { 1 } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.calls) + " calls of " + std::to_string(test.channels) + " channels, "
                     + std::to_string(test.processors) + " processors, " + std::to_string(test.memoryBytes / MB)
                     + " MB");
        // The names repeat from case to case, so old recordings and their transcriptions must go,
        // or the new calls would be skipped as done.
        for (const auto& entry : std::filesystem::directory_iterator(recordings))
            std::filesystem::remove(entry.path());
        fake.forgetRuns();
        const std::vector<std::string> paths = makeRecordings(test.calls, test.channels);
        const std::string gate = app.file("gate");
        // The gate of the case before is still open; left there, the runs would finish before they
        // could be counted.
        std::filesystem::remove(gate);
        fake.setMode("gate " + gate);
        // One thread per run gives the highest number of slots that processors and memory allow.
        // The scheduler then spreads the processors over the runs that really start.
        const unsigned slots = AutomaticProgramJobs(test.processors, 1, test.modelBytes, 0, test.memoryBytes);
        TranscriptionScheduler scheduler;
        ASSERT_TRUE(scheduler.setEngines(ProgramEngines(fake, slots), test.processors));
        // The batch is added in one call because the expected shares count the channels of all its
        // calls from the first run on.
        ASSERT_EQ(scheduler.add(paths), paths);
        ASSERT_EQ(fake.waitForStartedRuns(test.threads.size(), 60000), test.threads.size());
        // Gives a run too many the time to appear before the threads are read.
        EXPECT_FALSE(scheduler.wait(300ms));
        std::vector<unsigned> threads = fake.threadsOfRuns();
        // The order in which the runs register is not fixed, so both lists are compared in rising
        // order.
        std::sort(threads.begin(), threads.end());
        EXPECT_EQ(threads, test.threads);
        WriteFile(gate, "");
        ASSERT_TRUE(scheduler.wait(kBatchTimeout));
        EXPECT_EQ(scheduler.progress().done, test.calls);
    }
}

// Slots that outnumber the processors (a fixed number of engines given a
// budget) leave work waiting rather than run more threads than processors.
TEST_F(TranscriptionSchedulerTest, NoRunStartsWhileEveryProcessorIsTaken)
{
    // Two stereo calls are four channels, and four slots could take them all. The budget of 2
    // processors has to hold two of them back.
    const std::vector<std::string> paths = makeRecordings(2, 2);
    const std::string gate = app.file("gate");
    fake.setMode("gate " + gate);
    TranscriptionScheduler scheduler;
    ASSERT_TRUE(scheduler.setEngines(ProgramEngines(fake, 4), 2));
    for (const std::string& path : paths)
        ASSERT_TRUE(scheduler.add(path));
    ASSERT_EQ(fake.waitForStartedRuns(2), 2u);
    EXPECT_FALSE(scheduler.wait(300ms));
    EXPECT_EQ(fake.threadsOfRuns(), (std::vector<unsigned> { 1, 1 })) << "two of four channels, one thread each";
    WriteFile(gate, "");
    ASSERT_TRUE(scheduler.wait(kBatchTimeout));
    // Once the gate is open, the two channels held back follow as processors become free. The
    // progress counts recordings, so four runs make two done.
    EXPECT_EQ(fake.runs().size(), 4u);
    EXPECT_EQ(scheduler.progress().done, 2u);
}

TEST(TranscriptionProgressTextTest, CountsFailuresAndTheTimeLeft)
{
    struct Case {
        TranscriptionScheduler::Progress progress;
        std::string expected;
    };
    // The values are assigned by position: running, done, failed, total, audio seconds, elapsed
    // seconds, then resting engines, engines, seconds until the next try and seconds of speech. A
    // field inserted into Progress would shift them without an error. In the third row 240 - 12 -
    // 1 = 227 calls are left at 200 / 12 s each, about 3783 s or 63 min.
    const Case cases[] = {
        { { 3, 0, 0, 240, 0, 5 }, "Transcribing 3 at once: 0 of 240 done" },
        // 12 calls of 60 s in 60 s: 228 left take 1140 s.
        { { 3, 12, 0, 240, 720, 60 }, "Transcribing 3 at once: 12 of 240 done, about 19 min left" },
        { { 3, 12, 1, 240, 720, 200 }, "Transcribing 3 at once: 12 of 240 done, 1 failed, about 1 h 03 min left" },
        { { 1, 9, 0, 10, 90, 9 }, "Transcribing 1 at once: 9 of 10 done, less than a minute left" },
        { { 2, 1, 0, 3, 3600, 1800 }, "Transcribing 2 at once: 1 of 3 done, about 1 h 00 min left" },
        // While a server is out, the line says so and when it is tried again.
        { { 1, 0, 0, 4, 0, 5, 1, 2, 29.2 },
            "Transcribing 1 at once: 0 of 4 done; 1 of 2 servers unavailable, trying again in 30 s" },
        { { 0, 0, 0, 4, 0, 5, 1, 1, 0.01 },
            "Transcribing 0 at once: 0 of 4 done; 1 of 1 server unavailable, trying again in 1 s" },
        // Counted in speech: 12 calls gave 240 s of speech in 60 s, 228 calls left.
        { { 3, 12, 0, 240, 720, 60, 0, 0, 0, 240 }, "Transcribing 3 at once: 12 of 240 done, about 19 min left" },
    };
    for (const Case& test : cases)
        EXPECT_EQ(TranscriptionProgressText(test.progress), test.expected);
    // 3900 s are 65 min; the minutes after a full hour are written with two digits.
    EXPECT_EQ(DurationText(3900), "1 h 05 min");

    // Builds the progress of a finished batch: nothing running, and the total made up of done and
    // failed.
    const auto ended = [](size_t done, size_t failed) { return TranscriptionScheduler::Progress { 0, done, failed, done + failed }; };
    EXPECT_EQ(BatchEndText(ended(28, 2), false), "Transcribed 28 recordings, 2 failed (see View > Log)");
    EXPECT_EQ(BatchEndText(ended(1, 0), false), "Transcribed 1 recording");
    EXPECT_EQ(BatchEndText(ended(0, 1), false), "Transcribed 0 recordings, 1 failed (see View > Log)");
    EXPECT_EQ(BatchEndText(ended(3, 0), true), "Transcription stopped: transcribed 3 recordings");
    EXPECT_EQ(BatchEndText(ended(0, 0), true), "Transcription stopped before any recording was transcribed.");
    EXPECT_EQ(DurationText(59), "less than a minute");
}

TEST(CreateEnginesTest, ProgramEnginesAsManyAsTheSettingSays)
{
    TempAppFolder app;
    Settings settings;
    settings.transcription.parallelJobs = 3;
    EXPECT_EQ(CreateEngines(settings, 0).size(), 3u);
    // Zero leaves the number to the machine, so no exact count can be expected, only that there is
    // at least one engine.
    settings.transcription.parallelJobs = 0;
    EXPECT_GE(CreateEngines(settings, 0).size(), 1u);
    // An unknown name yields no engines at all and a log line, not a silent fallback to some other
    // engine.
    settings.transcription.engine = "carrier pigeon";
    LogCapture log;
    EXPECT_TRUE(CreateEngines(settings, 0).empty());
    EXPECT_TRUE(log.contains("Transcription: unknown engine \"carrier pigeon\""));
}

// Two copies of the application on one folder, started together: each
// call's transcription must come from its own audio. The stand-in writes
// the size of the audio it was given, and every call has a length of its
// own.
TEST(TwoProcessesTest, OnOneFolderEachCallGetsTheTranscriptOfItsOwnAudio)
{
    TempAppFolder app;
    FakeWhisper fake(app.path());
    // The result is the size of the input, so a transcription made from another call's audio would
    // show a different number.
    fake.setMode("size");
    std::filesystem::create_directory(app.file("recordings"));
    std::vector<std::string> first, second;
    for (int i = 0; i < 8; ++i) {
        const std::string path = app.file("recordings/call" + std::to_string(i) + ".wav");
        // The lengths run from 0.4 to 1.1 s in steps of 0.1, and mono and stereo calls alternate,
        // so both halves hold both kinds.
        MakeSoxWave(path, 8000, i % 2 == 0 ? 1 : 2, 0.4 + 0.1 * i);
        (i < 4 ? first : second).push_back(path);
    }
    // What one process alone makes of each call.
    std::map<std::string, std::string> expected;
    // The two batches run one after the other here, so nothing can mix them up and their results
    // can serve as the standard for the rounds below.
    for (const std::vector<std::string>* batch : { &first, &second }) {
        ASSERT_EQ(RunCommand([&] {
            std::vector<std::string> argv { VELLOWIN_TRANSCRIPTION_DRIVER, app.path(), fake.path() };
            argv.insert(argv.end(), batch->begin(), batch->end());
            return argv;
        }()), 0);
    }
    std::vector<std::string> transcriptions;
    for (const std::vector<std::string>* batch : { &first, &second })
        for (const std::string& path : *batch)
            for (const uint8_t channel : { MONO, L, R })
                if (std::filesystem::exists(GetTranscriptionFileName(path, channel)))
                    transcriptions.push_back(GetTranscriptionFileName(path, channel));
    // Four mono calls with one file and four stereo calls with two make 12.
    ASSERT_EQ(transcriptions.size(), 12u);
    for (const std::string& transcription : transcriptions) {
        expected[transcription] = ReadFile(transcription);
        // The driver does not ask for repeats, so a file left here would make it skip the call.
        std::filesystem::remove(transcription);
    }

    // How far the two processes overlap is a matter of timing, so a clash gets several chances to
    // appear.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> one { VELLOWIN_TRANSCRIPTION_DRIVER, app.path(), fake.path() };
        one.insert(one.end(), first.begin(), first.end());
        std::vector<std::string> other { VELLOWIN_TRANSCRIPTION_DRIVER, app.path(), fake.path() };
        other.insert(other.end(), second.begin(), second.end());
        // Both are started before either is waited for, as the test needs them to work at the same
        // time.
        ToolProcess a(one);
        ToolProcess b(other);
        ASSERT_TRUE(a.started() && b.started());
        EXPECT_EQ(a.wait(), 0);
        EXPECT_EQ(b.wait(), 0);
        for (const auto& [transcription, content] : expected) {
            EXPECT_EQ(ReadFile(transcription), content) << transcription;
            std::filesystem::remove(transcription);
        }
        // Neither process may leave a file behind in the folder they share.
        EXPECT_TRUE(std::filesystem::is_empty(app.file("tmp")));
    }
}

// The channel is what a slot takes: one stereo call keeps two slots busy,
// and the call is finished once, when both sides are.
TEST_F(TranscriptionSchedulerTest, BothSidesOfOneCallRunAtOnceAndTheCallEndsWhenBothHave)
{
    const std::vector<std::string> paths = makeRecordings(1, 2);
    const std::string gate = app.file("gate");
    fake.setMode("gate " + gate);
    TranscriptionScheduler scheduler;
    // Three slots and 8 processors leave more room than one stereo call can use, so it is the call
    // itself that limits the number of runs to two.
    ASSERT_TRUE(scheduler.setEngines(ProgramEngines(fake, 3), 8));
    ASSERT_TRUE(scheduler.add(paths[0]));
    ASSERT_EQ(fake.waitForStartedRuns(2), 2u);
    EXPECT_FALSE(scheduler.wait(200ms));
    EXPECT_EQ(fake.runs().size(), 2u) << "a third slot finds nothing to do";
    EXPECT_EQ(scheduler.runningPaths(), std::vector<std::string> { paths[0] });
    EXPECT_EQ(scheduler.progress().running, 1u) << "one recording at once";
    // The call must not be reported while its sides are still running, and a path in progress
    // cannot be added again.
    EXPECT_FALSE(scheduler.popFinished());
    EXPECT_FALSE(scheduler.add(paths[0]));
    // The budget of 8 processors shared by the two channels, as many to a
    // run as pay.
    const std::vector<std::string> arguments = fake.lastArguments();
    const auto threads = std::find(arguments.begin(), arguments.end(), "--threads");
    ASSERT_NE(threads, arguments.end());
    EXPECT_EQ(*(threads + 1), std::to_string(kMostThreadsPerRun));

    WriteFile(gate, "");
    ASSERT_TRUE(scheduler.wait(kBatchTimeout));
    const std::map<std::string, Ending> endings = takeFinished(scheduler);
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings.at(paths[0]), Ending::Done);
    for (const uint8_t channel : { L, R })
        EXPECT_EQ(ReadFile(GetTranscriptionFileName(paths[0], channel)), kResult) << GetChannelName(channel);
    EXPECT_EQ(scheduler.progress().done, 1u);
    EXPECT_TRUE(app.temporaryFiles().empty());
}

// A stop while one side runs and the other waits for a slot ends the call
// once, as stopped, with nothing moved into place for it.
TEST_F(TranscriptionSchedulerTest, StoppingACallWhoseOtherSideWaitsEndsItOnce)
{
    const std::vector<std::string> paths = makeRecordings(1, 2);
    // The gate file is never created in this test, so the stop alone can end the run.
    fake.setMode("gate " + app.file("gate"));
    TranscriptionScheduler scheduler;
    ASSERT_TRUE(scheduler.setEngines(ProgramEngines(fake, 1)));
    ASSERT_TRUE(scheduler.add(paths[0]));
    ASSERT_EQ(fake.waitForStartedRuns(1), 1u);
    scheduler.stopPath(paths[0]);
    ASSERT_TRUE(scheduler.wait(kBatchTimeout));
    const std::map<std::string, Ending> endings = takeFinished(scheduler);
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings.at(paths[0]), Ending::Stopped);
    EXPECT_FALSE(scheduler.popFinished());
    for (const uint8_t channel : { L, R })
        EXPECT_FALSE(std::filesystem::exists(GetTranscriptionFileName(paths[0], channel)));
    // The right side must not have started when the slot became free after the stop.
    EXPECT_EQ(fake.runs().size(), 1u);
    // The stopped call leaves the count, and the batch is empty again.
    EXPECT_EQ(scheduler.progress().total, 0u);
    EXPECT_TRUE(app.temporaryFiles().empty());
}
