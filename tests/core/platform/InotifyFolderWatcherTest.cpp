/*
 * Tests the folder watcher with real changes in a temporary folder. The fixture starts the watcher
 * on that folder, a test changes files, and WaitForEvent reads events into a shared list until the
 * awaited one is there; ChangesOf then picks out what was told of one path. Where a test claims
 * that something is not reported, it makes a later change that is reported and waits for that one
 * first, so no fixed sleep is needed.
 */
#include "core/platform/InotifyFolderWatcher.h"

#include "Files.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Change = FolderWatcher::Change;
using Event = FolderWatcher::Event;

// The longest a test waits before it fails; a wait that succeeds ends as soon as its event is
// read.
constexpr auto kEventWait = std::chrono::seconds(10);

// Reads the watcher's events until one of that change and path came (true)
// or the time is up; everything read is kept in seen.
bool WaitForEvent(FolderWatcher& watcher, Change change, const std::string& path, std::vector<Event>& seen)
{
    const auto end = std::chrono::steady_clock::now() + kEventWait;
    // The events already in seen are looked through before any waiting, as an earlier call may
    // have read the awaited one along with its own. The index then moves on, so no event is
    // compared twice within a call.
    size_t looked = 0;
    while (std::chrono::steady_clock::now() < end) {
        for (; looked < seen.size(); ++looked) {
            if (seen[looked].change == change && seen[looked].path == path)
                return true;
        }
        // Waiting in slices of 200 ms lets the loop check its end time even if nothing happens. A
        // result other than 0 is an error and ends the wait early.
        if (watcher.wait(seen, std::chrono::milliseconds(200)) != 0)
            return false;
    }
    return false;
}

// Keeps the order and the repeats of the events, so tests can check what came first and last.
std::vector<Change> ChangesOf(const std::vector<Event>& events, const std::string& path)
{
    std::vector<Change> changes;
    for (const Event& event : events) {
        if (event.path == path)
            changes.push_back(event.change);
    }
    return changes;
}

class InotifyFolderWatcherTest : public ::testing::Test {
protected:
    // Declared before the watcher, so the watcher is destroyed first and the folder it watches is
    // removed after that.
    TempDir root;
    InotifyFolderWatcher watcher;
    std::vector<Event> events;

    std::string at(const std::string& name) const { return root.file(name); }
    void start(int depth = 8) { ASSERT_EQ(watcher.start(root.path(), depth), 0); }
};

