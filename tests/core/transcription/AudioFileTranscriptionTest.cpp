/*
 * Runs whole jobs through AudioFileTranscription: a recording is opened, converted channel by
 * channel where needed and given to a fake whisper program, whose JSON is then moved to the
 * transcription's file name. start returns while a worker thread does the work, so the tests wait
 * for the job before they look at files, program runs and log. Identifiers of finished jobs are
 * collected through popFinished, and an empty queue there tells that a job failed or was cut
 * short. Callbacks tied to log messages place a stop at a chosen moment of the work.
 */
#include "transcription/AudioFileTranscription.h"

#include "transcription/AudioFileChannel.h"
#include "transcription/AudioTranscriptionFilename.h"

#include "../audio/AudioFixtures.h"
#include "FakeWhisper.h"
#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

// An upper limit for a job that hangs, not a delay: wait returns as soon as the job has ended.
constexpr auto kJobTimeout = std::chrono::seconds(30);
constexpr uint32_t kId = 17;

class AudioFileTranscriptionTest : public ::testing::Test {
protected:
    // The recordings path and the fake program are both built from app.path(), so app must stay
    // declared first. job is declared last and is therefore destroyed first, while the log and the
    // folder still exist.
    AudioFileTranscriptionTest() : fake(app.path())
    {
        std::filesystem::create_directory(recordings);
    }

    // A failed assertion can leave a test with the program still asleep. The stop comes first, as
    // waiting alone would use up the whole timeout.
    ~AudioFileTranscriptionTest() override
    {
        job.stop();
        job.wait(kJobTimeout);
    }

    // A recording made by sox, in the recordings folder.
    std::string makeWave(const std::string& name, unsigned rate, unsigned channels, double seconds = 1.0)
    {
        const std::string path = recordings + "/" + name;
        MakeSoxWave(path, rate, channels, seconds);
        return path;
    }

    std::string makeOgg(const std::string& name, unsigned channels)
    {
        // The intermediate wave stays outside the recordings folder and is overwritten by the next
        // call.
        const std::string wave = app.file("source.wav");
        MakeSoxWave(wave, 8000, channels, 1.0);
        const std::string path = recordings + "/" + name;
        MakeOpus(wave, path, 3);
        return path;
    }

    int start(const std::string& path, const std::string& language = "en")
    {
        return job.start(kId, path, fake.path(), "model.bin", language, 2);
    }

    // Runs one job to its end.
    int runJob(const std::string& path)
    {
        // Gives back what start returned, so a refused start can be told from a job that ran. A
        // failure inside the worker does not show here; it is seen in the log, the files and the
        // queue.
        const int started = start(path);
        EXPECT_TRUE(job.wait(kJobTimeout));
        EXPECT_FALSE(job.running());
        return started;
    }

    std::vector<uint32_t> takeFinished()
    {
        // Empties the queue, so a second call in the same test sees only jobs finished since the
        // first. popFinished returns 0 as long as it has an identifier to give.
        std::vector<uint32_t> ids;
        for (uint32_t id = 0; job.popFinished(id) == 0;)
            ids.push_back(id);
        return ids;
    }

    // The name depends on the channel alone and not on the recording, so jobs for different
    // recordings write over each other's converted file.
    std::string tmpWave(const char* channel) const { return app.file(std::string("tmp_") + channel + ".wav"); }

    TempAppFolder app;
    std::string recordings = app.file("recordings");
    FakeWhisper fake;
    LogCapture log;
    AudioFileTranscription job;
};

const std::string kResult = std::string(FakeWhisper::resultJson()) + "\n";

} // namespace

TEST_F(AudioFileTranscriptionTest, MonoAt16kHzGoesToTheProgramAsItIs)
{
    const std::string recording = makeWave("20240131_154502_1_MTIz.wav", 16000, 1);
    ASSERT_EQ(runJob(recording), 0);

    EXPECT_EQ(fake.runs(), std::vector<std::string> { recording });
    EXPECT_FALSE(std::filesystem::exists(tmpWave("MONO")));
    // The program writes its JSON beside its input, here the recording itself. Its absence shows
    // that the result was moved and not copied.
    EXPECT_FALSE(std::filesystem::exists(recording + ".json"));
    EXPECT_EQ(ReadFile(GetTranscriptionFileName(recording, MONO)), kResult);
    EXPECT_TRUE(log.contains("Transcribing 20240131_154502_1_MTIz.wav"));
    EXPECT_TRUE(log.contains("No resampling / channel separation is needed for the file"));
    EXPECT_FALSE(log.containsText("created in"));
    EXPECT_TRUE(log.contains("TranscriptionThread done"));
    EXPECT_EQ(takeFinished(), std::vector<uint32_t> { kId });
    EXPECT_EQ(job.fileName(), recording);
}

