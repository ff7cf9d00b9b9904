/*
 * Checks which files ReadRecordings() lists from a folder on disk and how it fills each record.
 * The tests build a small tree in a TempDir, scan it, and look at the order, folder, number,
 * direction and times of the records. They cover descending into subfolders, with its limits on
 * links, hidden and excluded folders and depth, as well as metadata files beside a recording and
 * names without a time. LogCapture shows which metadata was refused, and why.
 */
#include "core/catalogue/Catalogue.h"

#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Subfolders have to be asked for: with default options the scan stays in the top folder, as the
// first test shows at its end.
ScanOptions TreeOptions()
{
    ScanOptions options;
    options.includeSubfolders = true;
    return options;
}

// Keys look like "calls/x.wav", or just "x.wav" for the top folder. The map keeps the first of two
// records with the same key, so tests must also check the size of the vector to notice a recording
// listed twice.
std::map<std::string, S_RECORD> ByFolderAndName(const std::vector<S_RECORD>& records)
{
    std::map<std::string, S_RECORD> byName;
    for (const S_RECORD& record : records) {
        // Without a slash rfind() gives npos, and npos + 1 wraps to 0, so the whole name is kept.
        const std::string name = record.fileName.substr(record.fileName.rfind('/') + 1);
        byName.emplace(record.folder.empty() ? name : record.folder + "/" + name, record);
    }
    return byName;
}

void MakeFolders(const TempDir& root, const std::string& relative)
{
    std::filesystem::create_directories(root.file(relative));
}

// Offers several names for the same caller, of which contact_name is the one the test expects. The
// two times agree: 1681502221545 ms is 19:57:01.545 UTC, which is 21:57:01.545 at +02:00.
const char* kBcrMetadata = R"({
    "timestamp_unix_ms": 1681502221545,
    "timestamp": "2023-04-14T21:57:01.545+02:00",
    "direction": "in",
    "sim_slot": 1,
    "call_log_name": "Jane D.",
    "calls": [
        {
            "phone_number": "+11234567890",
            "phone_number_formatted": "+1 123-456-7890",
            "caller_name": "JANE DOE",
            "contact_name": "Jane Doe"
        }
    ],
    "output": { "format": { "type": "OGG/Opus" } }
})";

} // namespace

TEST(RecordingTreeTest, FreePbxMonitorTreeListsEveryDay)
{
    TempDir root;
    MakeFolders(root, "2024/03/05");
    MakeFolders(root, "2024/03/06");
    WriteFile(root.file("2024/03/05/out-5551234-101-20240305-143000-1709649000.12.wav"), "RIFF");
    WriteFile(root.file("2024/03/05/in-5550000-5557777-20240305-150000-1709650800.13.WAV"), "RIFF");
    WriteFile(root.file("2024/03/06/q-500-5559999-20240306-090000-1709715600.14.gsm"), "RIFF");
    WriteFile(root.file("2024/03/06/notes.txt"), "not a call");

    std::vector<S_RECORD> records;
    ReadRecordings(root.path(), records, {}, TreeOptions());

    ASSERT_EQ(records.size(), 3u);
    // Folders and files in name order, as a flat folder lists.
    EXPECT_EQ(records[0].folder, "2024/03/05");
    // "in-..." sorts before "out-...", so the call of 15:00 comes ahead of the one of 14:30: the
    // order follows file names, not call times.
    EXPECT_EQ(records[0].number, "5557777");
    EXPECT_EQ(records[0].direction, kDirectionIncoming);
    EXPECT_EQ(records[1].number, "5551234");
    EXPECT_EQ(records[1].direction, kDirectionOutgoing);
    EXPECT_EQ(records[1].fileName, root.path() + "/2024/03/05/out-5551234-101-20240305-143000-1709649000.12.wav");
    EXPECT_EQ(records[2].folder, "2024/03/06");
    EXPECT_EQ(records[2].timestamp, "2024-03-06 09:00:00");
    EXPECT_EQ(records[2].folderUpper, "2024/03/06");

    // Without subfolders only the top is listed.
    std::vector<S_RECORD> flat;
    ScanOptions options;
    // The top holds nothing but the folder "2024", so a scan that does not descend finds no
    // recording.
    ReadRecordings(root.path(), flat, {}, options);
    EXPECT_TRUE(flat.empty());
}

