// A recording deleted or cut short by someone else while the job converts
// it: the job ends, keeps what it had of the recording, and the next job
// works.

#include "FaultFixtures.h"

#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/AudioTranscriptionFilename.h"

#include "Files.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

namespace {


enum class Change { deleted, truncated };

const char* ChangeName(Change change)
{
    return change == Change::deleted ? "Deleted" : "Truncated";
}

class RecordingChangedWhileConvertedTest : public ::testing::TestWithParam<std::tuple<Change, RecordingKind>> {
protected:
    RecordingChangedWhileConvertedTest() { std::filesystem::create_directory(recordings); }

    SpeechToTextEngine::Outcome runJob(const std::string& recording)
    {
        return RunProgramJob(recording, fake.path()).outcome;
    }

    TempAppFolder app;
    std::string recordings = app.file("recordings");
    FakeWhisper fake { app.path() };
    LogCapture log;
};

} // namespace

TEST_P(RecordingChangedWhileConvertedTest, JobEndsAndTheNextJobWorks)
{
    const auto& [change, kind] = GetParam();
    const std::string extension = kind == RecordingKind::oggMono ? ".ogg" : ".wav";
    const std::string recording = MakeRecording(kind, recordings + "/changing" + extension, 5.0);
    const uintmax_t size = std::filesystem::file_size(recording);
    // Right after the converter has opened its output, before it reads.
    log.whenLogged("AudioFileConverter Expected output bytes", [&, change = change] {
        if (change == Change::deleted)
            std::filesystem::remove(recording);
        else
            std::filesystem::resize_file(recording, size / 3 / 4 * 4);   // whole stereo frames
    });

    const SpeechToTextEngine::Outcome outcome = runJob(recording);
    EXPECT_TRUE(log.contains("TranscriptionThread done"));
    if (change == Change::truncated) {
        EXPECT_TRUE(log.containsText("AudioFileConverter End of source file, got "));
        // What was left of the recording was transcribed.
        EXPECT_EQ(ReadFile(GetTranscriptionFileName(recording, kind == RecordingKind::stereo8k ? R : MONO)),
            FakeResult());
        EXPECT_EQ(outcome, SpeechToTextEngine::Outcome::Done);
    } else {
        // The open recording is read to its end; nothing else is touched.
        EXPECT_FALSE(log.containsText("AudioFileConverter End of source file"));
    }

    const std::string next = MakeRecording(kind, recordings + "/next" + extension);
    log.clear();
    EXPECT_EQ(runJob(next), SpeechToTextEngine::Outcome::Done);
    EXPECT_FALSE(log.containsText("AudioFileConverter End of source file"));
}

INSTANTIATE_TEST_SUITE_P(Changes, RecordingChangedWhileConvertedTest,
    ::testing::Combine(::testing::Values(Change::deleted, Change::truncated),
        ::testing::Values(RecordingKind::mono8k, RecordingKind::stereo8k, RecordingKind::oggMono)),
    [](const ::testing::TestParamInfo<std::tuple<Change, RecordingKind>>& info) {
        return std::string(ChangeName(std::get<0>(info.param))) + "_" + KindName(std::get<1>(info.param));
    });
