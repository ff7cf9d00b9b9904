// The catalogue cache against real SQLite files in temporary folders: what
// a listing reads, counted by the parser, and what it gives, compared with a
// listing without any cache.
#include "core/catalogue/CatalogueCache.h"
#include "core/catalogue/Catalogue.h"
#include "core/transcript/TranscriptionFile.h"

#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "TmpfsMount.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Builds a transcription with count segments, each 650 long and starting 700 after the one before:
// Segments("Neu", 2) covers 0 to 650 and 700 to 1350. Every text starts with a space, which is why
// the expected search texts further down have two spaces before each segment. A count of 0 gives
// an empty but valid list.
std::string Segments(const std::string& word, int count)
{
    std::string json = "{\"transcription\":[";
    for (int i = 0; i < count; ++i) {
        json += i == 0 ? "" : ",";
        json += "{\"offsets\":{\"from\":" + std::to_string(i * 700) + ",\"to\":" + std::to_string(i * 700 + 650)
            + "},\"text\":\" " + word + " Nummer " + std::to_string(i) + "\"}";
    }
    return json + "]}";
}

// Valid JSON whose items are partly unusable: an offset that is a string, one sound segment, and a
// bare number in place of an object.
const std::string kDamagedItems
    = R"({"transcription":[{"offsets":{"from":"x","to":1},"text":" a"},{"offsets":{"from":5,"to":9},"text":" Übrig"},7]})";
const std::string kWithComment = "// made by hand\n" + Segments("Kommentar", 2);
// Not file content but a mark: WriteEveryState makes a directory under the name of the
// transcription file when it meets this.
const std::string kFolder = "<folder>";

// Every transcription state a recording can be in, by channel.
const std::vector<std::map<std::string, std::string>> kStates = {
    {},
    { { "MONO", Segments("Mono", 3) } },
    { { "L", Segments("Links", 4) }, { "R", Segments("RECHTS", 2) } },
    { { "L", Segments("Nur links", 2) } },
    { { "R", Segments("Nur rechts", 2) } },
    { { "MONO", "{\"transcription\": [" }, { "L", Segments("Links", 1) }, { "R", Segments("Rechts", 1) } },
    { { "MONO", Segments("Vorrang", 1) }, { "L", Segments("Links", 1) }, { "R", Segments("Rechts", 1) } },
    { { "MONO", kDamagedItems } },
    { { "L", kDamagedItems }, { "R", "[1, 2]" } },
    { { "L", Segments("Links", 2) }, { "R", "{\"result\":{}}" } },
    { { "L", "" }, { "R", Segments("Rechts", 1) } },
    { { "MONO", "{\"transcription\":[]}" } },
    { { "MONO", kFolder }, { "L", Segments("ΣΟΦΙΑΣ", 2) }, { "R", Segments("Łódź", 2) } },
    { { "MONO", kWithComment } },
    { { "L", std::string("{\"transcription\":[{\"text\":\" roh\x01\xff\"}]}") }, { "R", Segments("Rechts", 1) } },
};

