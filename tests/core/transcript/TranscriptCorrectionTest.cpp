/*
 * Checks how a user's correction of one segment is written into a transcription file, and how
 * corrections are set aside before a recording is transcribed again. The first correction saves
 * the engine's file under an .original name; KeepCorrections later moves the corrected text to a
 * .corrected name and puts the engine's file back. Each test works on real files in its own folder
 * and compares them byte for byte, then reloads a record to see what the application would show.
 */
#include "core/catalogue/Record.h"
#include "core/transcript/AudioTranscriptionFilename.h"
#include "core/transcript/TranscriptCorrection.h"

#include "Files.h"
#include "TempDir.h"
#include "TmpfsMount.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// As whisper-cli writes it: tabs, members the application ignores, a raw
// control character and a leading space before each text.
const std::string kEngineFile = "{\n\t\"systeminfo\": \"AVX = 1\",\n\t\"transcription\": [\n"
                                "\t\t{\n\t\t\t\"offsets\": {\"from\": 0, \"to\": 1500},\n"
                                "\t\t\t\"text\": \" The price is fourty\x01 euro\"\n\t\t},\n"
                                "\t\t{\"offsets\": {\"from\": \"bad\"}, \"text\": \" skipped\"},\n"
                                "\t\t{\n\t\t\t\"offsets\": {\"from\": 1500, \"to\": 3000},\n"
                                "\t\t\t\"text\": \" See you on Munday\"\n\t\t}\n\t]\n}\n";

class TranscriptCorrectionTest : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are made from it, and members are initialised in
    // the order of their declaration.
    TempDir folder;
    const std::string recording = folder.file("20240131_154502_1_MTIz.wav");
    const std::string mono = folder.file("20240131_154502_1_MTIz_MONO.json");
    const std::string original = folder.file("20240131_154502_1_MTIz_MONO.original.json");

    void SetUp() override
    {
        WriteFile(recording, "RIFF");
        WriteFile(mono, kEngineFile);
    }

    // Reads the state from disk into a new record on each call, so a test sees what was written
    // and nothing left from an earlier load.
    S_RECORD Loaded() const
    {
        S_RECORD record;
        record.fileName = recording;
        LoadTranscriptionState(record);
        return record;
    }
};

} // namespace

// The first set of corrections has no number in its name; later ones carry theirs after a hyphen.
TEST(CorrectedFileNames, StandBesideTheTranscriptionFile)
{
    EXPECT_EQ(GetOriginalTranscriptionFileName("/c/x_L.json"), "/c/x_L.original.json");
    EXPECT_EQ(GetCorrectedTranscriptionFileName("/c/x_L.json"), "/c/x_L.corrected.json");
    EXPECT_EQ(GetCorrectedTranscriptionFileName("/c/x_L.json", 3), "/c/x_L.corrected-3.json");
}

// The caller names a segment by its index and the text it believes is there. Index 1 is the third
// item of the file, because the item with the bad offset is not counted. The new text comes
// without the engine's leading space, yet is stored with it.
TEST_F(TranscriptCorrectionTest, OnlyTheTextChangesAndTheEnginesFileIsKeptOnce)
{
    ASSERT_EQ(CorrectSegmentText(mono, 1, " See you on Munday", "See you on Mündäy, «ok»"), 0);
    // The expected file is the engine's with one literal exchanged, so a correction that
    // reformatted the JSON, dropped unknown members or escaped the raw control character would
    // fail.
    const std::string expected = [] {
        std::string text = kEngineFile;
        const std::string old = "\" See you on Munday\"";
        text.replace(text.find(old), old.size(), "\" See you on Mündäy, «ok»\"");
        return text;
    }();
    EXPECT_EQ(ReadFile(mono), expected);
    EXPECT_EQ(ReadFile(original), kEngineFile);

    const S_RECORD record = Loaded();
    EXPECT_TRUE(record.hasMonoTranscription);
    EXPECT_TRUE(record.transcriptCorrected);
    // localText() is in lower case, so the corrected word is looked up that way, while the
    // segments keep their own case.
    EXPECT_NE(record.localText().find("mündäy"), std::string::npos);
    EXPECT_EQ(record.localTranscription.segments()[0].text, " The price is fourty\x01 euro");

    // A second correction leaves the kept original alone.
    ASSERT_EQ(CorrectSegmentText(mono, 0, " The price is fourty\x01 euro", " The price is forty euro"), 0);
    EXPECT_EQ(ReadFile(original), kEngineFile);
    EXPECT_EQ(Loaded().localTranscription.segments()[0].text, " The price is forty euro");
}

