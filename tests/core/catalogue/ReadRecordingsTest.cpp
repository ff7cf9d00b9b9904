/*
 * Checks how a folder of files becomes a list of records. Each test writes files into a temporary
 * folder, scans it once or twice and looks up the records by path. Together they cover the fields
 * taken from the file name, the size, contact names, transcriptions, notes and the folders that
 * give nothing. The last test loads each record a second time through the separate loading
 * functions and requires both ways to agree.
 */
#include "core/catalogue/Catalogue.h"

#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// One file name and the fields it must give. The name splits at "_" into date, time, direction and
// number, and each part can fail without spoiling the others: "2024013_154502_1_MTIz.wav" loses
// its timestamp but keeps direction 1 and number "123".
struct NameCase {
    std::string name;
    // Built by inserting separators once the date has eight characters and the time six; otherwise
    // empty. Letters pass too, so "abcdefgh" and "ijklmn" give "abcd-ef-gh ij:kl:mn".
    std::string timestamp;
    // The field "1" gives 1 and "0" gives 2; anything else, such as "2", "01" or an empty field,
    // gives 0.
    int direction;
    // The number field decoded from Base64, as raw bytes that need not be readable text. Padding
    // is optional: "MTI=" gives "12", and "MQ==" gives "1". A zero byte ends the number, so
    // "MTIAMw" gives "12" and not the "3" behind it. "-" and "," are the last two characters of
    // the alphabet, while "+" stops decoding: "fn5+Pz8," keeps just the two bytes of "fn5".
    std::string number;
};

// Every rule of the name scheme, each name a real file in one folder.
const std::vector<NameCase> kNameCases = {
    {"20240131_154502_1_MTIz.wav", "2024-01-31 15:45:02", 1, "123"},
    // Other recorders' formats, and extensions in any letter case.
    {"20240131_154521_1_MTIz.WAV", "2024-01-31 15:45:21", 1, "123"},
    {"20240131_154522_1_MTIz.Ogg", "2024-01-31 15:45:22", 1, "123"},
    {"20240131_154523_1_MTIz.m4a", "2024-01-31 15:45:23", 1, "123"},
    {"20240131_154524_1_MTIz.AMR", "2024-01-31 15:45:24", 1, "123"},
    {"20240131_154525_1_MTIz.mp3", "2024-01-31 15:45:25", 1, "123"},
    {"20240131_154526_1_MTIz.flac", "2024-01-31 15:45:26", 1, "123"},
    {"20240131_154527_1_MTIz.oga", "2024-01-31 15:45:27", 1, "123"},
    {"20240131_154503_0_MTIz.wav", "2024-01-31 15:45:03", 2, "123"},
    {"20240131_154504_2_MTIz.wav", "2024-01-31 15:45:04", 0, "123"},
    {"20240131_154505_01_MTIz.wav", "2024-01-31 15:45:05", 0, "123"},
    {"20240131_154506__MTIz.wav", "2024-01-31 15:45:06", 0, "123"},
    // Further fields and everything after the first dot are ignored.
    {"20240131_154507_1_MTIz_extra.ogg", "2024-01-31 15:45:07", 1, "123"},
    {"20240131_154508_1_MTIz_a_b.wav", "2024-01-31 15:45:08", 1, "123"},
    {"20240131_154509_1_MTIz.part2.wav", "2024-01-31 15:45:09", 1, "123"},
    {"20240131_154510_1_MTIz.x_y.ogg", "2024-01-31 15:45:10", 1, "123"},
    // Without an "_" after the time field there is no timestamp and the
    // time field's text is read as the number.
    {"20240131_154502.wav", "", 0, "\xD7\x9E\x39\xD3"},
    // A trailing "_" does not move past the field.
    {"20240131_.wav", "", 0, "\xDB\x4D\xB8\xD3\x5D\xF5"},
    // Wrong field lengths cost the timestamp only; characters are not checked.
    {"2024013_154502_1_MTIz.wav", "", 1, "123"},
    {"202401311_154502_1_MTIz.wav", "", 1, "123"},
    {"20240131_15450_0_MTIz.wav", "", 2, "123"},
    {"20240131_1545020_0_MTIz.wav", "", 2, "123"},
    {"abcdefgh_ijklmn_1_MTIz.wav", "abcd-ef-gh ij:kl:mn", 1, "123"},
    {"_154502_1_MTIz.wav", "", 1, "123"},
    {"x.wav", "", 0, ""},
    {".ogg", "", 0, ""},
    // The number field: both alphabets' last characters, padding, zero bytes.
    {"20240131_154511_1_c2lwOjEyM0BwYng.wav", "2024-01-31 15:45:11", 1, "sip:123@pbx"},
    {"20240131_154512_1_c2lwOjEyM0BwYng=.wav", "2024-01-31 15:45:12", 1, "sip:123@pbx"},
    {"20240131_154513_1_MTI=.wav", "2024-01-31 15:45:13", 1, "12"},
    {"20240131_154514_1_MQ==.wav", "2024-01-31 15:45:14", 1, "1"},
    {"20240131_154515_1_fn5-Pz8,.wav", "2024-01-31 15:45:15", 1, "~~~???"},
    {"20240131_154516_1_fn5+Pz8,.wav", "2024-01-31 15:45:16", 1, "~~"},
    {"20240131_154517_1_MTIAMw.wav", "2024-01-31 15:45:17", 1, "12"},
    {"20240131_154518_1_AAAA.wav", "2024-01-31 15:45:18", 1, ""},
    {"20240131_154519_1_xYHDs2TFug.wav", "2024-01-31 15:45:19", 1, "\xC5\x81\xC3\xB3\x64\xC5\xBA"},
    {"20240131_154520_1_.wav", "2024-01-31 15:45:20", 1, ""},
};

