/*
 * Runs RecordingsFolderWatch on temporary folders and checks what it reports: recordings added or
 * removed, and changed transcriptions, notes and metadata. The watch hands its changes to a
 * receiver from Reports, which collects them under a lock while the test waits for them to appear.
 * Files made before start() count as known and are not reported as added; files made afterwards
 * are. The parameterised tests run once with file notifications and once with checks at an
 * interval, and expect the same outcome from both.
 */
#include "core/catalogue/RecordingsFolderWatch.h"

#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "core/platform/FileSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The most a wait may take before the test fails. It is longer than the 10 s quiet time that
// start() uses by default.
constexpr auto kReportWait = 15s;

// Puts the number, padded to four digits, after the hour 15: Name(1) is
// "20240131_150001_1_MTIz.wav", a call at 15:00:01. Numbers whose last two digits exceed 59 give
// no real time, which is fine where only paths are compared. The padding makes the names sort in
// the order of their numbers.
std::string Name(int second)
{
    char name[64];
    std::snprintf(name, sizeof name, "20240131_15%04d_1_MTIz.wav", second);
    return name;
}

// Every report of a watch, kept for the test's thread.
class Reports {
public:
    // The returned function keeps a pointer to this object, so the Reports must outlive the watch
    // that calls it.
    RecordingsFolderWatch::Report receiver()
    {
        return [this](RecordingsFolderChanges changes) {
            const std::lock_guard guard(lock);
            all.push_back(std::move(changes));
        };
    }

    // Joins the additions of the reports in the order they arrived. The result is a copy made
    // under the lock, so a test can look through it while further reports come in.
    std::vector<S_RECORD> added() const
    {
        const std::lock_guard guard(lock);
        std::vector<S_RECORD> records;
        for (const RecordingsFolderChanges& changes : all)
            records.insert(records.end(), changes.added.begin(), changes.added.end());
        return records;
    }

    // Must not take the lock itself: added() does, and a std::mutex cannot be locked twice by the
    // same thread.
    std::vector<std::string> addedPaths() const
    {
        std::vector<std::string> paths;
        for (const S_RECORD& record : added())
            paths.push_back(record.fileName);
        return paths;
    }

    // The member pointer selects which list of RecordingsFolderChanges to join, for example
    // &RecordingsFolderChanges::removed. It suits the lists of strings; the records in added need
    // the function above.
    template <class Member> std::vector<std::string> listed(Member member) const
    {
        const std::lock_guard guard(lock);
        std::vector<std::string> items;
        for (const RecordingsFolderChanges& changes : all)
            items.insert(items.end(), (changes.*member).begin(), (changes.*member).end());
        return items;
    }

    // Counts recordings and not reports, since one report can carry many. More than count also
    // ends the wait, so tests compare the exact list afterwards.
    bool waitForAdded(size_t count) const
    {
        return WaitUntil([&] { return added().size() >= count; }, kReportWait);
    }

    bool waitFor(std::vector<std::string> RecordingsFolderChanges::*member, const std::string& item) const
    {
        return WaitUntil(
            [&] {
                const std::vector<std::string> items = listed(member);
                return std::find(items.begin(), items.end(), item) != items.end();
            },
            kReportWait);
    }

private:
    mutable std::mutex lock;
    std::vector<RecordingsFolderChanges> all;
};

// A watch on a temporary recordings folder, with the quiet time and the
// check interval of a test.
class RecordingsFolderWatchTest : public ::testing::TestWithParam<bool> {
protected:
    TempDir folder;
    Reports reports;
    LogCapture log;
    // Declared last and therefore destroyed first, while the reports it calls into and the folder
    // it follows still exist.
    std::unique_ptr<RecordingsFolderWatch> watch;

    bool polling() const { return GetParam(); }
    std::string at(const std::string& name) const { return folder.file(name); }

