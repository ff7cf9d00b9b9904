// The speech-to-text program misbehaving: whatever it does, the job ends,
// the older transcription stays as it was, nothing is queued, and the next
// job works.

#include "FaultFixtures.h"

#include "recordings/Record.h"
#include "transcription/AudioFileChannel.h"
#include "transcription/AudioTranscriptionFilename.h"

#include "Files.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <tuple>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kId = 23;

struct ProgramFault {
    const char* name;
    const char* mode;          // of the fake program
    bool hangs;                // runs until the job is stopped
    const char* logFragment;   // the line that tells why the channel failed
};

const ProgramFault kFaults[] = {
    { "CrashesWithSegv", "crash", false, "Failed transcribe " },
    { "HangsUntilStopped", "sleep", true, "Failed transcribe " },
    { "WritesHalfAResult", "half", false, "Transcription: damaged result file " },
    { "ExitsWithoutResult", "exit 0", false, "Failed to move json file to " },
};

void PrintTo(const ProgramFault& fault, std::ostream* out)
{
    *out << fault.name;
}

class ProgramFaultTest
    : public ::testing::TestWithParam<std::tuple<ProgramFault, RecordingKind>> {
protected:
    ProgramFaultTest() : fake(app.path()) { std::filesystem::create_directory(recordings); }
    ~ProgramFaultTest() override
    {
        job.stop();
        job.wait(kFaultJobTimeout);
    }

    int start(const std::string& recording) { return job.start(kId, recording, fake.path(), "", "en", 1); }

    // The channel the job works on, and the transcriptions there before it:
    // a mono recording has one, a stereo one its L side (so only R runs).
    uint8_t channelOf(RecordingKind kind) const { return kind == RecordingKind::stereo8k ? R : MONO; }
    std::map<std::string, std::string> writeOldTranscriptions(RecordingKind kind, const std::string& recording) const
    {
        const std::string path = GetTranscriptionFileName(recording, kind == RecordingKind::stereo8k ? L : MONO);
        const std::string content = WhisperResult(3);
        WriteFile(path, content);
        return { { path, content } };
    }

    TempAppFolder app;
    std::string recordings = app.file("recordings");
    FakeWhisper fake;
    LogCapture log;
    AudioFileTranscription job;
};

std::string FaultCaseName(const ::testing::TestParamInfo<std::tuple<ProgramFault, RecordingKind>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + KindName(std::get<1>(info.param));
}

} // namespace

TEST_P(ProgramFaultTest, JobEndsOldTranscriptionStaysAndTheNextJobWorks)
{
    const auto& [fault, kind] = GetParam();
    const std::string recording = MakeRecording(kind, recordings + "/20240131_154502_1_MTIz.wav");
    const std::map<std::string, std::string> old = writeOldTranscriptions(kind, recording);
    const std::string transcription = GetTranscriptionFileName(recording, channelOf(kind));

    fake.setMode(fault.mode);
    ASSERT_EQ(start(recording), 0);
    if (fault.hangs) {
        const int pid = fake.waitForSleepingPid();
        ASSERT_GT(pid, 0);
        EXPECT_FALSE(job.wait(200ms));
        job.stop();
        ASSERT_TRUE(job.wait(kFaultJobTimeout));
        EXPECT_TRUE(FakeWhisper::SleeperIsGone(pid)) << "the program is still there";
    }
    ASSERT_TRUE(job.wait(kFaultJobTimeout));
    EXPECT_FALSE(job.running());
    EXPECT_EQ(fake.runs().size(), 1u);
    EXPECT_TRUE(log.containsText(fault.logFragment));
    EXPECT_TRUE(log.contains("TranscriptionThread done"));
    for (const auto& [path, content] : old)
        EXPECT_EQ(ReadFile(path), content) << path;
    if (old.count(transcription) == 0) {
        EXPECT_FALSE(std::filesystem::exists(transcription));
    }
    EXPECT_TRUE(TakeFinished(job).empty());

    // The record still shows the transcription it had.
    S_RECORD record;
    record.fileName = recording;
    LoadTranscriptionState(record);
    EXPECT_EQ(record.hasMonoTranscription, kind != RecordingKind::stereo8k);

    fake.setMode("");
    ASSERT_EQ(start(recording), 0);
    ASSERT_TRUE(job.wait(kFaultJobTimeout));
    EXPECT_EQ(ReadFile(transcription), FakeResult());
    EXPECT_EQ(TakeFinished(job), std::vector<uint32_t> { kId });
    EXPECT_EQ(LoadTranscriptionState(record), 0);
    EXPECT_TRUE(record.hasMonoTranscription || record.hasStereoTranscription);
}

INSTANTIATE_TEST_SUITE_P(Faults, ProgramFaultTest,
    ::testing::Combine(::testing::ValuesIn(kFaults),
        ::testing::Values(RecordingKind::mono8k, RecordingKind::mono16k, RecordingKind::stereo8k)),
    FaultCaseName);

namespace {

// A result of 50 MB: whole it replaces the transcription and loads; cut
// short by a few bytes it is refused and the old one stays.
class HugeResultTest : public ::testing::TestWithParam<bool> {
protected:
    TempAppFolder app;
    TempDir elsewhere;
    FakeWhisper fake { app.path() };
    LogCapture log;
    AudioFileTranscription job;
};

} // namespace

TEST_P(HugeResultTest, FiftyMegabytes)
{
    const bool whole = GetParam();
    constexpr size_t kSegments = 50000;
    std::string result = WhisperResult(kSegments, 900);
    ASSERT_GT(result.size(), 50'000'000u);
    if (!whole)
        result.resize(result.size() - 10);
    const std::string resultPath = elsewhere.file("result.json");
    WriteFile(resultPath, result);

    std::filesystem::create_directory(app.file("recordings"));
    const std::string recording = MakeRecording(RecordingKind::mono8k, app.file("recordings/call.wav"));
    const std::string transcription = GetTranscriptionFileName(recording, MONO);
    const std::string old = WhisperResult(2);
    WriteFile(transcription, old);

    fake.setMode("copy " + resultPath);
    ASSERT_EQ(job.start(kId, recording, fake.path(), "", "", 1), 0);
    ASSERT_TRUE(job.wait(kFaultJobTimeout));
    S_RECORD record;
    record.fileName = recording;
    if (whole) {
        EXPECT_EQ(TakeFinished(job), std::vector<uint32_t> { kId });
        EXPECT_EQ(std::filesystem::file_size(transcription), result.size());
        ASSERT_EQ(LoadTranscriptionState(record), 0);
        EXPECT_EQ(record.localTranscription.transcription.size(), kSegments);
    } else {
        EXPECT_TRUE(TakeFinished(job).empty());
        EXPECT_TRUE(log.containsText("Transcription: damaged result file "));
        EXPECT_EQ(ReadFile(transcription), old);
        ASSERT_EQ(LoadTranscriptionState(record), 0);
        EXPECT_EQ(record.localTranscription.transcription.size(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Results, HugeResultTest, ::testing::Values(true, false),
    [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "Whole" : "CutShort"); });
