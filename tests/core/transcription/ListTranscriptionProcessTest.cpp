/*
 * Checks how a batch walks a list of record positions and hands back, one call at a time, those
 * whose record has neither a mono nor a stereo transcription. Each call to nextToTranscribe
 * resumes at nextIndex and looks at a limited number of entries, so std::nullopt means either that
 * the step used up its limit or that the batch is over; active tells the two apart. The helpers
 * build records and positions, and the tests follow nextIndex and active from call to call.
 */
#include "transcription/ListTranscriptionProcess.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

enum State { None, Mono, Stereo };

std::vector<S_RECORD> Records(const std::vector<State>& states)
{
    std::vector<S_RECORD> records(states.size());
    for (size_t i = 0; i < states.size(); ++i) {
        records[i].hasMonoTranscription = states[i] == Mono;
        records[i].hasStereoTranscription = states[i] == Stereo;
    }
    return records;
}

std::vector<uint32_t> AllPositions(size_t count)
{
    std::vector<uint32_t> positions(count);
    for (size_t i = 0; i < count; ++i)
        positions[i] = static_cast<uint32_t>(i);
    return positions;
}

// The number of the step at which a batch over fully transcribed records ends.
int StepThatEnds(size_t entries)
{
    const std::vector<S_RECORD> records = Records(std::vector<State>(entries, Mono));
    ListTranscriptionProcess batch;
    batch.begin(AllPositions(entries));
    // The bound turns a batch that never ends into -1 instead of a hang; the largest case below
    // needs 101 steps.
    for (int step = 1; step < 1000; ++step) {
        EXPECT_EQ(batch.nextToTranscribe(records), std::nullopt);
        EXPECT_LE(batch.nextIndex, step * ListTranscriptionProcess::entriesPerStep);
        if (!batch.active)
            return step;
    }
    return -1;
}

} // namespace

TEST(ListTranscriptionProcessTest, LooksAtMostAHundredEntriesPerStep)
{
    // The expected step is entries / 100 + 1. With 99 entries the first step reaches the end
    // itself; with 100 it uses up its limit and leaves the batch active, so a second step, which
    // finds nothing left, ends it.
    const std::vector<std::pair<size_t, int>> cases
        = { { 0, 1 }, { 1, 1 }, { 99, 1 }, { 100, 2 }, { 199, 2 }, { 200, 3 }, { 10000, 101 } };
    for (const auto& [entries, step] : cases)
        EXPECT_EQ(StepThatEnds(entries), step) << entries << " entries";
}

TEST(ListTranscriptionProcessTest, ReturnsRecordsWithoutTranscriptionInViewOrderAndSkipsTheRest)
{
    std::vector<S_RECORD> records = Records({ Mono, None, Stereo, None, None });
    ListTranscriptionProcess batch;
    // View order, with a position beyond the catalogue (records were removed).
    batch.begin({ 4, 0, 7, 2, 1, 3 });

    EXPECT_EQ(batch.nextToTranscribe(records), 4u);
    EXPECT_EQ(batch.nextIndex, 1);
    // Its job failed: the record stays without transcription and is not visited again.
    EXPECT_EQ(batch.nextToTranscribe(records), 1u);
    // Position 0 is mono, 7 lies beyond the five records and 2 is stereo, so this call passes
    // three entries and stops behind the fourth.
    EXPECT_EQ(batch.nextIndex, 5);
    // Transcribed since the batch was made: decided when the batch reaches it.
    records[3].hasStereoTranscription = true;
    EXPECT_EQ(batch.nextToTranscribe(records), std::nullopt);
    EXPECT_FALSE(batch.active);
    EXPECT_EQ(batch.nextToTranscribe(records), std::nullopt);
}

TEST(ListTranscriptionProcessTest, FindsARecordBehindManyTranscribedOnes)
{
    std::vector<State> states(250, Mono);
    states.push_back(None);
    const std::vector<S_RECORD> records = Records(states);
    ListTranscriptionProcess batch;
    batch.begin(AllPositions(records.size()));
    EXPECT_EQ(batch.nextToTranscribe(records), std::nullopt);
    EXPECT_EQ(batch.nextIndex, 100);
    EXPECT_EQ(batch.nextToTranscribe(records), std::nullopt);
    EXPECT_EQ(batch.nextIndex, 200);
    EXPECT_EQ(batch.nextToTranscribe(records), 250u);
    // Handing out the last entry does not end the batch; the call after it does.
    EXPECT_TRUE(batch.active);
    EXPECT_EQ(batch.nextToTranscribe(records), std::nullopt);
    EXPECT_FALSE(batch.active);
}

TEST(ListTranscriptionProcessTest, EndStopsAtOnceAndKeepsThePositions)
{
    const std::vector<S_RECORD> records = Records({ None, None });
    ListTranscriptionProcess batch;
    batch.begin({ 0, 1 });
    EXPECT_EQ(batch.nextToTranscribe(records), 0u);
    batch.end();
    EXPECT_FALSE(batch.active);
    EXPECT_EQ(batch.nextToTranscribe(records), std::nullopt);
    EXPECT_EQ(batch.positions, (std::vector<uint32_t> { 0, 1 }));
    EXPECT_EQ(batch.nextIndex, 1);

    // A new batch starts from its first entry.
    batch.begin({ 1 });
    EXPECT_EQ(batch.nextToTranscribe(records), 1u);
}