// Entries whose extension is not one of the audio files read.
const std::vector<std::string> kNotRecordings = {
    "20240131_154502_1_MTIz.json", "20240131_154502_1_MTIz_L.json", "20240131_154502_1_MTIz.wav.bak",
    "20240131_154502_1_MTIz",      "20240131_154502_1_MTIz.wav ",   "wav",
};

// A folder is listed in no fixed order, so tests find records by full path instead of by index. A
// repeated path would keep its first record only, which is why the tests also check the count.
std::map<std::string, S_RECORD> ByFileName(const std::vector<S_RECORD>& records)
{
    std::map<std::string, S_RECORD> byName;
    for (const S_RECORD& record : records)
        byName.emplace(record.fileName, record);
    return byName;
}

TEST(ReadRecordingsTest, NamesFollowTheScheme)
{
    TempDir folder;
    for (const NameCase& c : kNameCases)
        WriteFile(folder.file(c.name), "RIFF");
    for (const std::string& name : kNotRecordings)
        WriteFile(folder.file(name), "RIFF");

    std::vector<S_RECORD> records;
    LogCapture log;
    ReadRecordings(folder.path(), records);

    // Odd names are normal input: they give empty fields, not log messages.
    EXPECT_TRUE(log.messages().empty());
    // Equal counts show that the names in kNotRecordings were left out, since the loop below finds
    // each expected one.
    ASSERT_EQ(records.size(), kNameCases.size());
    const std::map<std::string, S_RECORD> byName = ByFileName(records);
    for (const NameCase& c : kNameCases) {
        const auto found = byName.find(folder.path() + "/" + c.name);
        // Must be an assertion that ends the test, because the iterator is dereferenced next.
        ASSERT_NE(found, byName.end()) << c.name;
        const S_RECORD& record = found->second;
        EXPECT_EQ(record.timestamp, c.timestamp) << c.name;
        EXPECT_EQ(record.direction, c.direction) << c.name;
        EXPECT_EQ(record.number, c.number) << c.name;
        // The four bytes of "RIFF"; the scan accepts the file without a complete audio header.
        EXPECT_EQ(record.size, 4) << c.name;
        EXPECT_EQ(record.contactName, "") << c.name;
        EXPECT_FALSE(record.hasMonoTranscription || record.hasStereoTranscription) << c.name;
    }
}

