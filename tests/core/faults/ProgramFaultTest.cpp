// The speech-to-text program misbehaving: whatever it does, the job ends
// and says why, the older transcription stays as it was, no temporary file
// is left, and the next job works.

#include "FaultFixtures.h"

#include "core/catalogue/Record.h"
#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/AudioTranscriptionFilename.h"

#include "Files.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <tuple>

namespace {

using namespace std::chrono_literals;

using Outcome = SpeechToTextEngine::Outcome;

struct ProgramFault {
    const char* name;
    const char* mode;          // of the fake program
    bool hangs;                // runs until the job is stopped
    const char* reason;        // why the channel failed ("" for a stop)
};

const ProgramFault kFaults[] = {
    { "CrashesWithSegv", "crash", false, "the program ended with code 139" },
    { "HangsUntilStopped", "sleep", true, "" },
    { "WritesHalfAResult", "half", false, "the result is damaged or incomplete" },
    { "ExitsWithoutResult", "exit 0", false, "the program wrote no result" },
};

void PrintTo(const ProgramFault& fault, std::ostream* out)
{
    *out << fault.name;
}

class ProgramFaultTest
    : public ::testing::TestWithParam<std::tuple<ProgramFault, RecordingKind>> {
protected:
    ProgramFaultTest() : fake(app.path()) { std::filesystem::create_directory(recordings); }

    ProgramEngine::Config config() const { return { fake.path(), "", "en", 1 }; }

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
    {
        // A mono recording's transcription is there: it is run again. Of a
        // stereo one only R is missing.
        ProgramJobRun job(recording, config(), kind != RecordingKind::stereo8k);
        job.start();
        if (fault.hangs) {
            const int pid = fake.waitForSleepingPid();
            ASSERT_GT(pid, 0);
            EXPECT_FALSE(job.wait(200ms));
            job.stop();
            ASSERT_TRUE(job.wait(kFaultJobTimeout));
            EXPECT_TRUE(FakeWhisper::SleeperIsGone(pid)) << "the program is still there";
        }
        ASSERT_TRUE(job.wait(kFaultJobTimeout));
        const TranscriptionJob::Outcome outcome = job.outcome();
        EXPECT_EQ(outcome.outcome, fault.hangs ? Outcome::Stopped : Outcome::Failed);
        if (!fault.hangs) {
            EXPECT_EQ(outcome.reason, fault.reason);
            EXPECT_TRUE(log.contains(std::string("Failed to transcribe 20240131_154502_1_MTIz.wav, channel ")
                                     + (kind == RecordingKind::stereo8k ? "R" : "MONO") + " with fake-whisper: "
                                     + fault.reason));
        }
    }
    EXPECT_EQ(fake.runs().size(), 1u);
    EXPECT_TRUE(log.contains("TranscriptionThread done"));
    EXPECT_TRUE(std::filesystem::is_empty(app.file("tmp")));
    for (const auto& [path, content] : old)
        EXPECT_EQ(ReadFile(path), content) << path;
    if (old.count(transcription) == 0) {
        EXPECT_FALSE(std::filesystem::exists(transcription));
    }

    // The record still shows the transcription it had.
    S_RECORD record;
    record.fileName = recording;
    LoadTranscriptionState(record);
    EXPECT_EQ(record.hasMonoTranscription, kind != RecordingKind::stereo8k);

    fake.setMode("");
    EXPECT_EQ(RunProgramJob(recording, fake.path(), "", "en", 1, kind != RecordingKind::stereo8k).outcome,
              Outcome::Done);
    EXPECT_EQ(ReadFile(transcription), FakeResult());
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
    const Outcome outcome = RunProgramJob(recording, fake.path(), "", "", 1, true).outcome;
    S_RECORD record;
    record.fileName = recording;
    if (whole) {
        EXPECT_EQ(outcome, Outcome::Done);
        EXPECT_EQ(std::filesystem::file_size(transcription), result.size());
        ASSERT_EQ(LoadTranscriptionState(record), 0);
        EXPECT_EQ(record.localTranscription.size(), kSegments);
    } else {
        EXPECT_EQ(outcome, Outcome::Failed);
        EXPECT_TRUE(log.containsText("Transcription: damaged result file "));
        EXPECT_EQ(ReadFile(transcription), old);
        ASSERT_EQ(LoadTranscriptionState(record), 0);
        EXPECT_EQ(record.localTranscription.size(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Results, HugeResultTest, ::testing::Values(true, false),
    [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "Whole" : "CutShort"); });