// Files made an hour ago: the cache keeps only files that have settled.
void Backdate(const std::string& path, int seconds = 3600)
{
    // Moves only the modification time; the content and size stay as they are.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

void WriteOld(const std::string& path, const std::string& content)
{
    WriteFile(path, content);
    Backdate(path);
}

// The zero-padded number makes the names unique and lets them sort in the order of i: Base(1) is
// 20240131_000001_1_MTIz01. Tests that pick a record by its index rely on that order.
std::string Base(int i)
{
    char base[64];
    std::snprintf(base, sizeof(base), "20240131_%06d_%d_MTIz%02d", i, i % 2, i % 100);
    return base;
}

// Goes through kStates in turn, so 15 recordings cover each state once and fewer cover only the
// first ones. Every third recording is an Ogg file. The folder ends up with recordCount + 1
// recordings, because Base(1) gets a second one; this needs a recordCount of at least 2 for the
// pair to exist.
void WriteEveryState(const TempDir& folder, int recordCount)
{
    for (int i = 0; i < recordCount; ++i) {
        WriteFile(folder.file(Base(i) + (i % 3 == 0 ? ".ogg" : ".wav")), std::string(i, 'x'));
        for (const auto& [channel, content] : kStates[i % kStates.size()]) {
            const std::string path = folder.file(Base(i) + "_" + channel + ".json");
            if (content == kFolder)
                fs::create_directory(path);
            else
                WriteOld(path, content);
        }
    }
    // A WAVE and an Ogg recording sharing their transcription files.
    WriteFile(folder.file(Base(1) + ".ogg"), "ogg");
}

// Compares what a user of a record can see: flags, search texts, joined texts and the local
// segments one by one. The size assertions come before the indexing they protect. A failed
// assertion leaves only this function, and the calling test goes on.
void ExpectSameRecords(const std::vector<S_RECORD>& actual, const std::vector<S_RECORD>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        const std::string& where = expected[i].fileName;
        EXPECT_EQ(actual[i].fileName, expected[i].fileName);
        EXPECT_EQ(actual[i].hasMonoTranscription, expected[i].hasMonoTranscription) << where;
        EXPECT_EQ(actual[i].hasStereoTranscription, expected[i].hasStereoTranscription) << where;
        EXPECT_EQ(actual[i].localText(), expected[i].localText()) << where;
        EXPECT_EQ(actual[i].remoteText(), expected[i].remoteText()) << where;
        EXPECT_EQ(actual[i].localTranscription.joinedText(), expected[i].localTranscription.joinedText()) << where;
        EXPECT_EQ(actual[i].remoteTranscription.joinedText(), expected[i].remoteTranscription.joinedText()) << where;
        const auto local = actual[i].localTranscription.segments();
        const auto expectedLocal = expected[i].localTranscription.segments();
        ASSERT_EQ(local.size(), expectedLocal.size()) << where;
        for (size_t s = 0; s < local.size(); ++s) {
            EXPECT_EQ(local[s].from, expectedLocal[s].from) << where;
            EXPECT_EQ(local[s].to, expectedLocal[s].to) << where;
            EXPECT_EQ(local[s].text, expectedLocal[s].text) << where;
        }
        EXPECT_EQ(actual[i].remoteTranscription.size(), expected[i].remoteTranscription.size()) << where;
    }
}

// A running total for the whole process, so callers take the difference around the work they
// measure. Anything else parsed in between would be counted too.
uint64_t FilesParsed()
{
    return GetTranscriptionParseCounts().files;
}

// The log lines of a listing but its closing line, in order.
std::vector<std::string> Sorted(std::vector<std::string> lines)
{
    // The closing line names how many files were read, so it differs between a cold and a warm
    // listing and has to go before the two are compared. The sort is needed because several
    // threads can log in any order.
    lines.erase(std::remove_if(
                    lines.begin(), lines.end(), [](const std::string& line) { return line.rfind("Listed ", 0) == 0; }),
        lines.end());
    std::sort(lines.begin(), lines.end());
    return lines;
}

// What one listing gave, together with what it cost in parsed files and what it logged.
struct Listing {
    std::vector<S_RECORD> records;
    uint64_t filesParsed = 0;
    std::vector<std::string> log;
};

// Lists a folder through the cache and measures it. The capture and the first count are in place
// before the read starts, and the log is copied before the flush. The flush matters to the
// callers: it puts pending rows into the database, so a second cache or a direct SQLite query
// finds them right after this returns.
Listing List(const std::string& folder, CatalogueCache& cache, unsigned threads = 0)
{
    Listing listing;
    LogCapture log;
    const uint64_t before = FilesParsed();
    ReadRecordings(folder, listing.records, {}, cache, threads);
    listing.filesParsed = FilesParsed() - before;
    listing.log = log.messages();
    cache.flush();
    return listing;
}

// The reference the cached results are held against: one thread, and every transcription file
// parsed from disk.
std::vector<S_RECORD> ListWithoutCache(const std::string& folder)
{
    std::vector<S_RECORD> records;
    ReadRecordings(folder, records, {}, 1);
    return records;
}

// Gives each test its own recordings folder and application folder, with the database path in the
// latter. No database exists until a test opens a cache. Tests simulate a restart by letting one
// CatalogueCache go and opening another on the same path.
class CatalogueCacheTest : public ::testing::Test {
protected:
    // A folder of every transcription state, listed once through the
    // database; what a scan without the cache gives of it.
    std::vector<S_RECORD> CachedFolder(int recordCount)
    {
        // The reference is read before the cache exists, so it can't be influenced by it. The
        // cache is closed on return, and the test then opens the database as a new start would.
        WriteEveryState(recordings, recordCount);
        std::vector<S_RECORD> expected = ListWithoutCache(recordings.path());
        CatalogueCache cache(database);
        List(recordings.path(), cache);
        return expected;
    }