TEST(ReadRecordingsTest, FolderNamedLikeARecordingIsListed)
{
    TempDir folder;
    std::filesystem::create_directory(folder.file("20240131_154502_1_MTIz.wav"));
    std::filesystem::create_directory(folder.file("other"));
    // A valid name one level down, to show that the scan does not descend into subfolders.
    WriteFile(folder.file("other/20240131_154502_0_MTIz.wav"), "RIFF");

    std::vector<S_RECORD> records;
    ReadRecordings(folder.path(), records);

    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].fileName, folder.path() + "/20240131_154502_1_MTIz.wav");
    EXPECT_EQ(records[0].number, "123");
    // The entry is chosen by its name alone, and a folder is given size 0 instead of what the file
    // system reports for it.
    EXPECT_EQ(records[0].size, 0);
}

TEST(ReadRecordingsTest, SizeOfThreeGibibytesIsKeptWhole)
{
    TempDir folder;
    const std::string path = folder.file("20240131_154502_1_MTIz.wav");
    WriteFile(path, "");
    // 3221225472 bytes, above the signed 32-bit maximum of 2147483647, so a size that passed
    // through a 32-bit integer would come out wrong.
    const int64_t size = 3LL << 30;
    ASSERT_EQ(::truncate(path.c_str(), size), 0);  // sparse: takes no disk space

    std::vector<S_RECORD> records;
    ReadRecordings(folder.path(), records);

    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].size, size);
}

TEST(ReadRecordingsTest, FolderWithOrWithoutSeparatorGivesFullPathsAndAppends)
{
    TempDir folder;
    WriteFile(folder.file("20240131_154502_1_MTIz.ogg"), "OggS");
    // A record already in the list shows that scans append and do not clear.
    std::vector<S_RECORD> records(1);
    records[0].fileName = "kept";

    ReadRecordings(folder.path(), records);
    // The trailing separator must not be doubled in the path, or the two scans would name one file
    // in two ways.
    ReadRecordings(folder.path() + "/", records);

    // The kept record plus one from each scan: the same file found twice is listed twice.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].fileName, "kept");
    EXPECT_EQ(records[1].fileName, folder.path() + "/20240131_154502_1_MTIz.ogg");
    EXPECT_EQ(records[2].fileName, records[1].fileName);
}

TEST(ReadRecordingsTest, MissingUnreadableOrEmptyFolderGivesNothingAndSaysNothing)
{
    TempDir folder;
    std::filesystem::create_directory(folder.file("empty"));
    std::filesystem::create_directory(folder.file("locked"));
    WriteFile(folder.file("locked/20240131_154502_1_MTIz.wav"), "RIFF");
    ASSERT_EQ(::chmod(folder.file("locked").c_str(), 0), 0);
    // Mode 0 does not stop root, who would find the recording inside. The locked folder is
    // therefore scanned only when it really cannot be read.
    const bool lockedIsReadable = ::access(folder.file("locked").c_str(), R_OK) == 0;  // root reads anyway

    std::vector<S_RECORD> records;
    LogCapture log;
    ReadRecordings(folder.file("missing"), records);
    ReadRecordings(folder.file("empty"), records);
    if (!lockedIsReadable)
        ReadRecordings(folder.file("locked"), records);

    EXPECT_TRUE(records.empty());
    // Callers learn of neither a missing nor an unreadable folder from this log; both look like an
    // empty one.
    EXPECT_TRUE(log.messages().empty());
}