    // Waits until the watch is ready, so that changes made by the test afterwards count as new.
    // Files a test needs as already known must be written before this call.
    void start(std::chrono::milliseconds quietTime = 10s)
    {
        RecordingsFolderWatch::Options options;
        options.quietTime = quietTime;
        options.pollInterval = 300ms;
        options.forcePolling = polling();
        options.scan.includeSubfolders = true;
        watch = std::make_unique<RecordingsFolderWatch>(folder.path(), reports.receiver(), options);
        ASSERT_TRUE(WaitUntil([&] { return watch->ready(); }, kReportWait));
        // Without this, a watch that had fallen back to checking would pass the notification runs
        // unnoticed.
        EXPECT_EQ(watch->polling(), polling());
    }
};

TEST_P(RecordingsFolderWatchTest, RecordingWrittenInPiecesIsReportedOnceWhenComplete)
{
    start();
    const std::string path = at(Name(1));
    const std::string piece(4000, 'a');
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        // Four pieces of 4000 bytes make the 16000 expected below. The pause of 1 s spans several
        // checks of 300 ms, so the file is seen growing, yet it stays well under the quiet time of
        // 10 s.
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
            std::this_thread::sleep_for(1s);
            EXPECT_TRUE(reports.added().empty()) << "reported while being written";
        }
        ::close(fd);
    }
    ASSERT_TRUE(reports.waitForAdded(1));
    // A while longer: no second report of the same recording.
    std::this_thread::sleep_for(polling() ? 1s : 300ms);
    const std::vector<S_RECORD> added = reports.added();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].fileName, path);
    EXPECT_EQ(added[0].size, 16000);
    EXPECT_EQ(added[0].timestamp, "2024-01-31 15:00:01");
    EXPECT_EQ(added[0].number, "123");
}

TEST_P(RecordingsFolderWatchTest, WriterThatNeverClosesCountsAsDoneAfterTheQuietTime)
{
    start(1s);
    const std::string path = at(Name(2));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    // The file is still open here, so only the quiet time of 1 s can have completed it.
    ASSERT_TRUE(reports.waitForAdded(1));
    ::close(fd);
    EXPECT_EQ(reports.added().at(0).size, 3);
}

TEST_P(RecordingsFolderWatchTest, DeletedAndRenamedRecordingsLeave)
{
    // Both files exist before the watch starts, so neither may appear among the additions.
    WriteFile(at(Name(3)), "old");
    WriteFile(at(Name(4)), "gone");
    start(1s);
    std::filesystem::rename(at(Name(3)), at(Name(5)));
    std::filesystem::remove(at(Name(4)));
    EXPECT_TRUE(reports.waitFor(&RecordingsFolderChanges::removed, at(Name(3))));
    EXPECT_TRUE(reports.waitFor(&RecordingsFolderChanges::removed, at(Name(4))));
    ASSERT_TRUE(reports.waitForAdded(1));
    // A rename is told as a removal of the old path and an addition of the new one. The exact list
    // also shows that the two earlier files were not reported as new.
    EXPECT_EQ(reports.addedPaths(), std::vector<std::string> { at(Name(5)) });
}

TEST_P(RecordingsFolderWatchTest, SubfolderCreatedAfterStartIsFollowed)
{
    start(1s);
    // Creates two levels in one go, so the watch has to pick up "01" inside a folder that is
    // itself new.
    std::filesystem::create_directories(at("2024/01"));
    std::this_thread::sleep_for(200ms);
    WriteFile(at("2024/01/" + Name(6)), "x");
    ASSERT_TRUE(reports.waitForAdded(1));
    EXPECT_EQ(reports.addedPaths(), std::vector<std::string> { at("2024/01/" + Name(6)) });
    std::filesystem::remove_all(at("2024"));
    // The removal may be told through the file or through its folder; either one is enough.
    const auto gone = [&] {
        const std::vector<std::string> removed = reports.listed(&RecordingsFolderChanges::removed);
        const std::vector<std::string> folders = reports.listed(&RecordingsFolderChanges::removedFolders);
        return !removed.empty() || !folders.empty();
    };
    EXPECT_TRUE(WaitUntil(gone, kReportWait));
}