// A correction is refused when the given old text differs from the file, here Monday against
// Munday, or when the index is past the last segment. A refusal leaves the file as it was and
// creates no .original file.
TEST_F(TranscriptCorrectionTest, ASegmentThatChangedMeanwhileIsNotOverwritten)
{
    EXPECT_EQ(CorrectSegmentText(mono, 1, " See you on Monday", "x"), kSegmentChanged);
    EXPECT_EQ(CorrectSegmentText(mono, 2, "", "x"), kSegmentChanged);
    EXPECT_EQ(ReadFile(mono), kEngineFile);
    EXPECT_FALSE(std::filesystem::exists(original));
    EXPECT_EQ(CorrectSegmentText(folder.file("missing_MONO.json"), 0, "", "x"), -ENOENT);
}

// After KeepCorrections the recording looks as if it had never been corrected: the engine's text
// is back, the .original file is gone and the record is no longer marked.
TEST_F(TranscriptCorrectionTest, TranscribingAgainKeepsTheCorrectionsAndPutsTheEnginesFileBack)
{
    ASSERT_EQ(CorrectSegmentText(mono, 1, " See you on Munday", "See you on Monday"), 0);
    const std::string corrected = ReadFile(mono);
    std::vector<std::string> kept;
    ASSERT_EQ(KeepCorrections(recording, kept), 0);
    ASSERT_EQ(kept, std::vector<std::string>{folder.file("20240131_154502_1_MTIz_MONO.corrected.json")});
    EXPECT_EQ(ReadFile(kept.front()), corrected);
    EXPECT_EQ(ReadFile(mono), kEngineFile);
    EXPECT_FALSE(std::filesystem::exists(original));
    EXPECT_FALSE(Loaded().transcriptCorrected);

    // The next round's corrections go beside the first ones.
    ASSERT_EQ(CorrectSegmentText(mono, 0, " The price is fourty\x01 euro", "forty euro"), 0);
    // The same vector is passed again and must hold just the new name afterwards, so the call
    // replaces its contents and does not append.
    ASSERT_EQ(KeepCorrections(recording, kept), 0);
    ASSERT_EQ(kept, std::vector<std::string>{folder.file("20240131_154502_1_MTIz_MONO.corrected-2.json")});
    EXPECT_EQ(ReadFile(folder.file("20240131_154502_1_MTIz_MONO.corrected.json")), corrected);
}

// The write must fail with -EROFS and leave neither a changed transcript nor an .original file
// behind.
TEST_F(TranscriptCorrectionTest, ReadOnlyDiskLeavesTheFileAsItWas)
{
    TmpfsMount mount(folder.path(), "size=64k");
    if (!mount.ok())
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    // The mount hides the files that SetUp wrote to the folder, so the transcript is written
    // again, while the mount still accepts writes.
    WriteFile(mono, kEngineFile);
    ASSERT_TRUE(mount.makeReadOnly());
    EXPECT_EQ(CorrectSegmentText(mono, 1, " See you on Munday", "Monday"), -EROFS);
    mount.makeWritable();
    EXPECT_EQ(ReadFile(mono), kEngineFile);
    EXPECT_FALSE(std::filesystem::exists(original));
}