TEST(ReadRecordingsTest, ContactLookupNamesTheRecordAndSearchFormsAreUpperCase)
{
    TempDir folder;
    WriteFile(folder.file("20240131_154502_1_MTIz.wav"), "RIFF");                 // 123
    WriteFile(folder.file("20240131_154503_1_c2lwOmFiY0BwYng.wav"), "RIFF");      // sip:abc@pbx
    // Counts the lookups: two recordings must cause two calls, one for each number.
    std::vector<std::string> asked;
    const ContactLookup lookup = [&](const std::string& number) -> std::optional<std::string> {
        asked.push_back(number);
        if (number == "123")
            return "Łukasz Żółć straße";
        return std::nullopt;
    };

    std::vector<S_RECORD> records;
    ReadRecordings(folder.path(), records, lookup);

    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(asked.size(), 2u);
    const std::map<std::string, S_RECORD> byName = ByFileName(records);
    const S_RECORD& known = byName.at(folder.file("20240131_154502_1_MTIz.wav"));
    EXPECT_EQ(known.contactName, "Łukasz Żółć straße");
    // Upper case must handle whole UTF-8 text: "Ł" and "ó" are two bytes each, and "ß" grows into
    // "SS", so the result can have more letters than the name.
    EXPECT_EQ(known.contactNameUpper, "ŁUKASZ ŻÓŁĆ STRASSE");
    EXPECT_EQ(known.numberUpper, "123");
    const S_RECORD& unknown = byName.at(folder.file("20240131_154503_1_c2lwOmFiY0BwYng.wav"));
    EXPECT_EQ(unknown.number, "sip:abc@pbx");
    EXPECT_EQ(unknown.numberUpper, "SIP:ABC@PBX");
    // A lookup without an answer leaves both name fields empty; the number is not put in their
    // place.
    EXPECT_EQ(unknown.contactName, "");
    EXPECT_EQ(unknown.contactNameUpper, "");
}

TEST(ReadRecordingsTest, RecordsCarryTheirTranscriptionState)
{
    TempDir folder;
    // The capital letters, one of them outside ASCII, show that the text kept for searching is
    // lower case.
    const std::string segments = R"({"transcription":[{"offsets":{"from":0,"to":900},"text":" Hallo ÄRGER"}]})";
    WriteFile(folder.file("20240131_154502_1_MTIz.wav"), "RIFF");
    WriteFile(folder.file("20240131_154502_1_MTIz_MONO.json"), segments);
    WriteFile(folder.file("20240131_154503_1_MTIz.ogg"), "OggS");
    WriteFile(folder.file("20240131_154503_1_MTIz_L.json"), segments);
    WriteFile(folder.file("20240131_154503_1_MTIz_R.json"), segments);

    std::vector<S_RECORD> records;
    ReadRecordings(folder.path(), records);

    const std::map<std::string, S_RECORD> byName = ByFileName(records);
    ASSERT_EQ(byName.size(), 2u);
    const S_RECORD& mono = byName.at(folder.file("20240131_154502_1_MTIz.wav"));
    EXPECT_TRUE(mono.hasMonoTranscription);
    // A MONO transcription counts as the local side. The first of the two spaces is put before the
    // segment, the second is the segment's own.
    EXPECT_EQ(mono.localText(), "  hallo ärger");
    const S_RECORD& stereo = byName.at(folder.file("20240131_154503_1_MTIz.ogg"));
    EXPECT_TRUE(stereo.hasStereoTranscription);
    // The R file supplies the remote side, L the local one.
    EXPECT_EQ(stereo.remoteText(), "  hallo ärger");
}

TEST(ReadRecordingsTest, NotesAndKeptTranscriptsBesideRecordingsAreNoRecordings)
{
    TempDir folder;
    const std::string segments = R"({"transcription":[{"offsets":{"from":0,"to":900},"text":" fixed"}]})";
    WriteFile(folder.file("20240131_154502_1_MTIz.wav"), "RIFF");
    WriteFile(folder.file("20240131_154502_1_MTIz_L.json"), segments);
    WriteFile(folder.file("20240131_154502_1_MTIz_R.json"), segments);
    // An original kept beside either channel marks the transcript as corrected. Like the other
    // JSON files here, it must not turn into a record or replace the R file itself.
    WriteFile(folder.file("20240131_154502_1_MTIz_R.original.json"), segments);
    WriteFile(folder.file("20240131_154502_1_MTIz_L.corrected.json"), segments);
    WriteFile(folder.file("20240131_154502_1_MTIz_notes.json"), R"({"note": "Rückruf", "tags": ["billing", "Été"]})");
    WriteFile(folder.file("20240131_154503_1_MTIz.ogg"), "OggS");
    // Damaged notes must leave the recording in the list and report the trouble in the record.
    WriteFile(folder.file("20240131_154503_1_MTIz_notes.json"), "{ damaged");

    std::vector<S_RECORD> records;
    ReadRecordings(folder.path(), records);

    const std::map<std::string, S_RECORD> byName = ByFileName(records);
    ASSERT_EQ(byName.size(), 2u);
    const S_RECORD& noted = byName.at(folder.file("20240131_154502_1_MTIz.wav"));
    EXPECT_TRUE(noted.hasStereoTranscription);
    EXPECT_TRUE(noted.transcriptCorrected);
    EXPECT_EQ(noted.note, "Rückruf");
    EXPECT_EQ(noted.tags, (std::vector<std::string>{"billing", "Été"}));
    // Each tag stands between line breaks, so a search for a whole tag with its breaks finds
    // "BILLING" but not a tag that merely contains it.
    EXPECT_EQ(noted.tagsUpper, "\nBILLING\nÉTÉ\n");
    EXPECT_TRUE(noted.notesProblem.empty());
    const S_RECORD& damaged = byName.at(folder.file("20240131_154503_1_MTIz.ogg"));
    EXPECT_FALSE(damaged.transcriptCorrected);
    EXPECT_TRUE(damaged.tags.empty());
    // Only part of the message is checked, so the rest of its wording can change freely.
    EXPECT_NE(damaged.notesProblem.find("not JSON"), std::string::npos);
}