TEST_P(RecordingsFolderWatchTest, TranscriptionWrittenByAnotherProgramIsReported)
{
    WriteFile(at(Name(7)), "call");
    start();
    WriteFile(at("20240131_150007_1_MTIz_MONO.json"), "{}");
    // The report names the stem the recording and its transcription share, without "_MONO.json"
    // and without an audio extension.
    EXPECT_TRUE(reports.waitFor(&RecordingsFolderChanges::transcriptionsChanged, at("20240131_150007_1_MTIz")));
}

TEST_P(RecordingsFolderWatchTest, NotesAndMetadataWrittenOrRemovedByAnotherProgramAreReported)
{
    WriteFile(at(Name(11)), "call");
    WriteFile(at(Name(12)), "call");
    start();
    const std::string notesOf = at("20240131_150011_1_MTIz");
    const std::string metadataOf = at("20240131_150012_1_MTIz");
    // Notes are written aside and renamed into place.
    WriteFile(at("notes.tmp"), R"({"note":"call back"})");
    // The stem depends on the reading of the name. As notes, "x_notes.json" belongs to "x"; as
    // metadata, where only ".json" is cut off, it belongs to "x_notes". One file therefore leads
    // to an entry in both lists.
    std::filesystem::rename(at("notes.tmp"), notesOf + "_notes.json");
    WriteFile(metadataOf + ".json", R"({"timestamp_unix_ms":0})");
    EXPECT_TRUE(reports.waitFor(&RecordingsFolderChanges::notesChanged, notesOf));
    EXPECT_TRUE(reports.waitFor(&RecordingsFolderChanges::metadataChanged, metadataOf));
    // "x_notes.json" may also be the metadata of "x_notes.wav".
    EXPECT_TRUE(reports.waitFor(&RecordingsFolderChanges::metadataChanged, notesOf + "_notes"));
    EXPECT_TRUE(reports.listed(&RecordingsFolderChanges::transcriptionsChanged).empty());
    // The recordings themselves were there before the start, and a new file beside them must not
    // make them count as added.
    EXPECT_TRUE(reports.addedPaths().empty());

    std::filesystem::remove(metadataOf + ".json");
    std::filesystem::remove(notesOf + "_notes.json");
    // Reports pile up and are not cleared, so the entry from writing a file is still there.
    // Together with the one from its removal, the stem is counted twice.
    const auto count = [&](std::vector<std::string> RecordingsFolderChanges::*member, const std::string& stem) {
        const std::vector<std::string> items = reports.listed(member);
        return std::count(items.begin(), items.end(), stem);
    };
    EXPECT_TRUE(WaitUntil([&] { return count(&RecordingsFolderChanges::metadataChanged, metadataOf) == 2; }, kReportWait));
    EXPECT_TRUE(WaitUntil([&] { return count(&RecordingsFolderChanges::notesChanged, notesOf) == 2; }, kReportWait));
}

TEST_P(RecordingsFolderWatchTest, SeenUntilPassesWhatWasReportedButNotAFileStillBeingWritten)
{
    start(2s);
    const int64_t started = FileClockNowNs();
    WriteFile(at(Name(13)), "complete");
    ASSERT_TRUE(reports.waitForAdded(1));
    const int64_t changed = GetFileStatus(at(Name(13)))->changedNs;
    // Once reported, the file is no longer new to whoever took the report.
    EXPECT_TRUE(WaitUntil([&] { return watch->seenUntil() > changed; }, kReportWait));

    // A writer that has not closed its file: until it is reported, what
    // arrives from the time it began stays new.
    const int fd = ::open(at(Name(14)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "part", 4), 4);
    const int64_t began = GetFileStatus(at(Name(14)))->changedNs;
    // Long enough for about three checks when polling, but shorter than the quiet time of 2 s, so
    // the open file is still waiting to be reported.
    std::this_thread::sleep_for(polling() ? 1000ms : 300ms);
    // The mark is held between two bounds: not beyond the start of the unfinished file, which
    // would pass it over, and not back before the watch began.
    EXPECT_LE(watch->seenUntil(), began);
    EXPECT_GE(watch->seenUntil(), started);
    ::close(fd);
    ASSERT_TRUE(reports.waitForAdded(2));
    EXPECT_TRUE(WaitUntil([&] { return watch->seenUntil() > GetFileStatus(at(Name(14)))->changedNs; }, kReportWait));
}