    TempDir recordings { "vellowin-recordings" };
    TempDir application { "vellowin-app" };
    // Initialised from application, so it has to stay declared after it.
    const std::string database = application.file("catalogue.sqlite");
};

// The first listing parses and stores, the second must give equal records without parsing
// anything. Damaged files are part of the folder, so the cache has to remember failures as well as
// texts.
TEST_F(CatalogueCacheTest, ColdStartFillsTheCacheAndWarmStartReadsNothingWithTheSameResults)
{
    // Four full rounds of the 15 states and the first three again: 63 recordings, and 64 records
    // with the shared Ogg one.
    const int recordCount = static_cast<int>(kStates.size()) * 4 + 3;
    WriteEveryState(recordings, recordCount);
    const std::vector<S_RECORD> expected = ListWithoutCache(recordings.path());

    // Declared outside the block, so the records outlive the cache that is closed at its end.
    Listing cold;
    {
        CatalogueCache cache(database);
        ASSERT_TRUE(cache.persistent());
        cold = List(recordings.path(), cache);
    }
    EXPECT_TRUE(fs::is_regular_file(database));
    EXPECT_GT(cold.filesParsed, 0u);
    ExpectSameRecords(cold.records, expected);
    ASSERT_FALSE(cold.log.empty());
    const std::string& coldLine = cold.log.back();
    EXPECT_EQ(coldLine.rfind("Listed " + std::to_string(expected.size()) + " recordings (", 0), 0u) << coldLine;
    EXPECT_NE(coldLine.find(" transcription files read"), std::string::npos) << coldLine;
    // The words about the cache appear only when something was taken from it.
    EXPECT_EQ(coldLine.find("from the cache"), std::string::npos) << coldLine;

    // Each round opens the database anew, so neither can profit from what the other kept in
    // memory.
    for (const unsigned threads : { 1u, 4u }) {
        CatalogueCache cache(database);
        const Listing warm = List(recordings.path(), cache, threads);
        EXPECT_EQ(warm.filesParsed, 0u) << threads;
        ExpectSameRecords(warm.records, expected);
        // Damaged files say again what is wrong with them.
        EXPECT_EQ(Sorted(warm.log), Sorted(cold.log)) << threads;
        ASSERT_FALSE(warm.log.empty());
        const std::string& line = warm.log.back();
        EXPECT_NE(line.find(": 0 transcription files read, the rest from the cache"), std::string::npos) << line;
        // Counts recordings with a transcription of either kind, which is the number the closing
        // line has to show in brackets.
        const size_t transcribed = static_cast<size_t>(std::count_if(expected.begin(), expected.end(),
            [](const S_RECORD& r) { return r.hasMonoTranscription || r.hasStereoTranscription; }));
        EXPECT_NE(line.find("(" + std::to_string(transcribed) + " transcribed) in "), std::string::npos) << line;
    }
}

// Like List, but asks for the records first and the texts afterwards. It doesn't flush and keeps
// no log; the caller still has to call FillLaterTexts or list again to get the texts.
Listing ListTextsLater(const std::string& folder, CatalogueCache& cache)
{
    Listing listing;
    const uint64_t before = FilesParsed();
    ScanOptions options;
    options.cache = &cache;
    options.textsLater = true;
    ReadRecordings(folder, listing.records, {}, options);
    listing.filesParsed = FilesParsed() - before;
    return listing;
}

// Follows the two steps of a quick start. After the first, flags and file versions are right while
// the texts may be missing; after the second, the records equal those of a full listing. Neither
// step may parse a file, since the texts come from the database.
TEST_F(CatalogueCacheTest, WarmStartListsWithoutTheTextsAndTheyFollowWithTheSameResults)
{
    const std::vector<S_RECORD> expected = CachedFolder(static_cast<int>(kStates.size()) * 2 + 3);
    CatalogueCache cache(database);
    Listing warm = ListTextsLater(recordings.path(), cache);
    EXPECT_EQ(warm.filesParsed, 0u);
    ASSERT_EQ(warm.records.size(), expected.size());
    size_t later = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const S_RECORD& record = warm.records[i];
        EXPECT_EQ(record.hasMonoTranscription, expected[i].hasMonoTranscription) << record.fileName;
        EXPECT_EQ(record.hasStereoTranscription, expected[i].hasStereoTranscription) << record.fileName;
        EXPECT_EQ(record.localFile, expected[i].localFile) << record.fileName;
        // Nonzero marks a record whose texts are still to come, and such a record must not show
        // half of them.
        if (record.textsLater != 0) {
            ++later;
            EXPECT_TRUE(record.localText().empty() && record.remoteText().empty()) << record.fileName;
        }
    }
    // Without this the test would also pass if no text had been put off at all.
    EXPECT_GT(later, 0u);
    EXPECT_TRUE(cache.hasLaterTexts());

    const uint64_t before = FilesParsed();
    FillLaterTexts(warm.records, cache);
    EXPECT_FALSE(cache.hasLaterTexts());
    EXPECT_EQ(FilesParsed() - before, 0u);
    ExpectSameRecords(warm.records, expected);
    for (const S_RECORD& record : warm.records)
        EXPECT_EQ(record.textsLater, 0) << record.fileName;
}