TEST_F(AudioFileTranscriptionTest, OtherMonoRecordingsAreConvertedFirst)
{
    // This list hides the fixture's member of the same name only within the test; makeWave and
    // makeOgg still use the member, the folder's path.
    const std::vector<std::string> recordings = { makeWave("mono8k.wav", 8000, 1), makeOgg("mono.ogg", 1) };
    for (const std::string& recording : recordings) {
        log.clear();
        fake.forgetRuns();
        ASSERT_EQ(runJob(recording), 0);
        EXPECT_EQ(fake.runs(), std::vector<std::string> { tmpWave("MONO") }) << recording;
        EXPECT_TRUE(std::filesystem::exists(tmpWave("MONO")));   // left in place
        EXPECT_EQ(ReadFile(GetTranscriptionFileName(recording, MONO)), kResult);
        EXPECT_TRUE(log.containsText("Transcription of " + recording + ", channel MONO created in ")) << recording;
        EXPECT_EQ(takeFinished(), std::vector<uint32_t> { kId });
    }
}

TEST_F(AudioFileTranscriptionTest, StereoTranscribesOnlyTheChannelsWithoutAFile)
{
    struct Case {
        std::vector<uint8_t> present;
        std::vector<std::string> runs;
    };
    // A channel that already has a transcription is skipped and its file left alone. With both
    // present the program does not run at all, yet the job still counts as finished and its
    // identifier is queued.
    const std::vector<Case> cases = {
        { {}, { tmpWave("L"), tmpWave("R") } },
        { { L }, { tmpWave("R") } },
        { { R }, { tmpWave("L") } },
        { { L, R }, {} },
    };
    const std::string recording = makeWave("call.wav", 8000, 2);
    for (const Case& test : cases) {
        fake.forgetRuns();
        // The round before left new transcriptions, which would count as present, so they are
        // removed before this case's files are written.
        for (uint8_t channel : { L, R })
            std::filesystem::remove(GetTranscriptionFileName(recording, channel));
        for (uint8_t channel : test.present)
            WriteFile(GetTranscriptionFileName(recording, channel), "old");

        ASSERT_EQ(runJob(recording), 0);
        EXPECT_EQ(fake.runs(), test.runs);
        for (uint8_t channel : { L, R }) {
            const bool wasThere = std::find(test.present.begin(), test.present.end(), channel) != test.present.end();
            EXPECT_EQ(ReadFile(GetTranscriptionFileName(recording, channel)), wasThere ? "old" : kResult);
        }
        EXPECT_EQ(takeFinished(), std::vector<uint32_t> { kId });
    }
}

TEST_F(AudioFileTranscriptionTest, FailedChannelDoesNotStopTheOtherButNothingIsQueued)
{
    const std::string recording = makeWave("call.wav", 8000, 2);
    fake.setMode("fail-on tmp_L");
    // start reports only that the job began, so it returns 0 although the first channel fails
    // later in the worker.
    ASSERT_EQ(runJob(recording), 0);
    EXPECT_EQ(fake.runs(), (std::vector<std::string> { tmpWave("L"), tmpWave("R") }));
    EXPECT_FALSE(std::filesystem::exists(GetTranscriptionFileName(recording, L)));
    EXPECT_EQ(ReadFile(GetTranscriptionFileName(recording, R)), kResult);
    EXPECT_TRUE(log.contains("Failed transcribe " + tmpWave("L")));
    // The identifier is queued only if no channel failed; the transcription made for the other one
    // is kept all the same.
    EXPECT_TRUE(takeFinished().empty());
}

TEST_F(AudioFileTranscriptionTest, ProgramThatWritesNoResultFailsTheChannelAndKeepsTheOldOne)
{
    const std::string recording = makeWave("mono.wav", 8000, 1);
    const std::string transcription = GetTranscriptionFileName(recording, MONO);
    WriteFile(transcription, "old");
    // A JSON file from an earlier run is lying where the program would write its own. It must not
    // be taken for the new result when the program exits with 0 and writes nothing, or it would
    // replace the old transcription.
    WriteFile(tmpWave("MONO") + ".json", "left by an earlier run");
    fake.setMode("exit 0");
    ASSERT_EQ(runJob(recording), 0);
    EXPECT_TRUE(log.contains("Failed to move json file to " + transcription));
    EXPECT_EQ(ReadFile(transcription), "old");
    EXPECT_TRUE(takeFinished().empty());
}

