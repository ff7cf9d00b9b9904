// A recording deleted or cut short by someone else while the job converts
// it: the job ends, keeps what it had of the recording, and the next job
// works.

#include "FaultFixtures.h"

#include "transcription/AudioFileChannel.h"
#include "transcription/AudioTranscriptionFilename.h"

#include "Files.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

namespace {

constexpr uint32_t kId = 41;

enum class Change { deleted, truncated };

const char* ChangeName(Change change)
{
    return change == Change::deleted ? "Deleted" : "Truncated";
}

class RecordingChangedWhileConvertedTest : public ::testing::TestWithParam<std::tuple<Change, RecordingKind>> {
protected:
    RecordingChangedWhileConvertedTest() { std::filesystem::create_directory(recordings); }
    ~RecordingChangedWhileConvertedTest() override
    {
        job.stop();
        job.wait(kFaultJobTimeout);
    }

    int runJob(const std::string& recording)
    {
        const int started = job.start(kId, recording, fake.path(), "", "", 1);
        EXPECT_TRUE(job.wait(kFaultJobTimeout));
        EXPECT_FALSE(job.running());
        return started;
    }

    TempAppFolder app;
    std::string recordings = app.file("recordings");
    FakeWhisper fake { app.path() };
    LogCapture log;
    AudioFileTranscription job;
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

    ASSERT_EQ(runJob(recording), 0);
    EXPECT_TRUE(log.contains("TranscriptionThread done"));
    if (change == Change::truncated) {
        EXPECT_TRUE(log.containsText("AudioFileConverter End of source file, got "));
        // What was left of the recording was transcribed.
        EXPECT_EQ(ReadFile(GetTranscriptionFileName(recording, kind == RecordingKind::stereo8k ? R : MONO)),
            FakeResult());
        EXPECT_EQ(TakeFinished(job), std::vector<uint32_t> { kId });
    } else {
        // The open recording is read to its end; nothing else is touched.
        EXPECT_FALSE(log.containsText("AudioFileConverter End of source file"));
        TakeFinished(job);
    }

    const std::string next = MakeRecording(kind, recordings + "/next" + extension);
    log.clear();
    ASSERT_EQ(runJob(next), 0);
    EXPECT_EQ(TakeFinished(job), std::vector<uint32_t> { kId });
    EXPECT_FALSE(log.containsText("AudioFileConverter End of source file"));
}

INSTANTIATE_TEST_SUITE_P(Changes, RecordingChangedWhileConvertedTest,
    ::testing::Combine(::testing::Values(Change::deleted, Change::truncated),
        ::testing::Values(RecordingKind::mono8k, RecordingKind::stereo8k, RecordingKind::oggMono)),
    [](const ::testing::TestParamInfo<std::tuple<Change, RecordingKind>>& info) {
        return std::string(ChangeName(std::get<0>(info.param))) + "_" + KindName(std::get<1>(info.param));
    });