// A text from the database belongs to one version of its file. When the listed version differs
// from the stored one, FillLaterTexts must go to the file itself instead of using the row.
TEST_F(CatalogueCacheTest, TextsThatNoLongerMatchTheListedVersionAreLoadedAgain)
{
    const std::vector<S_RECORD> expected = CachedFolder(static_cast<int>(kStates.size()) + 3);
    // As if the database's rows had been written for other versions of the
    // files meanwhile: one record, then every one (loaded again on several threads).
    for (const bool everyOne : { false, true }) {
        CatalogueCache cache(database);
        Listing warm = ListTextsLater(recordings.path(), cache);
        size_t changed = 0;
        for (S_RECORD& record : warm.records) {
            // The first pass changes one record only, the second each record whose local texts are
            // still to come.
            if ((record.textsLater & kLocalTextsLater) != 0 && (everyOne || changed == 0)) {
                // One nanosecond is enough to make the listed version differ from the row, while
                // the file on disk stays untouched.
                record.localFile.modifiedNs += 1;
                ++changed;
            }
        }
        // The second pass needs more than one changed record, otherwise it would repeat the first.
        ASSERT_GT(changed, everyOne ? 1u : 0u);
        FillLaterTexts(warm.records, cache);
        ExpectSameRecords(warm.records, expected);
        for (size_t i = 0; i < expected.size(); ++i) {
            // Loading again also puts the true file version back into the record, undoing the
            // nanosecond added above.
            EXPECT_EQ(warm.records[i].localFile, expected[i].localFile) << expected[i].fileName;
            EXPECT_EQ(warm.records[i].textsLater, 0) << expected[i].fileName;
        }
    }
}

// Covers a refresh that comes between the two steps: records without their texts are handed to
// keep(), and the next listing has to complete them from the database rather than pass on empty
// texts.
TEST_F(CatalogueCacheTest, RefreshBeforeTheTextsAreTakenStillGivesThem)
{
    const std::vector<S_RECORD> expected = CachedFolder(static_cast<int>(kStates.size()) + 3);
    CatalogueCache cache(database);
    Listing warm = ListTextsLater(recordings.path(), cache);
    cache.keep(warm.records);
    const Listing refresh = List(recordings.path(), cache);
    EXPECT_EQ(refresh.filesParsed, 0u);
    // The refresh has settled the outstanding texts, so no later fill is due.
    EXPECT_FALSE(cache.hasLaterTexts());
    ExpectSameRecords(refresh.records, expected);
}

// The records given to keep() serve the next listing from memory, so a refresh is cheap even when
// the empty path leaves the cache without a database.
TEST_F(CatalogueCacheTest, RefreshTakesTheRecordsOverEvenWithoutADatabase)
{
    WriteEveryState(recordings, 30);
    const std::vector<S_RECORD> expected = ListWithoutCache(recordings.path());
    for (const std::string& path : { database, std::string() }) {
        CatalogueCache cache(path);
        Listing first = List(recordings.path(), cache);
        // A new call arrives meanwhile.
        WriteFile(recordings.file("20250101_120000_1_MTIz.wav"), "new");
        // Backdated like the others, so the new transcription counts as settled and can be stored.
        WriteOld(recordings.file("20250101_120000_1_MTIz_MONO.json"), Segments("Neu", 2));
        cache.keep(first.records);
        const Listing refresh = List(recordings.path(), cache);
        // Without a database the damaged files are read again.
        if (path.empty())
            EXPECT_LT(refresh.filesParsed, first.filesParsed / 2);
        else
            EXPECT_EQ(refresh.filesParsed, 1u);
        ASSERT_EQ(refresh.records.size(), expected.size() + 1);
        // The new recording has the latest date in its name and comes last; without it the list
        // must equal the one from before.
        std::vector<S_RECORD> old(refresh.records.begin(), refresh.records.end() - 1);
        ExpectSameRecords(old, expected);
        EXPECT_TRUE(refresh.records.back().hasMonoTranscription);
        // Takes the new call away again, so the second pass starts from the same folder as the
        // first.
        fs::remove(recordings.file("20250101_120000_1_MTIz.wav"));
        fs::remove(recordings.file("20250101_120000_1_MTIz_MONO.json"));
    }
}