TEST_P(RecordingsFolderWatchTest, OtherFilesAreNotRecordings)
{
    start(1s);
    WriteFile(at("notes.txt"), "x");
    WriteFile(at("20240131_150008_1_MTIz.json"), "{}"); // metadata beside a recording
    WriteFile(at("20240131_150008_1_MTIz.wav.part"), "x"); // a download still going on
    // The one real recording is written last. Once it has been reported, the watch has had its
    // chance to report the others too.
    WriteFile(at(Name(9)), "marker");
    ASSERT_TRUE(reports.waitForAdded(1));
    // When polling, the extra time exceeds the quiet time of 1 s, so a file that merely took
    // longer would still show up.
    std::this_thread::sleep_for(polling() ? 1500ms : 300ms);
    EXPECT_EQ(reports.addedPaths(), std::vector<std::string> { at(Name(9)) });
}

TEST_P(RecordingsFolderWatchTest, BurstOfNewRecordingsArrivesOnceEachInOrder)
{
    start(1s);
    constexpr int kCount = 1000;
    std::vector<std::string> written;
    for (int i = 0; i < kCount; ++i) {
        written.push_back(at(Name(100 + i)));
        WriteFile(written.back(), "burst");
    }
    ASSERT_TRUE(reports.waitForAdded(kCount));
    std::vector<std::string> paths = reports.addedPaths();
    if (polling()) // a check finds them all at once, in no particular order
        std::sort(paths.begin(), paths.end());
    // Compares whole lists, so a recording that is missing, reported twice or, with notifications,
    // out of order fails the test.
    EXPECT_EQ(paths, written);
}

TEST_P(RecordingsFolderWatchTest, LogSaysOnceHowTheFolderIsFollowed)
{
    start();
    WriteFile(at(Name(10)), "x");
    ASSERT_TRUE(reports.waitForAdded(1));
    // The 0.3 s is the poll interval of 300 ms set in start(), and "asked for" gives the forced
    // setting as the reason.
    const std::string checking = "Checking the recordings folder " + folder.path() + " every 0.3 s for changes: asked for";
    if (polling()) {
        EXPECT_EQ(log.count(checking), 1u);
    } else {
        EXPECT_EQ(log.count("Following the recordings folder " + folder.path() + " and its subfolders"), 1u);
        EXPECT_FALSE(log.containsText("Checking the recordings folder"));
    }
}

// Notifications are not ruled out here, yet the watch begins by checking because there is no
// folder to follow. Once the folder appears it changes over by itself, and a recording written
// after that must still be reported.
TEST(RecordingsFolderWatchMissing, FolderMadeAfterStartIsWatchedOnceItIsThere)
{
    TempDir parent;
    const std::string folder = parent.file("recordings");
    Reports reports;
    LogCapture log;
    RecordingsFolderWatch::Options options;
    options.quietTime = 1s;
    options.scan.includeSubfolders = true;
    RecordingsFolderWatch watch(folder, reports.receiver(), options);
    ASSERT_TRUE(WaitUntil([&] { return watch.ready(); }, kReportWait));
    EXPECT_TRUE(watch.polling());
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(WaitUntil([&] { return !watch.polling(); }, kReportWait));
    EXPECT_TRUE(log.contains("Following the recordings folder " + folder + " and its subfolders"));
    WriteFile(folder + "/" + Name(1), "x");
    ASSERT_TRUE(reports.waitForAdded(1));
    EXPECT_EQ(reports.addedPaths(), std::vector<std::string> { folder + "/" + Name(1) });
}

// The last part of a test's name tells the way of watching, as in
// Watch/RecordingsFolderWatchTest.OtherFilesAreNotRecordings/Inotify.
INSTANTIATE_TEST_SUITE_P(Watch, RecordingsFolderWatchTest, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Polling" : "Inotify"; });

} // namespace
