// Full and read-only disks under a transcription: the application's folder
// (temporary WAVE files and the program's result) and the recordings
// folder (the transcription move) each stand on a small tmpfs of their
// own, as a recordings folder on another disk or share does. The old
// transcription must survive every failure, and once the disk is mended
// the next job must work.

#include "FaultFixtures.h"

#include "core/catalogue/Record.h"
#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/AudioTranscriptionFilename.h"
#include "core/transcription/TemporaryFile.h"

#include "Command.h"
#include "Files.h"
#include "TempDir.h"
#include "TmpfsMount.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace {

class DiskFaultFixture {
protected:
    // False (and the test skips) where no tmpfs can be mounted.
    bool setUpDisks(const std::string& appOptions = "size=256k")
    {
        appMount = std::make_unique<TmpfsMount>(app.path(), appOptions);
        if (!appMount->ok())
            return false;
        std::filesystem::create_directory(recordings);
        recordingsMount = std::make_unique<TmpfsMount>(recordings, "size=4m");
        if (!recordingsMount->ok())
            return false;
        fake = std::make_unique<FakeWhisper>(app.path());
        return true;
    }

    SpeechToTextEngine::Outcome runJob(const std::string& recording)
    {
        return RunProgramJob(recording, fake->path(), "", "", 1, true).outcome;
    }

    std::vector<std::string> recordingsEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(recordings))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempAppFolder app;
    std::string recordings = app.file("recordings");
    std::unique_ptr<TmpfsMount> appMount;
    std::unique_ptr<TmpfsMount> recordingsMount;
    std::unique_ptr<FakeWhisper> fake;
    LogCapture log;
};

using Outcome = SpeechToTextEngine::Outcome;

enum class Disk { application, recordings };
enum class Fault { full, readOnly };

struct DiskFault {
    const char* name;
    Disk disk;
    Fault fault;
    const char* logFragment;   // how the channel failed; {tmp} and {transcription} are filled in
    bool programRuns;
};

const DiskFault kDiskFaults[] = {
    { "TemporaryWaveOnAFullDisk", Disk::application, Fault::full, "AudioFileConverter Error writing output file",
      false },
    { "TemporaryWaveOnAReadOnlyDisk", Disk::application, Fault::readOnly,
      "Transcription: cannot create folder {tmp} (Read-only file system)", false },
    { "TranscriptionMoveToAFullDisk", Disk::recordings, Fault::full, "Failed to move json file to {transcription}",
      true },
    { "TranscriptionMoveToAReadOnlyDisk", Disk::recordings, Fault::readOnly,
      "Failed to move json file to {transcription}", true },
};

void PrintTo(const DiskFault& fault, std::ostream* out)
{
    *out << fault.name;
}

std::string Fill(std::string text, const std::string& tmp, const std::string& transcription)
{
    for (const auto& [key, value] : { std::pair { "{tmp}", tmp }, std::pair { "{transcription}", transcription } })
        if (const size_t at = text.find(key); at != std::string::npos)
            text.replace(at, std::string(key).size(), value);
    return text;
}

class DiskFaultTest : public DiskFaultFixture, public ::testing::TestWithParam<DiskFault> {
protected:
    void breakDisk(const DiskFault& fault)
    {
        TmpfsMount& mount = fault.disk == Disk::application ? *appMount : *recordingsMount;
        const std::string folder = fault.disk == Disk::application ? app.path() : recordings;
        if (fault.fault == Fault::full)
            FillFileSystem(folder + "/filler");
        else
            ASSERT_TRUE(mount.makeReadOnly());
    }
    void mendDisk(const DiskFault& fault)
    {
        TmpfsMount& mount = fault.disk == Disk::application ? *appMount : *recordingsMount;
        const std::string folder = fault.disk == Disk::application ? app.path() : recordings;
        if (fault.fault == Fault::full)
            std::filesystem::remove(folder + "/filler");
        else
            ASSERT_TRUE(mount.makeWritable());
    }
};

} // namespace

TEST_P(DiskFaultTest, OldTranscriptionStaysAndTheNextJobWorksOnceTheDiskIsMended)
{
    const DiskFault& fault = GetParam();
    if (!setUpDisks())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const std::string recording = MakeRecording(RecordingKind::mono8k, recordings + "/20240131_154502_1_MTIz.wav");
    const std::string transcription = GetTranscriptionFileName(recording, MONO);
    const std::string old = WhisperResult(3);
    WriteFile(transcription, old);
    const std::vector<std::string> entries = recordingsEntries();

    ASSERT_NO_FATAL_FAILURE(breakDisk(fault));
    EXPECT_EQ(runJob(recording), Outcome::Failed);
    EXPECT_TRUE(log.containsText(Fill(fault.logFragment, app.file("tmp"), transcription)));
    EXPECT_EQ(log.containsText("Transcribe cmd = "), fault.programRuns);
    EXPECT_EQ(ReadFile(transcription), old);
    if (fault.disk == Disk::recordings && fault.fault == Fault::readOnly) {
        EXPECT_EQ(recordingsEntries(), entries);   // no half-made file left behind
    }

    ASSERT_NO_FATAL_FAILURE(mendDisk(fault));
    EXPECT_EQ(recordingsEntries(), entries);
    log.clear();
    EXPECT_EQ(runJob(recording), Outcome::Done);
    EXPECT_EQ(ReadFile(transcription), FakeResult());
    EXPECT_TRUE(log.containsText("Transcription of " + recording + ", channel MONO created in "));
}