TEST_F(AudioFileTranscriptionTest, NewResultReplacesTheOldTranscriptionButNotAReadOnlyOne)
{
    const std::string recording = makeWave("mono.wav", 8000, 1);
    const std::string transcription = GetTranscriptionFileName(recording, MONO);
    WriteFile(transcription, "old");
    ASSERT_EQ(runJob(recording), 0);
    EXPECT_EQ(ReadFile(transcription), kResult);
    EXPECT_EQ(takeFinished(), std::vector<uint32_t> { kId });

    // On POSIX, deleting or replacing a file depends on the permissions of its folder and not on
    // its own, so a read-only transcription is kept only if the job looks at the file's
    // permissions itself.
    WriteFile(transcription, "protected");
    ::chmod(transcription.c_str(), 0444);
    log.clear();
    ASSERT_EQ(runJob(recording), 0);
    EXPECT_TRUE(log.contains("Failed to delete existing file (mono_MONO.json) before moving new one"));
    EXPECT_TRUE(log.contains("Failed to move json file to " + transcription));
    EXPECT_EQ(ReadFile(transcription), "protected");
    EXPECT_TRUE(takeFinished().empty());
}

TEST_F(AudioFileTranscriptionTest, StopBeforeTheWorkerLooksEndsWithNothingDoneAndQueued)
{
    const std::vector<std::string> recordings = { makeWave("mono.wav", 8000, 1), makeWave("call.wav", 8000, 2),
                                                  makeWave("mono16k.wav", 16000, 1) };
    for (const std::string& recording : recordings) {
        // The stop arrives with the first message about the recording, before any conversion. The
        // three recordings cover the ways a job can go: one channel converted, two channels, and
        // no conversion.
        log.whenLogged("Transcribing ", [this] { job.stop(); });
        ASSERT_EQ(runJob(recording), 0);
        EXPECT_TRUE(fake.runs().empty()) << recording;
        EXPECT_FALSE(log.containsText("Converting "));
        // A stop this early leaves no failed channel, so the job ends as finished and its
        // identifier is queued. The later stops in the tests below leave the queue empty.
        EXPECT_EQ(takeFinished(), std::vector<uint32_t> { kId }) << recording;
    }
}

TEST_F(AudioFileTranscriptionTest, StopDuringConversionSkipsRecognitionAndTheOtherChannel)
{
    const std::string recording = makeWave("call.wav", 8000, 2, 5.0);
    // The converter logs this before it writes samples, so the stop falls inside the conversion of
    // the first channel.
    log.whenLogged("AudioFileConverter Expected output bytes", [this] { job.stop(); });
    ASSERT_EQ(runJob(recording), 0);
    EXPECT_TRUE(fake.runs().empty());
    // 5 seconds times 16000 samples of 2 bytes are 160000. A second message would mean that the
    // other channel had been started after the stop.
    EXPECT_EQ(log.count("AudioFileConverter Expected output bytes = 160000"), 1u);   // L only
    EXPECT_FALSE(std::filesystem::exists(GetTranscriptionFileName(recording, L)));
    EXPECT_FALSE(std::filesystem::exists(GetTranscriptionFileName(recording, R)));
    EXPECT_TRUE(takeFinished().empty());
}

TEST_F(AudioFileTranscriptionTest, StopWhileTheProgramRunsKillsItAndMovesNothing)
{
    const std::string recording = makeWave("call.wav", 8000, 2);
    fake.setMode("sleep");
    ASSERT_EQ(start(recording), 0);
    ASSERT_GT(fake.waitForSleepingPid(), 0);
    EXPECT_TRUE(job.running());
    // The program is asleep, so this short wait must run out and return false without disturbing
    // the job.
    EXPECT_FALSE(job.wait(std::chrono::milliseconds(20)));
    job.stop();
    ASSERT_TRUE(job.wait(kJobTimeout));
    EXPECT_FALSE(job.running());
    EXPECT_EQ(fake.runs(), std::vector<std::string> { tmpWave("L") });
    EXPECT_TRUE(log.contains("Failed transcribe " + tmpWave("L")));
    EXPECT_FALSE(std::filesystem::exists(GetTranscriptionFileName(recording, L)));
    EXPECT_TRUE(takeFinished().empty());
}

TEST_F(AudioFileTranscriptionTest, StopJustBeforeTheProgramStartsStillStopsIt)
{
    const std::string recording = makeWave("call.wav", 8000, 2);
    fake.setMode("sleep");
    // The command is logged just before the program is started, when there may be no process to
    // kill yet. The stop must be kept for the one about to start, or the sleeping program would
    // hold the job past the timeout.
    log.whenLogged("Transcribe cmd = ", [this] { job.stop(); });
    ASSERT_EQ(runJob(recording), 0);
    EXPECT_LE(fake.runs().size(), 1u);   // killed before or just after it began
    EXPECT_TRUE(log.contains("Failed transcribe " + tmpWave("L")));
    EXPECT_TRUE(takeFinished().empty());
}