// Changes one transcription file in three ways and expects just that file to be parsed again,
// while its partner still comes from the cache. The changes build on each other: each starts from
// the file the one before it left.
TEST_F(CatalogueCacheTest, FileChangedBehindTheCachesBackIsReadAgain)
{
    const std::string recording = recordings.file("20240131_154502_1_MTIz.wav");
    const std::string left = recordings.file("20240131_154502_1_MTIz_L.json");
    const std::string right = recordings.file("20240131_154502_1_MTIz_R.json");
    WriteFile(recording, "wave");
    WriteOld(left, Segments("Alpha", 2));
    WriteOld(right, Segments("Beta", 2));
    {
        CatalogueCache cache(database);
        List(recordings.path(), cache);
    }

    struct Change {
        const char* name;
        std::function<void()> make;
        std::string expectedLocal;
    };
    const std::vector<Change> changes = {
        { "same size, new time",
            [&] {
                // Gamma has as many letters as Alpha, so the size stays equal and the time, one
                // second later, is what tells the versions apart.
                const auto time = fs::last_write_time(left);
                WriteFile(left, Segments("Gamma", 2));
                fs::last_write_time(left, time + std::chrono::seconds(1));
            },
            "  gamma nummer 0  gamma nummer 1" },
        { "same time, new size",
            [&] {
                // The exclamation mark adds one byte to each of the two segments, and the old time
                // is put back, so here the size gives the change away.
                const auto time = fs::last_write_time(left);
                WriteFile(left, Segments("Delta!", 2));
                fs::last_write_time(left, time);
            },
            "  delta! nummer 0  delta! nummer 1" },
        { "replaced by a rename",
            [&] {
                // The time is set before the rename, so the new file already carries the old time
                // when it takes the place of the other.
                const auto time = fs::last_write_time(left);
                WriteFile(left + ".new", Segments("Omega", 2));
                fs::last_write_time(left + ".new", time);
                fs::rename(left + ".new", left);
            },
            "  omega nummer 0  omega nummer 1" },
    };
    for (const Change& change : changes) {
        change.make();
        // A new cache per change has only the database to go by, with nothing left in memory from
        // the round before.
        CatalogueCache cache(database);
        const Listing listing = List(recordings.path(), cache);
        EXPECT_EQ(listing.filesParsed, 1u) << change.name;
        ASSERT_EQ(listing.records.size(), 1u);
        EXPECT_EQ(listing.records[0].localText(), change.expectedLocal) << change.name;
        EXPECT_EQ(listing.records[0].remoteText(), "  beta nummer 0  beta nummer 1") << change.name;
        // Opened while the first is still open: the flush in List has already stored the new
        // version, so nothing needs parsing.
        CatalogueCache again(database);
        EXPECT_EQ(List(recordings.path(), again).filesParsed, 0u) << change.name;
    }
}

