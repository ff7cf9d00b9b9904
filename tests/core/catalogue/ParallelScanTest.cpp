/*
 * Checks that scanning a folder with many threads gives the same records, in the same order, as
 * scanning it with one. A generated folder mixes good, damaged, empty and missing transcriptions;
 * the one-thread scan of it is the reference for each other thread count. Further tests narrow the
 * processors of the calling thread to see how the thread count follows them, and scan folders that
 * hold nothing.
 */
#include "core/catalogue/Catalogue.h"

#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"

#include "core/platform/Processors.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds a valid transcription whose segments start every 700 ms and last 650. Segment 1 of "Mono"
// runs from 700 to 1350 with the text " Mono Nummer 1", so a lost or swapped segment shows in both
// times and text.
std::string Segments(const std::string& word, int count)
{
    std::string json = "{\"transcription\":[";
    for (int i = 0; i < count; ++i) {
        json += i == 0 ? "" : ",";
        json += "{\"offsets\":{\"from\":" + std::to_string(i * 700) + ",\"to\":" + std::to_string(i * 700 + 650) +
                "},\"text\":\" " + word + " Nummer " + std::to_string(i) + "\"}";
    }
    return json + "]}";
}

// One segment with a text where a number belongs, one good segment and one item that is no object.
const std::string kDamagedItems =
    R"({"transcription":[{"offsets":{"from":"x","to":1},"text":" a"},{"offsets":{"from":5,"to":9},"text":" Übrig"},7]})";

// The transcription files of one recording, by channel; a folder in place
// of a file where the content is kFolder.
const std::string kFolder = "<folder>";
// The 13 entries cover no file, one side only, MONO beside L and R, JSON cut short, valid JSON of
// the wrong shape, an empty file and a folder in a file's place. Non-ASCII words are included
// because the texts compared later are converted in case.
const std::vector<std::map<std::string, std::string>> kCombinations = {
    {},
    {{"MONO", Segments("Mono", 3)}},
    {{"L", Segments("Links", 4)}, {"R", Segments("RECHTS", 2)}},
    {{"L", Segments("Nur links", 2)}},
    {{"R", Segments("Nur rechts", 2)}},
    {{"MONO", "{\"transcription\": ["}, {"L", Segments("Links", 1)}, {"R", Segments("Rechts", 1)}},
    {{"MONO", Segments("Vorrang", 1)}, {"L", Segments("Links", 1)}, {"R", Segments("Rechts", 1)}},
    {{"MONO", kDamagedItems}},
    {{"L", kDamagedItems}, {"R", "[1, 2]"}},
    {{"L", Segments("Links", 2)}, {"R", "{\"result\":{}}"}},
    {{"L", ""}, {"R", Segments("Rechts", 1)}},
    {{"MONO", "{\"transcription\":[]}"}},
    {{"MONO", kFolder}, {"L", Segments("ΣΟΦΙΑΣ", 2)}, {"R", Segments("Łódź", 2)}},
};

// Everything follows from the index, so a failure can be repeated. Record 14 becomes
// 20240131_000014_0_MTIz14.wav with 14 bytes of content and combination 14 % 13 = 1, a single MONO
// file. The differing sizes reveal records that changed places.
void WriteMixedFolder(const TempDir& folder, int recordCount)
{
    for (int i = 0; i < recordCount; ++i) {
        char base[64];
        std::snprintf(base, sizeof(base), "20240131_%06d_%d_MTIz%02d", i, i % 2, i % 100);
        WriteFile(folder.file(std::string(base) + (i % 3 == 0 ? ".ogg" : ".wav")), std::string(i, 'x'));
        for (const auto& [channel, content] : kCombinations[i % kCombinations.size()]) {
            const std::string path = folder.file(std::string(base) + "_" + channel + ".json");
            if (content == kFolder)
                std::filesystem::create_directory(path);
            else
                WriteFile(path, content);
        }
    }
}

// The size assertion leaves only this helper when it fails, which is enough to keep the loop from
// indexing past the shorter list.
void ExpectSameSegments(const TranscriptionData& actual, const TranscriptionData& expected, const std::string& where)
{
    const std::vector<Transcription> actualSegments = actual.segments();
    const std::vector<Transcription> expectedSegments = expected.segments();
    ASSERT_EQ(actualSegments.size(), expectedSegments.size()) << where;
    for (size_t i = 0; i < actualSegments.size(); ++i) {
        EXPECT_EQ(actualSegments[i].from, expectedSegments[i].from) << where << " " << i;
        EXPECT_EQ(actualSegments[i].to, expectedSegments[i].to) << where << " " << i;
        EXPECT_EQ(actualSegments[i].text, expectedSegments[i].text) << where << " " << i;
    }
}