TEST(RecordingTreeTest, LinksToFoldersHiddenAndExcludedFoldersAreNotEntered)
{
    TempDir root;
    MakeFolders(root, "calls");
    MakeFolders(root, ".stversions");
    MakeFolders(root, "tmp");
    WriteFile(root.file("calls/20240131_154502_1_MTIz.wav"), "RIFF");
    WriteFile(root.file(".stversions/20240131_154502_1_MTIz.wav"), "RIFF");
    // The name ends in .wav, so it would be listed if the folder were entered; only the exclusion
    // below keeps it out.
    WriteFile(root.file("tmp/tmp_1_1_L.wav"), "RIFF");
    // A loop: the folder holds a link to its own parent.
    ASSERT_EQ(::symlink("..", root.file("calls/loop").c_str()), 0);
    ASSERT_EQ(::symlink(root.path().c_str(), root.file("calls/again").c_str()), 0);
    // A link to a recording is a recording.
    ASSERT_EQ(::symlink("20240131_154502_1_MTIz.wav", root.file("calls/20240131_154503_0_MTIz.wav").c_str()), 0);

    ScanOptions options = TreeOptions();
    // An excluded folder is given by its full path, not relative to the scanned root.
    options.excludedFolders = { root.file("tmp") };
    std::vector<S_RECORD> records;
    ReadRecordings(root.path(), records, {}, options);

    const std::map<std::string, S_RECORD> byName = ByFolderAndName(records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(byName.count("calls/20240131_154502_1_MTIz.wav"), 1u);
    ASSERT_EQ(byName.count("calls/20240131_154503_0_MTIz.wav"), 1u);
    // Four bytes is the length of "RIFF", the content of the link's target. The link itself would
    // measure 26, the length of the name it points to.
    EXPECT_EQ(byName.at("calls/20240131_154503_0_MTIz.wav").size, 4);
}

// Nine nested folders hold one recording each. The root does not count as a level, so level8 is
// still read and level9 is not.
TEST(RecordingTreeTest, EightLevelsDeepAtMost)
{
    TempDir root;
    std::string relative;
    for (int level = 1; level <= 9; ++level) {
        relative += "level" + std::to_string(level) + "/";
        MakeFolders(root, relative);
        WriteFile(root.file(relative + "20240131_15450" + std::to_string(level) + "_1_MTIz.wav"), "RIFF");
    }
    std::vector<S_RECORD> records;
    ReadRecordings(root.path(), records, {}, TreeOptions());
    ASSERT_EQ(records.size(), 8u);
    // The file names begin with a digit and sort before "level...", so in name order the deepest
    // recording comes last.
    EXPECT_EQ(records.back().folder.substr(records.back().folder.rfind('/') + 1), "level8");
}

// The folder's own name would read as an incoming call and the file inside as an outgoing one. The
// direction therefore tells which of the two was listed.
TEST(RecordingTreeTest, FolderNamedLikeARecordingIsEnteredInATree)
{
    TempDir root;
    MakeFolders(root, "20240131_154502_1_MTIz.wav");
    WriteFile(root.file("20240131_154502_1_MTIz.wav/20240131_154502_0_MTIz.ogg"), "OggS");
    std::vector<S_RECORD> records;
    ReadRecordings(root.path(), records, {}, TreeOptions());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].direction, kDirectionOutgoing);
}