// Whatever is wrong with the database, opening it must log the reason, start an empty one and
// still give full results. The cache opened afterwards shows that the new database works and was
// filled.
TEST_F(CatalogueCacheTest, DamagedTruncatedOrOlderCacheIsMadeAnew)
{
    WriteEveryState(recordings, 20);
    const std::vector<S_RECORD> expected = ListWithoutCache(recordings.path());
    // Makes a sound, filled database from scratch, so that there is something to cut in half.
    const auto fill = [&] {
        fs::remove(database);
        CatalogueCache cache(database);
        List(recordings.path(), cache);
    };
    struct Damage {
        const char* name;
        std::function<void()> make;
        const char* logged;
    };
    const std::vector<Damage> damages = {
        { "garbage", [&] { WriteFile(database, std::string(70000, 'x')); }, "is damaged: it is made anew" },
        { "truncated",
            [&] {
                fill();
                fs::resize_file(database, fs::file_size(database) / 2);
            },
            "is damaged: it is made anew" },
        { "older layout",
            [&] {
                // A database SQLite can open without trouble, but with another table and a layout
                // version of 0, so it is the layout check that has to reject it.
                fs::remove(database);
                sqlite3* db = nullptr;
                ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
                ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE files (path TEXT, data BLOB); PRAGMA user_version = 0",
                              nullptr, nullptr, nullptr),
                    SQLITE_OK);
                sqlite3_close(db);
            },
            "has an older layout: it is made anew" },
    };
    for (const Damage& damage : damages) {
        damage.make();
        // Set up before the cache, because the message can come as early as the constructor.
        LogCapture log;
        CatalogueCache cache(database);
        const Listing listing = List(recordings.path(), cache);
        EXPECT_TRUE(log.containsText(damage.logged)) << damage.name;
        EXPECT_GT(listing.filesParsed, 0u) << damage.name;
        ExpectSameRecords(listing.records, expected);
        CatalogueCache again(database);
        EXPECT_TRUE(again.persistent()) << damage.name;
        const Listing warm = List(recordings.path(), again);
        EXPECT_EQ(warm.filesParsed, 0u) << damage.name;
        ExpectSameRecords(warm.records, expected);
    }
}

// The cache is an aid, not a condition: when its folder can't be written, persistent() is false,
// no database appears and the list is read from the files.
TEST_F(CatalogueCacheTest, ReadOnlyApplicationFolderWritesNoCacheAndTheListStillWorks)
{
    TmpfsMount mount(application.path(), "size=1m");
    // Mounting needs rights an ordinary test run may not have, so the test is skipped then instead
    // of failing.
    if (!mount.ok())
        GTEST_SKIP() << "needs root for a read-only mount";
    // Done before the cache is opened, so it meets the read-only folder from the start.
    ASSERT_TRUE(mount.makeReadOnly());
    WriteEveryState(recordings, 20);
    const std::vector<S_RECORD> expected = ListWithoutCache(recordings.path());
    LogCapture log;
    CatalogueCache cache(database);
    EXPECT_FALSE(cache.persistent());
    const Listing listing = List(recordings.path(), cache);
    ExpectSameRecords(listing.records, expected);
    EXPECT_FALSE(fs::exists(database));
    EXPECT_TRUE(log.containsText("the list is read without it"));
}

// The cache belongs to the application folder, not to the recordings: a second application has to
// parse the files itself, and doing so leaves the first one's cache warm.
TEST_F(CatalogueCacheTest, TwoApplicationFoldersOnOneRecordingsFolderKeepTheirOwnCache)
{
    WriteEveryState(recordings, 15);
    TempDir other("vellowin-app");
    const std::string otherDatabase = other.file("catalogue.sqlite");
    {
        CatalogueCache cache(database);
        EXPECT_GT(List(recordings.path(), cache).filesParsed, 0u);
    }
    EXPECT_FALSE(fs::exists(otherDatabase));
    CatalogueCache second(otherDatabase);
    EXPECT_GT(List(recordings.path(), second).filesParsed, 0u);
    CatalogueCache first(database);
    EXPECT_EQ(List(recordings.path(), first).filesParsed, 0u);
}

// Nothing is backdated here, so the transcription counts as just written. A file that may still
// change could keep its size and time while its content differs, so it is parsed in every run
// until it has settled.
TEST_F(CatalogueCacheTest, RecentlyChangedFilesAreNotKept)
{
    WriteFile(recordings.file("20240131_154502_1_MTIz.wav"), "wave");
    WriteFile(recordings.file("20240131_154502_1_MTIz_MONO.json"), Segments("Frisch", 1));
    {
        CatalogueCache cache(database);
        EXPECT_EQ(List(recordings.path(), cache).filesParsed, 1u);
    }
    CatalogueCache cache(database);
    EXPECT_EQ(List(recordings.path(), cache).filesParsed, 1u);
}

// Looks into the database over a connection of its own, past the cache. Rows still waiting to be
// written don't show, so it is called after List, which flushes. A failed query gives -1, which no
// real count can equal.
int RowCount(const std::string& database)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK)
        return -1;
    sqlite3_stmt* count = nullptr;
    int rows = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM transcription_files", -1, &count, nullptr) == SQLITE_OK
        && sqlite3_step(count) == SQLITE_ROW)
        rows = sqlite3_column_int(count, 0);
    // Finalizing is harmless when the statement was never prepared, as SQLite accepts a null
    // pointer here.
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
}