// The listing tells what stands beside each recording; what it finds must
// be what asking the file system for each file finds.
TEST(ReadRecordingsTest, ListingFindsTheFilesBesideEachRecordingAsTheFileSystemDoes)
{
    TempDir folder;
    namespace fs = std::filesystem;
    // Two different texts, so that a file assigned to the wrong side or recording shows in the
    // comparison.
    const std::string segments = R"({"transcription":[{"offsets":{"from":0,"to":900},"text":" Eins"}]})";
    const std::string other = R"({"transcription":[{"offsets":{"from":0,"to":900},"text":" Zwei"}]})";
    const auto file = [&](const std::string& name, const std::string& content = "x") {
        WriteFile(folder.file(name), content);
    };
    // A name that begins with another recording's name.
    file("20240131_154502_1_MTIz.wav");
    // These files belong to the shorter name only. A lookup by prefix alone would also give it the
    // MONO file and the note of the "_x" recording below.
    file("20240131_154502_1_MTIz_L.json", segments);
    file("20240131_154502_1_MTIz_R.json", segments);
    file("20240131_154502_1_MTIz_L.original.json", segments);
    file("20240131_154502_1_MTIz_x.wav");
    file("20240131_154502_1_MTIz_x_MONO.json", other);
    file("20240131_154502_1_MTIz_x_notes.json", R"({"note": "nur x"})");
    // A WAVE and an Ogg file of one name share their files.
    file("20240131_154503_1_MTIz.wav");
    // Two records result from this pair, and both must carry the same transcription, note and
    // corrected mark.
    file("20240131_154503_1_MTIz.ogg");
    file("20240131_154503_1_MTIz_MONO.json", other);
    file("20240131_154503_1_MTIz_MONO.original.json", other);
    file("20240131_154503_1_MTIz_notes.json", R"({"note": "beide", "tags": ["a"]})");
    // A folder, a FIFO and a dangling link under transcription and notes names.
    file("20240131_154504_1_MTIz.wav");
    fs::create_directory(folder.file("20240131_154504_1_MTIz_MONO.json"));
    file("20240131_154504_1_MTIz_L.json", segments);
    // Opening a FIFO for reading normally waits for a writer, so a scan that opened it like a file
    // would hang here.
    ASSERT_EQ(::mkfifo(folder.file("20240131_154504_1_MTIz_R.json").c_str(), 0600), 0);
    // The link has no target, so its name appears in the listing although no file can be opened
    // through it.
    fs::create_symlink(folder.file("gone"), folder.file("20240131_154504_1_MTIz_notes.json"));
    // Links to files count as the files.
    file("20240131_154505_1_MTIz.wav");
    // The targets have names that fit no recording, so they can be reached only through the links.
    file("elsewhere_L.json", segments);
    file("elsewhere_R.json", other);
    fs::create_symlink(folder.file("elsewhere_L.json"), folder.file("20240131_154505_1_MTIz_L.json"));
    fs::create_symlink(folder.file("elsewhere_R.json"), folder.file("20240131_154505_1_MTIz_R.json"));
    // The content is the default "x", which is no transcription: the presence of an original is
    // enough to mark the correction.
    file("20240131_154505_1_MTIz_R.original.json");
    // A folder under an original's name is no original.
    file("20240131_154506_1_MTIz.wav");
    file("20240131_154506_1_MTIz_MONO.json", segments);
    fs::create_directory(folder.file("20240131_154506_1_MTIz_MONO.original.json"));
    file("20240131_154506_1_MTIz_notes.json", "{ damaged");

    std::vector<S_RECORD> records;
    ReadRecordings(folder.path(), records, {}, 1);
    // Seven audio files: two share the first name's beginning, two share one name, and three stand
    // alone. No JSON file, link, folder or FIFO adds to them.
    ASSERT_EQ(records.size(), 7u);
    for (const S_RECORD& listed : records) {
        // Starts from the path alone, so everything compared below comes from the two loading
        // functions and not from the listing.
        S_RECORD asked;
        asked.fileName = listed.fileName;
        LoadTranscriptionState(asked);
        LoadNotesState(asked);
        const std::string& where = listed.fileName;
        EXPECT_EQ(listed.hasMonoTranscription, asked.hasMonoTranscription) << where;
        EXPECT_EQ(listed.hasStereoTranscription, asked.hasStereoTranscription) << where;
        EXPECT_EQ(listed.localText(), asked.localText()) << where;
        EXPECT_EQ(listed.remoteText(), asked.remoteText()) << where;
        EXPECT_EQ(listed.localFile, asked.localFile) << where;
        EXPECT_EQ(listed.remoteFile, asked.remoteFile) << where;
        EXPECT_EQ(listed.transcriptCorrected, asked.transcriptCorrected) << where;
        EXPECT_EQ(listed.transcribedSide, asked.transcribedSide) << where;
        EXPECT_EQ(listed.note, asked.note) << where;
        EXPECT_EQ(listed.tags, asked.tags) << where;
        EXPECT_EQ(listed.notesUpper, asked.notesUpper) << where;
        EXPECT_EQ(listed.notesProblem, asked.notesProblem) << where;
    }
    const std::map<std::string, S_RECORD> byName = ByFileName(records);
    // Agreement alone would also hold if both ways were wrong, so the decisive cases are checked
    // against fixed values too.
    EXPECT_TRUE(byName.at(folder.file("20240131_154502_1_MTIz.wav")).transcriptCorrected);
    EXPECT_EQ(byName.at(folder.file("20240131_154502_1_MTIz.wav")).note, "");
    EXPECT_EQ(byName.at(folder.file("20240131_154502_1_MTIz_x.wav")).note, "nur x");
    EXPECT_FALSE(byName.at(folder.file("20240131_154502_1_MTIz_x.wav")).transcriptCorrected);
    EXPECT_EQ(byName.at(folder.file("20240131_154503_1_MTIz.ogg")).note, "beide");
    EXPECT_TRUE(byName.at(folder.file("20240131_154503_1_MTIz.ogg")).transcriptCorrected);
    // The folder does not count as MONO and the FIFO does not count as R, and an L file alone
    // makes no stereo transcription.
    EXPECT_FALSE(byName.at(folder.file("20240131_154504_1_MTIz.wav")).hasStereoTranscription);
    // The dangling link is reported as a problem and not treated as a recording without notes.
    EXPECT_FALSE(byName.at(folder.file("20240131_154504_1_MTIz.wav")).notesProblem.empty());
    EXPECT_TRUE(byName.at(folder.file("20240131_154505_1_MTIz.wav")).hasStereoTranscription);
    EXPECT_TRUE(byName.at(folder.file("20240131_154505_1_MTIz.wav")).transcriptCorrected);
    // The folder under the original's name and the damaged notes must not disturb the good MONO
    // transcription.
    EXPECT_TRUE(byName.at(folder.file("20240131_154506_1_MTIz.wav")).hasMonoTranscription);
    EXPECT_FALSE(byName.at(folder.file("20240131_154506_1_MTIz.wav")).transcriptCorrected);
}

} // namespace