INSTANTIATE_TEST_SUITE_P(Disks, DiskFaultTest, ::testing::ValuesIn(kDiskFaults),
    [](const ::testing::TestParamInfo<DiskFault>& info) { return std::string(info.param.name); });

namespace {

class FullDiskResultTest : public DiskFaultFixture, public ::testing::Test {
protected:
    TempDir elsewhere;
};

} // namespace

// The program writes its result into a disk that fills up half-way and
// still ends with 0: the cut result must not replace the transcription.
TEST_F(FullDiskResultTest, ResultCutShortByAFullDiskIsNotMoved)
{
    if (!setUpDisks("size=256k"))
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const std::string bigResult = elsewhere.file("result.json");
    WriteFile(bigResult, WhisperResult(4000));   // far more than the disk holds
    const std::string recording = MakeRecording(RecordingKind::mono8k, recordings + "/call.wav");
    const std::string transcription = GetTranscriptionFileName(recording, MONO);
    const std::string old = WhisperResult(3);
    WriteFile(transcription, old);

    fake->setMode("copy " + bigResult);
    EXPECT_EQ(runJob(recording), Outcome::Failed);
    EXPECT_TRUE(log.containsText("Transcription: damaged result file " + app.file("tmp/tmp_")));
    EXPECT_EQ(ReadFile(transcription), old);
    EXPECT_TRUE(std::filesystem::is_empty(app.file("tmp")));   // the cut result is gone too

    fake->setMode("");
    EXPECT_EQ(runJob(recording), Outcome::Done);
    EXPECT_EQ(ReadFile(transcription), FakeResult());
}

// The same with the real whisper.cpp program, which ends with 0 and leaves
// an empty result when its disk is full. A 16 kHz mono recording goes to it
// as it is (no temporary audio), and its result goes to the application's
// (full) disk.
TEST_F(FullDiskResultTest, RealProgramOnAFullDiskKeepsTheOldTranscription)
{
    const std::string whisperCli = VELLOWIN_WHISPER_CLI;
    if (!std::filesystem::exists(whisperCli))
        GTEST_SKIP() << "whisper-cli is not built at " << whisperCli;
    if (!setUpDisks())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const std::string model = elsewhere.file("tiny-random.bin");
    ASSERT_EQ(RunCommand({ "python3", VELLOWIN_SOURCE_DIR "/scripts/make-test-model.py", model }), 0);
    const std::string recording = MakeRecording(RecordingKind::mono16k, recordings + "/call.wav", 2.0);
    const std::string transcription = GetTranscriptionFileName(recording, MONO);
    const std::string old = WhisperResult(3);
    WriteFile(transcription, old);
    ASSERT_FALSE(PrepareTemporaryFolder().empty());
    FillFileSystem(app.file("filler"));

    const TranscriptionJob::Outcome full = RunProgramJob(recording, whisperCli, model, "en", 2, true);
    EXPECT_EQ(full.outcome, Outcome::Failed);
    EXPECT_TRUE(full.reason == "the result is damaged or incomplete"
                || full.reason.rfind("the program wrote no result", 0) == 0)
        << full.reason;
    EXPECT_TRUE(log.containsText("Failed to transcribe call.wav, channel MONO with whisper-cli: "));
    EXPECT_EQ(ReadFile(transcription), old);

    std::filesystem::remove(app.file("filler"));
    EXPECT_EQ(RunProgramJob(recording, whisperCli, model, "en", 2, true).outcome, Outcome::Done);
    S_RECORD record;
    record.fileName = recording;
    EXPECT_EQ(LoadTranscriptionState(record), 0);
    EXPECT_TRUE(record.hasMonoTranscription);
    EXPECT_NE(ReadFile(transcription), old);
}

namespace {

class PlantedLinkTest : public DiskFaultFixture, public ::testing::Test {
protected:
    TempDir elsewhere;
};

} // namespace

// The recordings folder on a disk of its own, as a share is: the result is
// copied across, and links planted where it and its copy go, and where
// older versions had the program write, lead nowhere.
TEST_F(PlantedLinkTest, ResultCopiedAcrossDisksNeverGoesThroughALink)
{
    if (!setUpDisks("size=4m"))
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const std::string victim = elsewhere.file("victim");
    WriteFile(victim, "keep me");
    for (const RecordingKind kind : { RecordingKind::mono8k, RecordingKind::mono16k }) {
        const std::string recording = MakeRecording(kind, recordings + "/" + KindName(kind) + ".wav");
        const std::string transcription = GetTranscriptionFileName(recording, MONO);
        for (const std::string& link : { transcription, transcription + ".part", recording + ".json" })
            std::filesystem::create_symlink(victim, link);

        EXPECT_EQ(runJob(recording), Outcome::Done) << KindName(kind);
        EXPECT_EQ(ReadFile(victim), "keep me");
        EXPECT_FALSE(std::filesystem::is_symlink(transcription));
        EXPECT_EQ(ReadFile(transcription), FakeResult());
        EXPECT_TRUE(std::filesystem::is_empty(app.file("tmp")));
    }
}