// A refresh takes the transcripts over from the records of the listing
// before: what changed meanwhile is read again, what left is forgotten, and
// the files a WAVE and an Ogg recording of one name share stay as long as
// one of them does.
TEST_F(CatalogueCacheTest, RefreshReadsWhatChangedAndForgetsWhatLeft)
{
    // The pair shares one transcription file, the changing call has two and the leaving call one:
    // four records and four rows.
    const std::string shared = Base(1);
    WriteFile(recordings.file(shared + ".wav"), "wave");
    WriteFile(recordings.file(shared + ".ogg"), "ogg");
    WriteOld(recordings.file(shared + "_MONO.json"), Segments("Geteilt", 2));
    const std::string changing = Base(2);
    WriteFile(recordings.file(changing + ".wav"), "wave");
    WriteOld(recordings.file(changing + "_L.json"), Segments("Alt", 2));
    WriteOld(recordings.file(changing + "_R.json"), Segments("Rechts", 2));
    const std::string leaving = Base(3);
    WriteFile(recordings.file(leaving + ".wav"), "wave");
    WriteOld(recordings.file(leaving + "_MONO.json"), Segments("Weg", 1));

    CatalogueCache cache(database);
    Listing listing = List(recordings.path(), cache);
    ASSERT_EQ(listing.records.size(), 4u);
    EXPECT_EQ(RowCount(database), 4);

    // Same size, another time; one of the pair and a whole call leave.
    const std::string left = recordings.file(changing + "_L.json");
    WriteFile(left, Segments("Neu", 2));
    // Half an hour old instead of an hour: a different time from before, yet still old enough to
    // be stored.
    Backdate(left, 1800);
    fs::remove(recordings.file(shared + ".wav"));
    fs::remove(recordings.file(leaving + ".wav"));
    fs::remove(recordings.file(leaving + "_MONO.json"));
    cache.keep(listing.records);
    // keep() takes the records out of the vector, so the variable is free for the next listing.
    EXPECT_TRUE(listing.records.empty());
    listing = List(recordings.path(), cache);
    EXPECT_EQ(listing.filesParsed, 1u);
    ExpectSameRecords(listing.records, ListWithoutCache(recordings.path()));
    // Index 1 is the changed call, since only the Ogg recording of the shared pair still comes
    // before it.
    EXPECT_EQ(listing.records[1].localText(), "  neu nummer 0  neu nummer 1");
    // The shared row stays because the Ogg recording still uses it, the two rows of the changed
    // call stay as well, and only the row of the call that left is gone.
    EXPECT_EQ(RowCount(database), 3);

    // Nothing changed: nothing is read, and a new start reads nothing either.
    cache.keep(listing.records);
    listing = List(recordings.path(), cache);
    EXPECT_EQ(listing.filesParsed, 0u);
    ExpectSameRecords(listing.records, ListWithoutCache(recordings.path()));
    // Reads from the database alone, which shows that the refreshed version was stored and not
    // just held in memory.
    CatalogueCache next(database);
    EXPECT_EQ(List(recordings.path(), next).filesParsed, 0u);
}

// Rows of files that no longer exist must go with the next listing, or the database would grow
// with each deleted call.
TEST_F(CatalogueCacheTest, RecordingsGoneLeaveTheCache)
{
    WriteEveryState(recordings, 15);
    {
        CatalogueCache cache(database);
        List(recordings.path(), cache);
    }
    // One of the states is a directory with content rules of its own, so entries are removed
    // whatever kind they are.
    for (const auto& entry : fs::directory_iterator(recordings.path()))
        fs::remove_all(entry.path());
    {
        CatalogueCache cache(database);
        EXPECT_TRUE(List(recordings.path(), cache).records.empty());
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM transcription_files", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    // Asked of the database directly, because an empty listing alone would not show whether rows
    // were left behind.
    EXPECT_EQ(sqlite3_column_int(count, 0), 0);
    sqlite3_finalize(count);
    sqlite3_close(db);
}

} // namespace

