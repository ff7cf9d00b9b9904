/*
 * Exercises the notes kept as JSON beside a recording. A NotesFile is made from the recording's
 * path; read loads the file and sets the state, write stores a full set of notes and update
 * applies one change. Tests open a second NotesFile on the same recording to see what really
 * reached the disk. A damaged file blocks write and update until the caller agrees to replace it.
 */
#include "core/notes/NotesFile.h"

#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "TmpfsMount.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class NotesFileTest : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order of their declaration.
    TempDir folder;
    // Only the name is used. No recording is ever created, so notes must work without one.
    const std::string recording = folder.file("20240131_154502_1_MTIz.wav");
    const std::string notesPath = folder.file("20240131_154502_1_MTIz_notes.json");

    // Mixes characters that JSON must escape (line break, quotes, backslash, tab) with multi-byte
    // UTF-8. The bookmarks are added latest first, 161000 before 5000, so that a test can see them
    // put in order.
    RecordingNotes Sample() const
    {
        RecordingNotes notes;
        notes.note = "Zażółć gęślą jaźń\nsecond line \"quoted\" \\ and a tab\t.";
        notes.tags = {"billing", "Überweisung", "日本"};
        notes.addBookmark({161000, "price agreed at 2:41 — €40"});
        notes.addBookmark({5000, "greeting"});
        notes.localSpeaker = "Jürgen";
        notes.remoteSpeaker = "Mrs Ōta";
        return notes;
    }
};

} // namespace

TEST(NotesFileName, StandsBesideTheRecordingLikeItsTranscriptions)
{
    EXPECT_EQ(GetNotesFileName("/calls/x.wav"), "/calls/x_notes.json");
    // Only the last extension goes, so "a.b.ogg" keeps "a.b". In the next case the dot belongs to
    // the folder, and nothing is cut.
    EXPECT_EQ(GetNotesFileName("/calls/a.b.ogg"), "/calls/a.b_notes.json");
    EXPECT_EQ(GetNotesFileName("/calls.d/x"), "/calls.d/x_notes.json");
}

TEST(RecordingNotes, TagsAreWordsOnceEachWhateverTheirCase)
{
    // Commas and white space both separate, and empty pieces are dropped. The first spelling wins:
    // "Billing" yields to "billing" and "été" to "ÉTÉ", so case is compared beyond ASCII.
    EXPECT_EQ(ParseTags("billing, urgent  Billing,,ÉTÉ été\n"), (std::vector<std::string>{"billing", "urgent", "ÉTÉ"}));
    EXPECT_EQ(TagsText({"billing", "urgent"}), "billing, urgent");
    RecordingNotes notes;
    EXPECT_TRUE(notes.addTag("Été"));
    EXPECT_FALSE(notes.addTag("ÉTÉ"));
    EXPECT_TRUE(notes.hasTag("été"));
    // Removal ignores case as well. It takes the only tag, which leaves the notes empty.
    EXPECT_TRUE(notes.removeTag("ÉTÉ"));
    EXPECT_TRUE(notes.empty());
}

TEST_F(NotesFileTest, RoundTripKeepsEveryCharacterAndOrdersBookmarksByTime)
{
    NotesFile file(recording);
    // A file that is not there is no failure: read returns 0 and only the state tells.
    ASSERT_EQ(file.read(), 0);
    EXPECT_EQ(file.state(), NotesFile::State::Missing);
    ASSERT_EQ(file.write(Sample()), 0);

    NotesFile again(recording);
    ASSERT_EQ(again.read(), 0);
    EXPECT_EQ(again.state(), NotesFile::State::Loaded);
    EXPECT_EQ(again.notes(), Sample());
    ASSERT_EQ(again.notes().bookmarks.size(), 2u);
    // Added second, but its time of 5000 comes before 161000.
    EXPECT_EQ(again.notes().bookmarks.front().label, "greeting");
    // Written as UTF-8 text, not escaped, so that it reads in any editor.
    EXPECT_NE(ReadFile(notesPath).find("Zażółć"), std::string::npos);
    // No temporary file is left beside it.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
        ++entries;
    // The one entry is the notes file itself, as the recording does not exist.
    EXPECT_EQ(entries, 1u);
}

TEST_F(NotesFileTest, MembersOfANewerVersionSurviveAWrite)
{
    WriteFile(notesPath, R"({"note": "old", "colour": "red", "speakers": {"local": "Me2", "mood": "calm"}})");
    NotesFile file(recording);
    ASSERT_EQ(file.read(), 0);
    RecordingNotes notes = file.notes();
    notes.note = "new";
    ASSERT_EQ(file.write(notes), 0);
    const std::string text = ReadFile(notesPath);
    // The caller changed only the note, so the member unknown to this code must be carried over
    // from the file, while the old note text must be gone.
    EXPECT_NE(text.find("\"colour\""), std::string::npos);
    EXPECT_NE(text.find("\"new\""), std::string::npos);
    EXPECT_EQ(text.find("\"old\""), std::string::npos);
}