// Compares field by field so that a failure names the field and the file. A new field of the
// record that the scan fills must be added here to be covered.
void ExpectSameRecord(const S_RECORD& actual, const S_RECORD& expected)
{
    const std::string& where = expected.fileName;
    EXPECT_EQ(actual.fileName, expected.fileName);
    EXPECT_EQ(actual.direction, expected.direction) << where;
    EXPECT_EQ(actual.timestamp, expected.timestamp) << where;
    EXPECT_EQ(actual.number, expected.number) << where;
    EXPECT_EQ(actual.contactName, expected.contactName) << where;
    EXPECT_EQ(actual.size, expected.size) << where;
    ExpectSameSegments(actual.localTranscription, expected.localTranscription, where + " local");
    EXPECT_EQ(actual.localText(), expected.localText()) << where;
    ExpectSameSegments(actual.remoteTranscription, expected.remoteTranscription, where + " remote");
    EXPECT_EQ(actual.remoteText(), expected.remoteText()) << where;
    EXPECT_EQ(actual.hasMonoTranscription, expected.hasMonoTranscription) << where;
    EXPECT_EQ(actual.hasStereoTranscription, expected.hasStereoTranscription) << where;
    EXPECT_EQ(actual.numberUpper, expected.numberUpper) << where;
    EXPECT_EQ(actual.contactNameUpper, expected.contactNameUpper) << where;
}

std::vector<std::string> Sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(ParallelScanTest, GivesTheCatalogueOfAOneThreadScan)
{
    TempDir folder;
    // 161 recordings: each of the 13 combinations occurs 12 times and the first five once more.
    const int recordCount = 13 * 12 + 5;
    WriteMixedFolder(folder, recordCount);
    const ContactLookup lookup = [](const std::string& number) -> std::optional<std::string> {
        // The two digits that end the number field decode to one extra byte after "123". It is D7
        // when the first digit is 1, as in "MTIz14", so indexes 10 to 19 and 110 to 119 get a
        // contact and the others none.
        if (number.size() > 3 && number.back() == '\xD7')
            return "Müller";
        return std::nullopt;
    };

    std::vector<S_RECORD> serial;
    std::vector<std::string> serialLog;
    {
        // The inner block ends this capture before the loop below starts its own.
        LogCapture log;
        ReadRecordings(folder.path(), serial, lookup, 1);
        serialLog = log.messages();
    }
    ASSERT_EQ(serial.size(), static_cast<size_t>(recordCount));
    // These checks keep the comparison from passing on empty data: the reference must contain log
    // messages, stereo transcriptions and contact names.
    ASSERT_FALSE(serialLog.empty());
    ASSERT_TRUE(std::any_of(serial.begin(), serial.end(), [](const S_RECORD& r) { return r.hasStereoTranscription; }));
    ASSERT_TRUE(std::any_of(serial.begin(), serial.end(), [](const S_RECORD& r) { return !r.contactName.empty(); }));

    const unsigned processors = std::thread::hardware_concurrency();
    // Covers few threads, zero, more threads than processors and more threads than recordings.
    // hardware_concurrency may return 0, in which case that entry is simply 3.
    for (const unsigned threads : {2u, 3u, 8u, 0u, processors + 3, 1000u}) {
        // The scan appends, so an existing record must survive, and serial record i is found at i
        // + 1.
        std::vector<S_RECORD> parallel(1);
        parallel[0].fileName = "kept";
        LogCapture log;
        ReadRecordings(folder.path(), parallel, lookup, threads);

        ASSERT_EQ(parallel.size(), serial.size() + 1) << threads;
        EXPECT_EQ(parallel[0].fileName, "kept");
        for (size_t i = 0; i < serial.size(); ++i)
            ExpectSameRecord(parallel[i + 1], serial[i]);
        // Threads may log in any order, so messages are compared as sorted lists; the records
        // above must match without sorting.
        EXPECT_EQ(Sorted(log.messages()), Sorted(serialLog)) << threads;
    }
}

// Runs check with this thread allowed on the first `count` of its processors.
template <class Check>
void WithProcessors(int count, const Check& check)
{
    // The mask is saved first and restored at the end, since later code on this thread would
    // otherwise stay limited. If either call fails, the assertion returns before check runs.
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    cpu_set_t limited;
    CPU_ZERO(&limited);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &original)) {
            CPU_SET(cpu, &limited);
            ++taken;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof limited, &limited), 0);
    // Passes the number really found, which is below count when the thread was allowed fewer
    // processors to begin with.
    check(taken);
    sched_setaffinity(0, sizeof original, &original);
}

TEST(ParallelScanTest, RunsOnTheProcessorsThisProcessMayUse)
{
    WithProcessors(2, [](int allowed) {
        // With 1000 recordings the processors are the limit, not the work, so both counts must
        // agree.
        EXPECT_EQ(AvailableProcessorCount(), ScanThreadCount(1000));
        EXPECT_LE(ScanThreadCount(1000), static_cast<unsigned>(allowed));
        EXPECT_GE(ScanThreadCount(1000), 1u);
    });
    WithProcessors(1, [](int) { EXPECT_EQ(ScanThreadCount(1000), 1u); });
    // Never more threads than recordings, never none.
    EXPECT_EQ(ScanThreadCount(1), 1u);
    EXPECT_EQ(ScanThreadCount(0), 1u);
    // The full mask is back by now, so this compares against all the processors the thread was
    // allowed at the start.
    EXPECT_EQ(ScanThreadCount(100000), AvailableProcessorCount());
}

TEST(ParallelScanTest, EmptyOrMissingFolderWithManyThreads)
{
    TempDir folder;
    std::vector<S_RECORD> records;
    // The empty braces pass no contact lookup. Asking for 16 threads must be harmless when there
    // is nothing to share out.
    ReadRecordings(folder.path(), records, {}, 16);
    ReadRecordings(folder.file("missing"), records, {}, 16);
    EXPECT_TRUE(records.empty());
}

} // namespace
