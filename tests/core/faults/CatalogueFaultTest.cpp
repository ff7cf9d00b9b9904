// The recordings folder changing under a scan, and a very large folder.

#include "core/catalogue/Catalogue.h"
#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/AudioTranscriptionFilename.h"

#include "FaultFixtures.h"
#include "Files.h"
#include "RecordingNames.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

namespace {

// Empty recordings, every transcribedEvery-th with a MONO transcription.
void WriteFolder(const std::string& folder, int count, int transcribedEvery)
{
    std::filesystem::create_directories(folder);
    // The same result text serves for all the transcriptions, so it is made once.
    const std::string transcription = WhisperResult(1);
    for (int n = 0; n < count; ++n) {
        // The numbers start at 1000000 so that each is unique and, below 9000000 files, has seven
        // digits; text order is then also numeric order.
        const std::string path = folder + "/" + SyntheticRecordingBase(n, std::to_string(1000000 + n)) + ".wav";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        // A fatal assertion leaves only this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_GE(fd, 0) << path;
        ::close(fd);
        // Zero or less means no transcriptions; that test comes first and prevents a division by
        // zero.
        if (transcribedEvery > 0 && n % transcribedEvery == 0)
            WriteFile(GetTranscriptionFileName(path, MONO), transcription);
    }
}

} // namespace

TEST(CatalogueFaultTest, FolderRemovedDuringTheScanEndsItAndTheNextScanWorks)
{
    TempDir app;
    const std::string folder = app.file("recordings");
    ASSERT_NO_FATAL_FAILURE(WriteFolder(folder, 2000, 2));

    // The lookup runs for each recording the scan lists, before it reads their transcriptions.
    bool removed = false;
    // Removing the folder from inside the lookup fixes the moment of the fault without a second
    // thread. The flag limits it to the first call and later proves that the lookup ran.
    const ContactLookup removeFolder = [&](const std::string&) -> std::optional<std::string> {
        if (!removed)
            std::filesystem::remove_all(folder);
        removed = true;
        return std::nullopt;
    };
    std::vector<S_RECORD> records;
    ReadRecordings(folder, records, removeFolder);
    EXPECT_TRUE(removed);
    // Only an upper limit is checked, as the number of records found before the removal is left
    // open.
    EXPECT_LE(records.size(), 2000u);
    for (const S_RECORD& record : records)
        EXPECT_FALSE(record.hasMonoTranscription) << record.fileName;   // their files are gone

    // Gone, or replaced by a plain file: an empty list.
    for (const bool plainFile : { false, true }) {
        if (plainFile)
            WriteFile(folder, "not a folder");
        records.clear();
        ReadRecordings(folder, records);
        EXPECT_TRUE(records.empty());
    }

    // The path is a plain file after the loop above and must go before a folder can be made there.
    std::filesystem::remove(folder);
    ASSERT_NO_FATAL_FAILURE(WriteFolder(folder, 10, 2));
    records.clear();
    ReadRecordings(folder, records);
    EXPECT_EQ(records.size(), 10u);
    // Every second recording has a transcription: n = 0, 2, 4, 6 and 8, so five.
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const S_RECORD& r) { return r.hasMonoTranscription; }),
              5);
}

// Another program removes the folder while the transcription states load on
// several threads: every scan ends, and what it found is consistent.
TEST(CatalogueFaultTest, FolderRemovedWhileTranscriptionStatesLoad)
{
    TempDir app;
    const std::string folder = app.file("recordings");
    for (int round = 0; round < 5; ++round) {
        ASSERT_NO_FATAL_FAILURE(WriteFolder(folder, 1500, 1));
        std::atomic<bool> scanning { false };
        // The thread waits until the scan is about to start, then 0, 500, 1000, 1500 or 2000
        // microseconds more depending on the round, so that the removal hits different stages of
        // the scan.
        std::thread remover([&] {
            while (!scanning)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(500 * round));
            // With an error code the removal doesn't throw; an exception leaving the thread's
            // function would end the whole test program.
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        std::vector<S_RECORD> records;
        scanning = true;
        ReadRecordings(folder, records, {}, 4);
        // Joining here keeps a late removal from reaching into the next round's folder.
        remover.join();
        EXPECT_LE(records.size(), 1500u);
        for (const S_RECORD& record : records) {
            if (record.hasMonoTranscription) {
                // How many records are found depends on timing, but one marked as transcribed must
                // hold its single segment.
                ASSERT_EQ(record.localTranscription.size(), 1u) << record.fileName;
            }
        }
    }
}

// Timing is in bench/large_folder_scan_bench; here only that it works.
TEST(CatalogueFaultTest, HundredThousandFileFolderIsScannedWhole)
{
    constexpr int kFiles = 100000;
    TempDir app;
    const std::string folder = app.file("recordings");
    ASSERT_NO_FATAL_FAILURE(WriteFolder(folder, kFiles, 1000));

    std::vector<S_RECORD> records;
    ReadRecordings(folder, records);
    ASSERT_EQ(records.size(), static_cast<size_t>(kFiles));
    // A set drops duplicates, so reaching kFiles entries shows that no recording was listed twice
    // in place of another.
    std::set<std::string> numbers;
    size_t transcribed = 0;
    for (const S_RECORD& record : records) {
        numbers.insert(record.number);
        transcribed += record.hasMonoTranscription;
        EXPECT_EQ(record.timestamp.size(), 19u) << record.fileName;
    }
    EXPECT_EQ(numbers.size(), static_cast<size_t>(kFiles));
    // The first and last numbers, 1000000 and 1000000 + 99999, show that neither end of the range
    // is missing.
    EXPECT_EQ(*numbers.begin(), "1000000");
    EXPECT_EQ(*numbers.rbegin(), "1099999");
    // One in 1000 has a transcription, n = 0 to 99000, which makes 100.
    EXPECT_EQ(transcribed, static_cast<size_t>(kFiles / 1000));
    EXPECT_EQ(ApplyFilter(records, "1099999", 1).size(), 1u);
}