TEST_F(NotesFileTest, EmptyNotesRemoveTheFile)
{
    NotesFile file(recording);
    ASSERT_EQ(file.write(Sample()), 0);
    // Writing notes without content deletes the file instead of storing an empty object, and the
    // state returns to Missing.
    ASSERT_EQ(file.write(RecordingNotes{}), 0);
    EXPECT_FALSE(std::filesystem::exists(notesPath));
    EXPECT_EQ(file.state(), NotesFile::State::Missing);
}

TEST_F(NotesFileTest, TwoWritersOnOneRecordingKeepEachOthersChanges)
{
    NotesFile first(recording);
    NotesFile second(recording);
    first.read();
    second.read();
    ASSERT_EQ(first.update([](RecordingNotes& notes) { notes.note = "from the first window"; }), 0);
    // The second object read before the first one wrote, so its own copy lacks the note. Its
    // update must start from what is on disk now; applying the tag to the old copy would lose the
    // first change.
    ASSERT_EQ(second.update([](RecordingNotes& notes) { notes.addTag("billing"); }), 0);
    NotesFile reader(recording);
    reader.read();
    EXPECT_EQ(reader.notes().note, "from the first window");
    EXPECT_EQ(reader.notes().tags, std::vector<std::string>{"billing"});
}

TEST_F(NotesFileTest, DamagedFileIsToldAndNeverReplacedWithoutConsent)
{
    struct Case {
        const char* content;
        // Only the beginning of the expected message; more detail may follow it.
        const char* problem;
    };
    const Case cases[] = {
        {"{\"note\": \"half", "it is not JSON"},
        {"", "it is empty or not JSON"},
        {"[1, 2]", "it is not a JSON object"},
        {R"({"tags": "billing"})", "its \"tags\" are not a list"},
        {R"({"tags": ["a", 3]})", "one of its \"tags\" is not a text"},
        {R"({"bookmarks": [{"at": -5, "label": "x"}]})", "one of its \"bookmarks\" is not a time with a label"},
        {R"({"note": 12})", "its \"note\" is not a text"},
        {R"({"speakers": ["a"]})", "its \"speakers\" are not two names"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.content);
        WriteFile(notesPath, test.content);
        // Must exist before read, which is what logs the damage.
        LogCapture log;
        NotesFile file(recording);
        EXPECT_EQ(file.read(), -1);
        EXPECT_EQ(file.state(), NotesFile::State::Damaged);
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix.
        EXPECT_EQ(file.problem().rfind(test.problem, 0), 0u) << file.problem();
        EXPECT_TRUE(log.containsText("Notes file " + notesPath + " is damaged: " + test.problem));
        EXPECT_TRUE(file.notes().empty());

        // Both ways of saving must refuse and leave the file's bytes as they were.
        EXPECT_EQ(file.write(Sample()), NotesFile::kDamagedFile);
        EXPECT_EQ(file.update([](RecordingNotes& notes) { notes.addTag("x"); }), NotesFile::kDamagedFile);
        EXPECT_EQ(ReadFile(notesPath), test.content);

        // The second argument is the caller's consent to replace the damaged file.
        ASSERT_EQ(file.write(Sample(), true), 0);
        NotesFile again(recording);
        ASSERT_EQ(again.read(), 0);
        EXPECT_EQ(again.notes(), Sample());
    }
}

TEST_F(NotesFileTest, WriteOnAReadOnlyDiskFailsAndKeepsTheOldFile)
{
    // Mounted before anything is written, so the notes file lies on the disk that later turns
    // read-only.
    TmpfsMount mount(folder.path(), "size=64k");
    if (!mount.ok())
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    NotesFile file(recording);
    ASSERT_EQ(file.write(Sample()), 0);
    ASSERT_TRUE(mount.makeReadOnly());
    RecordingNotes changed = Sample();
    changed.note = "lost?";
    // Failures of the system come back as a negative errno value.
    EXPECT_EQ(file.write(changed), -EROFS);
    // The object still holds what is on disk; the caller keeps the edit.
    EXPECT_EQ(file.notes(), Sample());
    mount.makeWritable();
    NotesFile again(recording);
    again.read();
    EXPECT_EQ(again.notes(), Sample());
}
