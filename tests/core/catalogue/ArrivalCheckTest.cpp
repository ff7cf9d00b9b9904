/*
 * Checks which of a list of paths were put in place from a given time on, using real files in
 * temporary folders. The check starts from its constructor and is polled through done() before
 * take() hands over the result. Arrival is judged by the status change time, which a move updates
 * even when the modification time is old.
 */
#include "core/catalogue/ArrivalCheck.h"

#include "Files.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "core/platform/FileSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> PathsOf(const std::vector<ArrivalCheck::Arrived>& arrived)
{
    std::vector<std::string> paths;
    for (const ArrivalCheck::Arrived& recording : arrived)
        paths.push_back(recording.path);
    return paths;
}

std::vector<ArrivalCheck::Arrived> Check(std::vector<std::string> paths, int64_t sinceNs)
{
    ArrivalCheck check(std::move(paths), sinceNs);
    // take() comes after the wait, so the result is complete; a check still unfinished after ten
    // seconds fails the test.
    EXPECT_TRUE(WaitUntil([&] { return check.done(); }, 10s));
    return check.take();
}

} // namespace

TEST(ArrivalCheckTest, FilesPutInPlaceFromTheTimeOnHaveArrivedWhateverTheirModificationTime)
{
    TempDir folder;
    TempDir aside;
    const std::string before = folder.file("before.wav");
    WriteFile(before, "there before");
    std::this_thread::sleep_for(50ms); // a few ticks of the file clock
    // Read from the file clock, so that it compares directly with the stamps the files get.
    const int64_t since = FileClockNowNs();

    const std::string written = folder.file("written.wav");
    WriteFile(written, "written since");
    // A sync program keeps the file's own time, a year back; moving it in
    // still stamps its status change.
    const std::string synced = folder.file("synced.wav");
    WriteFile(aside.file("synced.wav"), "synced since");
    fs::last_write_time(aside.file("synced.wav"), fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    // Keeps the two arrivals apart in time, so their order is certain.
    std::this_thread::sleep_for(50ms);
    fs::rename(aside.file("synced.wav"), synced);

    // The paths are passed out of order and mixed with an older file, a missing one and a folder,
    // so both sorting and filtering show in the result.
    const std::vector<ArrivalCheck::Arrived> arrived
        = Check({ synced, before, folder.file("gone.wav"), folder.path(), written }, since);
    // In the order they arrived; what is gone or no file is left out.
    EXPECT_EQ(PathsOf(arrived), (std::vector<std::string> { written, synced }));
    for (const ArrivalCheck::Arrived& recording : arrived)
        EXPECT_GE(recording.changedNs, since);
}

TEST(ArrivalCheckTest, CheckThatIsStillRunningEndsWithItsOwner)
{
    TempDir folder;
    std::vector<std::string> paths(200000, folder.file("x.wav"));
    WriteFile(paths.front(), "x");
    const auto start = std::chrono::steady_clock::now();
    {
        // Goes out of scope at once with 200'000 paths to look at, so the destructor meets a check
        // that has hardly begun.
        ArrivalCheck check(std::move(paths), 0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}
