/*
 * Runs the duration reader on real audio made by command line tools, first through the direct
 * header read and then through the background reader. The helpers form a chain: one writes a call
 * with sox, one turns paths into records, one polls the reader until its results are in. The
 * background test depends on order: fill the records, take the results, change one file, then fill
 * again with the same reader, whose memory of the first round is what is checked.
 */
#include "core/catalogue/DurationReader.h"

#include "Command.h"
#include "Files.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

// A call of the length made by sox, as the recorders write them.
std::string MakeCall(const TempDir& folder, const std::string& name, const std::string& seconds,
    const std::vector<std::string>& format = {})
{
    const std::string path = folder.file(name);
    // Sox reads format options as belonging to the file named after them, so the extra ones must
    // go before the path, and the synth effect after it.
    std::vector<std::string> argv { "sox", "-n", "-r", "8000", "-c", "1", "-b", "16" };
    argv.insert(argv.end(), format.begin(), format.end());
    argv.insert(argv.end(), { path, "synth", seconds, "sine", "440" });
    EXPECT_EQ(RunCommand(argv), 0) << name;
    return path;
}

// Sets just the path, size and modification time; the length keeps its default, which the tests
// expect to be -1 until it is known.
std::vector<S_RECORD> RecordsOf(const std::vector<std::string>& paths)
{
    std::vector<S_RECORD> records;
    for (const std::string& path : paths) {
        S_RECORD record;
        record.fileName = path;
        record.size = static_cast<int64_t>(std::filesystem::file_size(path));
        record.modifiedNs = std::filesystem::last_write_time(path).time_since_epoch().count();
        records.push_back(record);
    }
    return records;
}

// Polls until count results have arrived or 60 seconds have passed, so a stuck reader fails the
// test instead of hanging it. The result can be shorter than count, so callers assert its size
// before indexing.
std::vector<DurationReader::Found> TakeAll(DurationReader& reader, size_t count)
{
    std::vector<DurationReader::Found> all;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (all.size() < count && std::chrono::steady_clock::now() < deadline) {
        for (DurationReader::Found& found : reader.take())
            all.push_back(std::move(found));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return all;
}

} // namespace

TEST(DurationReaderTest, LengthsOfWaveAndOggFromTheirHeaders)
{
    TempDir folder;
    const std::string wave = MakeCall(folder, "a.wav", "3.5");
    const std::string opus = folder.file("b.ogg");
    ASSERT_EQ(RunCommand({ "opusenc", "--quiet", wave, opus }), 0);
    WriteFile(folder.file("c.wav"), "RIFF but nothing more");

    // 3.5 seconds at 8000 samples a second is 28000 samples, so the WAVE length is exactly 3500
    // ms; the Opus length may differ by up to 30 ms.
    EXPECT_EQ(ReadRecordingDuration(wave), 3500);
    ASSERT_TRUE(ReadRecordingDuration(opus).has_value());
    EXPECT_NEAR(static_cast<double>(*ReadRecordingDuration(opus)), 3500.0, 30.0);
    EXPECT_FALSE(ReadRecordingDuration(folder.file("c.wav")).has_value());
    EXPECT_FALSE(ReadRecordingDuration(folder.file("missing.wav")).has_value());
}

TEST(DurationReaderTest, FoundInTheBackgroundAndKeptWhileTheFileStays)
{
    TempDir folder;
    const std::string first = MakeCall(folder, "first.wav", "2");
    const std::string second = MakeCall(folder, "second.wav", "61");
    DurationReader reader;
    std::vector<S_RECORD> records = RecordsOf({ first, second });
    reader.fill(records);
    EXPECT_EQ(records[0].durationMs, -1); // the list shows before the lengths
    const std::vector<DurationReader::Found> found = TakeAll(reader, 2);
    ASSERT_EQ(found.size(), 2u);
    // Results come in the order of the records given to fill.
    EXPECT_EQ(found[0].path, first);
    EXPECT_EQ(found[0].durationMs, 2000);
    EXPECT_EQ(found[1].durationMs, 61000);

    // A refresh: the unchanged file keeps its length without a read, the
    // rewritten one is read again.
    const auto firstTime = std::filesystem::last_write_time(first);
    std::filesystem::remove(second);
    MakeCall(folder, "second.wav", "4");
    // An explicit time makes the change visible even when both writes fall within one clock step.
    std::filesystem::last_write_time(second, firstTime + std::chrono::seconds(5));
    records = RecordsOf({ first, second });
    reader.fill(records);
    EXPECT_EQ(records[0].durationMs, 2000);
    EXPECT_EQ(records[1].durationMs, -1);
    const std::vector<DurationReader::Found> again = TakeAll(reader, 1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].durationMs, 4000);
    // Taking the last result leaves the reader idle, so nothing else was queued by the refresh.
    EXPECT_FALSE(reader.busy());
}