// Besides the transcripts the database holds, per folder, a time up to which it was followed, and
// a list of automatic transcriptions with their outcome. Both have to survive closing and opening
// the cache.
TEST_F(CatalogueCacheTest, WhatTheApplicationRemembersOfTheFolderLastsFromRunToRun)
{
    WriteEveryState(recordings, 4);
    {
        CatalogueCache cache(database);
        // A folder never set gives an empty optional, which stays distinct from any stored time.
        EXPECT_FALSE(cache.followedUntil(recordings.path()));
        EXPECT_TRUE(cache.automaticTranscriptions().empty());
        List(recordings.path(), cache);
        // These calls come after the flush in List, and closing the cache at the end of the block
        // has to save them. The value needs all of its 64 bits: passed through a double it would
        // lose its last digits.
        cache.setFollowedUntil(recordings.path(), 1700000000123456789);
        cache.setFollowedUntil(application.path(), 5);
        cache.setAutomaticTranscription("/calls/a.wav", false);
        cache.setAutomaticTranscription("/calls/b.wav", false);
        cache.setAutomaticTranscription("/calls/c.wav", false);
        // Setting a path again replaces its entry. With c forgotten, four writes leave two
        // entries: a not failed, b failed.
        cache.setAutomaticTranscription("/calls/b.wav", true);
        cache.forgetAutomaticTranscription("/calls/c.wav");
    }
    // A warm start still reads no transcription file, and finds what was
    // remembered, in the order it was last written.
    CatalogueCache cache(database);
    EXPECT_EQ(List(recordings.path(), cache).filesParsed, 0u);
    EXPECT_EQ(cache.followedUntil(recordings.path()), std::optional<int64_t>(1700000000123456789));
    EXPECT_EQ(cache.followedUntil(application.path()), std::optional<int64_t>(5));
    const std::vector<CatalogueCache::AutomaticTranscription> automatic = cache.automaticTranscriptions();
    ASSERT_EQ(automatic.size(), 2u);
    EXPECT_EQ(automatic[0].path, "/calls/a.wav");
    EXPECT_FALSE(automatic[0].failed);
    EXPECT_EQ(automatic[1].path, "/calls/b.wav");
    EXPECT_TRUE(automatic[1].failed);
}

// The two folder tables can be missing from a database whose layout is otherwise current. They are
// then added in place, without a message and without dropping the stored transcripts.
TEST_F(CatalogueCacheTest, CacheOfThisLayoutWithoutTheFolderTablesKeepsItsFilesAndGainsThem)
{
    WriteEveryState(recordings, 4);
    {
        CatalogueCache cache(database);
        List(recordings.path(), cache);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    // Drops only these tables and leaves the layout version alone, so the database doesn't count
    // as an older one.
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE followed_folders; DROP TABLE automatic_transcriptions", nullptr, nullptr,
                  nullptr),
        SQLITE_OK);
    sqlite3_close(db);

    LogCapture log;
    CatalogueCache cache(database);
    EXPECT_TRUE(cache.persistent());
    EXPECT_EQ(List(recordings.path(), cache).filesParsed, 0u);
    EXPECT_FALSE(log.containsText("Catalogue cache"));
    // The new table starts empty, so the folder is unknown until it is set again.
    EXPECT_FALSE(cache.followedUntil(recordings.path()));
    cache.setFollowedUntil(recordings.path(), 42);
    cache.flush();
    EXPECT_EQ(cache.followedUntil(recordings.path()), std::optional<int64_t>(42));
}

// What was remembered goes with the database it was stored in: after damage the cache is usable
// again but empty, and with an empty path the setters have no lasting effect.
TEST_F(CatalogueCacheTest, DamagedOrUnusableCacheRemembersNothing)
{
    {
        CatalogueCache cache(database);
        cache.setFollowedUntil(recordings.path(), 42);
        cache.setAutomaticTranscription("/calls/a.wav", true);
    }
    WriteFile(database, std::string(70000, 'x'));
    // SQLite may keep recent changes in this side file; left in place, it could bring old content
    // back beside the overwritten database. Removing it is no error when it isn't there.
    fs::remove(database + "-wal");
    {
        CatalogueCache cache(database);
        EXPECT_TRUE(cache.persistent());
        EXPECT_FALSE(cache.followedUntil(recordings.path()));
        EXPECT_TRUE(cache.automaticTranscriptions().empty());
    }
    // Without a database nothing is kept, and nothing fails.
    CatalogueCache none("");
    none.setFollowedUntil(recordings.path(), 42);
    none.setAutomaticTranscription("/calls/a.wav", true);
    // With nothing to write to, a flush still has to return normally.
    none.flush();
    EXPECT_FALSE(none.followedUntil(recordings.path()));
    EXPECT_TRUE(none.automaticTranscriptions().empty());
}