TEST_F(AudioFileTranscriptionTest, SecondStartWhileWorkingIsRefused)
{
    const std::string first = makeWave("first.wav", 8000, 1);
    const std::string second = makeWave("second.wav", 8000, 1);
    fake.setMode("sleep");
    ASSERT_EQ(start(first), 0);
    ASSERT_GT(fake.waitForSleepingPid(), 0);
    // Everything but the program differs from the running job, so the checks below would show if
    // the refused call had overwritten any of it.
    EXPECT_EQ(job.start(99, second, fake.path(), "", "", 1), -1);
    EXPECT_TRUE(log.contains("Transcription already running"));
    EXPECT_EQ(job.fileName(), first);
    EXPECT_TRUE(job.running());

    job.stop();
    ASSERT_TRUE(job.wait(kJobTimeout));
    fake.setMode("");
    ASSERT_EQ(runJob(second), 0);
    // Only the second recording's job is in the queue: the first was killed, and the refused
    // identifier 99 never became a job.
    EXPECT_EQ(takeFinished(), std::vector<uint32_t> { kId });
}

TEST_F(AudioFileTranscriptionTest, StopWhileIdleLastsOnlyUntilTheNextStart)
{
    // With no job running there is nothing to stop, and start must clear the request, or the new
    // job would end without running the program.
    job.stop();
    const std::string recording = makeWave("mono.wav", 8000, 1);
    ASSERT_EQ(runJob(recording), 0);
    EXPECT_EQ(fake.runs().size(), 1u);
    EXPECT_EQ(takeFinished(), std::vector<uint32_t> { kId });
}

TEST_F(AudioFileTranscriptionTest, FinishedIdentifiersWaitOldestFirst)
{
    const std::string recording = makeWave("mono.wav", 8000, 1);
    // The identifiers are in neither rising nor falling order, so the result shows the order of
    // finishing and not a sorted one. None is taken until all three jobs are done.
    for (uint32_t id : { 5u, 3u, 9u }) {
        ASSERT_EQ(job.start(id, recording, fake.path(), "", "", 1), 0);
        ASSERT_TRUE(job.wait(kJobTimeout));
    }
    EXPECT_EQ(takeFinished(), (std::vector<uint32_t> { 5, 3, 9 }));
    uint32_t untouched = 42;
    // An empty queue is reported by -1, and the caller's variable keeps its value.
    EXPECT_EQ(job.popFinished(untouched), -1);
    EXPECT_EQ(untouched, 42u);
}

TEST_F(AudioFileTranscriptionTest, RecordingThatCannotBeOpenedIsRefused)
{
    struct Case {
        std::string recording;
        std::string readerMessage;
    };
    // 6 bytes are one complete frame of three 16-bit samples, which leaves the channel count as
    // the reason for the refusal.
    WriteFile(recordings + "/three.wav", PcmHeader(3, 8000, 6) + std::string(6, '\0'));
    const std::vector<Case> cases = {
        { recordings + "/missing.wav", "Failed to open " + recordings + "/missing.wav" },
        // The readers refuse more than two channels themselves.
        { recordings + "/three.wav", "Expecting 1 or 2 channels in WAVE file, found 3" },
    };
    for (const Case& test : cases) {
        log.clear();
        // -2 stands for a recording that cannot be opened, -1 for a job already running. The
        // recording is opened within start itself, so the caller learns of it at once and no job
        // is left running.
        EXPECT_EQ(start(test.recording), -2);
        EXPECT_FALSE(job.running());
        EXPECT_TRUE(log.contains(test.readerMessage)) << test.recording;
        EXPECT_TRUE(log.contains("Transcription: failed to open source audio file"));
    }
    EXPECT_TRUE(fake.runs().empty());
}

TEST_F(AudioFileTranscriptionTest, DestroyingAWorkingJobStopsAndWaitsForIt)
{
    const std::string recording = makeWave("mono.wav", 8000, 1);
    fake.setMode("sleep");
    {
        // The end of this scope is what is tested: the destructor has to kill the sleeping program
        // and wait for the worker. The worker's last message must therefore be in the log as soon
        // as the scope is left.
        AudioFileTranscription local;
        ASSERT_EQ(local.start(1, recording, fake.path(), "", "", 1), 0);
        ASSERT_GT(fake.waitForSleepingPid(), 0);
    }
    EXPECT_TRUE(log.contains("TranscriptionThread done"));
}
