/*
 * Pins down how millisecond positions become text and how frame counts convert to milliseconds and
 * back. A table drives the single-time format, while plain tests cover the position and length
 * pair and the conversions. Fractions are cut off rather than rounded, so 75'400 ms reads 1:15 and
 * 999 ms still reads 0:00.
 */
#include "core/audio/PlaybackTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct TimeCase {
    uint64_t milliseconds;
    std::string text;
};

class PlaybackTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(PlaybackTimeTest, MinutesAndSecondsThenHours)
{
    EXPECT_EQ(FormatPlaybackTime(GetParam().milliseconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Times, PlaybackTimeTest,
                         ::testing::Values(TimeCase{0, "0:00"}, TimeCase{999, "0:00"}, TimeCase{1000, "0:01"},
                                           TimeCase{75'400, "1:15"}, TimeCase{83'000, "1:23"},
                                           TimeCase{599'999, "9:59"}, TimeCase{3'599'999, "59:59"},
                                           TimeCase{3'600'000, "1:00:00"}, TimeCase{3'723'000, "1:02:03"},
                                           TimeCase{36'000'000'000ull, "10000:00:00"}));

TEST(PlaybackProgressTest, PositionTakesTheFormOfTheLength)
{
    EXPECT_EQ(FormatPlaybackProgress(83'000, 340'000), "1:23 / 5:40");
    EXPECT_EQ(FormatPlaybackProgress(0, 65'300), "0:00 / 1:05");
    // On its own 5 s would read 0:05; the length of over an hour gives it the hours field.
    EXPECT_EQ(FormatPlaybackProgress(5'000, 3'723'000), "0:00:05 / 1:02:03");
    EXPECT_EQ(FormatPlaybackProgress(3'723'000, 3'723'000), "1:02:03 / 1:02:03");
    // A position past a length under an hour still shows its hours.
    EXPECT_EQ(FormatPlaybackProgress(3'600'000, 10'000), "1:00:00 / 0:00:10");
}

TEST(PlaybackProgressTest, FramesAndMillisecondsConvertWithoutOverflow)
{
    EXPECT_EQ(FramesToMilliseconds(8000, 8000), 1000u);
    // 12'345 / 8 is 1543.125 ms, cut to 1543; the way back gives 1543 * 8 = 12'344, so a round
    // trip can lose a frame.
    EXPECT_EQ(FramesToMilliseconds(12'345, 8000), 1543u);
    EXPECT_EQ(FramesToMilliseconds(48'000ull * 3600 * 1000, 48000), 3'600'000'000ull);
    // A rate of zero gives zero instead of a division by zero.
    EXPECT_EQ(FramesToMilliseconds(100, 0), 0u);
    EXPECT_EQ(MillisecondsToFrames(1543, 8000), 12'344u);
    EXPECT_EQ(MillisecondsToFrames(83'400, 48000), 4'003'200u);
    EXPECT_EQ(MillisecondsToFrames(4'294'967'295ull, 48000), 206'158'430'160ull);
}

} // namespace