TEST_F(InotifyFolderWatcherTest, FileWrittenThenClosedReportsCreationWritesAndClose)
{
    start();
    {
        std::FILE* file = std::fopen(at("a.wav").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("first", file);
        // The flush sends "first" to the file on its own; "second" goes out with fclose. inotify
        // may merge equal events that follow each other unread, so the test asks for at least
        // three changes, not exactly four.
        std::fflush(file);
        std::fputs("second", file);
        std::fclose(file);
    }
    ASSERT_TRUE(WaitForEvent(watcher, Change::Closed, at("a.wav"), events));
    const std::vector<Change> changes = ChangesOf(events, at("a.wav"));
    ASSERT_GE(changes.size(), 3u);
    EXPECT_EQ(changes.front(), Change::Created);
    EXPECT_EQ(changes[1], Change::Written);
    EXPECT_EQ(changes.back(), Change::Closed);
}

TEST_F(InotifyFolderWatcherTest, RenameAndDeleteReportTheOldNameRemovedAndTheNewOneMovedIn)
{
    // Written before the watcher starts, so its creation is not reported and the rename leaves
    // Removed as the only change for a.wav.
    WriteFile(at("a.wav"), "x");
    start();
    std::filesystem::rename(at("a.wav"), at("b.wav"));
    ASSERT_TRUE(WaitForEvent(watcher, Change::MovedIn, at("b.wav"), events));
    EXPECT_EQ(ChangesOf(events, at("a.wav")), std::vector<Change> { Change::Removed });
    std::filesystem::remove(at("b.wav"));
    EXPECT_TRUE(WaitForEvent(watcher, Change::Removed, at("b.wav"), events));
}

TEST_F(InotifyFolderWatcherTest, FolderCreatedLaterIsWatchedToo)
{
    start();
    std::filesystem::create_directories(at("2024/01"));
    // The folders may be watched before or after the file is written: it is
    // reported either way.
    WriteFile(at("2024/01/a.wav"), "x");
    ASSERT_TRUE(WaitForEvent(watcher, Change::Created, at("2024/01/a.wav"), events));
    std::filesystem::remove(at("2024/01/a.wav"));
    EXPECT_TRUE(WaitForEvent(watcher, Change::Removed, at("2024/01/a.wav"), events));
}

TEST_F(InotifyFolderWatcherTest, FolderMovedInReportsItsFilesWholeAndFolderMovedAwayIsRemoved)
{
    TempDir outside;
    std::filesystem::create_directories(outside.file("day/late"));
    WriteFile(outside.file("day/a.wav"), "x");
    WriteFile(outside.file("day/late/b.wav"), "y");
    start();
    std::filesystem::rename(outside.file("day"), at("day"));
    // The kernel tells only that the folder "day" was moved in. The watcher has to look inside for
    // the files, also in folders below, and reports them as moved in.
    ASSERT_TRUE(WaitForEvent(watcher, Change::MovedIn, at("day/a.wav"), events));
    ASSERT_TRUE(WaitForEvent(watcher, Change::MovedIn, at("day/late/b.wav"), events));

    std::filesystem::rename(at("day"), outside.file("back"));
    ASSERT_TRUE(WaitForEvent(watcher, Change::FolderRemoved, at("day"), events));
    // Its watches went with it: what happens to it outside is not told.
    events.clear();
    WriteFile(outside.file("back/c.wav"), "z");
    // Made after c.wav, so once its Closed event is read, an event for c.wav would have been read
    // as well.
    WriteFile(at("marker.wav"), "m");
    ASSERT_TRUE(WaitForEvent(watcher, Change::Closed, at("marker.wav"), events));
    EXPECT_TRUE(ChangesOf(events, outside.file("back/c.wav")).empty());
}

TEST_F(InotifyFolderWatcherTest, FoldersBelowTheDepthAreNotWatched)
{
    std::filesystem::create_directories(at("1/2"));
    // With depth 1 the root and the folders directly in it are watched: "1" is, "1/2" is not.
    start(1);
    WriteFile(at("1/2/deep.wav"), "x");
    // Written after the deep file, so its Closed event shows that nothing is still to come for
    // that one.
    WriteFile(at("1/shallow.wav"), "y");
    ASSERT_TRUE(WaitForEvent(watcher, Change::Closed, at("1/shallow.wav"), events));
    EXPECT_TRUE(ChangesOf(events, at("1/2/deep.wav")).empty());
}

TEST_F(InotifyFolderWatcherTest, WakeEndsAWaitAtOnce)
{
    start();
    // The wake comes before the wait, so it must be remembered until then and not be lost.
    watcher.wake();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(watcher.wait(events, std::chrono::seconds(60)), 0);
    // Half of the 60 s asked for: far enough from a full wait, and generous to a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    EXPECT_TRUE(events.empty());
}

TEST_F(InotifyFolderWatcherTest, MissingFolderCannotBeWatched)
{
    EXPECT_LT(watcher.start(at("missing"), 8), 0);
}

TEST(InotifyFileSystems, LocalFoldersReportChanges)
{
    TempDir folder;
    EXPECT_TRUE(InotifyFolderWatcher::ReportsChanges(folder.path()));
    EXPECT_TRUE(InotifyFolderWatcher::ReportsChanges("/proc")); // not a network file system
}

} // namespace