// Name and metadata disagree on purpose: the name says "out", +1123 and "Jan", the metadata "in",
// +11234567890 and "Jane Doe". Each field checked below shows which source was used.
TEST(RecordingTreeTest, RecorderMetadataWinsOverTheName)
{
    TempDir root;
    // The name is cut; the metadata has the whole number and name.
    const std::string base = "20230414_215701.545+0200_out_+1123_Jan";
    WriteFile(root.file(base + ".oga"), "OggS");
    WriteFile(root.file(base + ".json"), kBcrMetadata);

    // Knows a different number only, so the name given by the recorder has to stand.
    const auto lookup = [](const std::string& number) -> std::optional<std::string> {
        if (number == "+19999999999")
            return "Someone else";
        return std::nullopt;
    };
    std::vector<S_RECORD> records;
    LogCapture log;
    ReadRecordings(root.path(), records, lookup, TreeOptions());

    ASSERT_EQ(records.size(), 1u); // the metadata file is no recording
    const S_RECORD& record = records[0];
    EXPECT_EQ(record.number, "+11234567890");
    EXPECT_EQ(record.contactName, "Jane Doe");
    EXPECT_EQ(record.direction, kDirectionIncoming);
    EXPECT_EQ(record.timestamp, "2023-04-14 21:57:01");
    EXPECT_TRUE(record.hasUtcOffset);
    EXPECT_EQ(record.utcOffsetMinutes, 120);
    EXPECT_FALSE(record.hasMonoTranscription || record.hasStereoTranscription);
    EXPECT_TRUE(log.messages().empty());

    // A contact of ours for the number wins over the recorder's name.
    records.clear();
    ReadRecordings(root.path(), records,
        [](const std::string& number) -> std::optional<std::string> {
            // Matches the whole number from the metadata. Had the lookup been asked with the
            // shortened +1123 of the file name, it would find nobody.
            return number == "+11234567890" ? std::optional<std::string>("Jane (work)") : std::nullopt;
        },
        TreeOptions());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].contactName, "Jane (work)");
}

// Two ways for a .json file to be of no use: cut off in the middle, or valid JSON that belongs to
// some other program. Both recordings must still be listed with what their names tell.
TEST(RecordingTreeTest, DamagedMetadataIsLoggedAndTheNameIsUsed)
{
    TempDir root;
    const std::string base = "20230414_215701.545+0200_out_+11234567890_Jane_Doe";
    WriteFile(root.file(base + ".oga"), "OggS");
    WriteFile(root.file(base + ".json"), R"({"timestamp_unix_ms": 1, "calls": [)");
    const std::string other = "20230415_101010.000+0200_in_+15550000";
    WriteFile(root.file(other + ".m4a"), "....");
    WriteFile(root.file(other + ".json"), R"({"some": "other program's file"})");

    std::vector<S_RECORD> records;
    LogCapture log;
    ReadRecordings(root.path(), records, {}, TreeOptions());

    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].number, "+11234567890");
    // The underscore shows the source: this is the text of the file name, taken as it stands.
    EXPECT_EQ(records[0].contactName, "Jane_Doe");
    EXPECT_EQ(records[0].direction, kDirectionOutgoing);
    EXPECT_EQ(records[1].number, "+15550000");
    EXPECT_TRUE(log.containsText(base + ".json not used: not JSON"));
    EXPECT_TRUE(log.containsText(other + ".json not used: it is not a recorder's metadata"));
}

TEST(RecordingTreeTest, NameWithoutATimeShowsTheFilesTime)
{
    TempDir root;
    WriteFile(root.file("holiday voicemail.mp3"), "ID3");
    WriteFile(root.file("20240131_154502_1_MTIz.wav"), "RIFF");
    // Thirty hours back keeps the file's time clearly apart from the moment of the test, so the
    // time of the scan cannot pass for it.
    const std::filesystem::file_time_type when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(30);
    std::filesystem::last_write_time(root.file("holiday voicemail.mp3"), when);

    std::vector<S_RECORD> records;
    ReadRecordings(root.path(), records, {}, ScanOptions());

    ASSERT_EQ(records.size(), 2u);
    // "2024..." sorts before "holiday...", which puts the file without a time second.
    const S_RECORD& unnamed = records[1];
    EXPECT_TRUE(unnamed.timestamp.empty());
    EXPECT_TRUE(unnamed.timeFromFile);
    EXPECT_EQ(unnamed.localTime, LocalClockTimeOf(unnamed.modifiedNs));
    // Keeps the comparison above from passing with two empty strings.
    EXPECT_EQ(unnamed.localTime.size(), 19u);
    EXPECT_FALSE(records[0].timeFromFile);
    EXPECT_TRUE(records[0].localTime.empty()); // sorted by its timestamp as before
}
