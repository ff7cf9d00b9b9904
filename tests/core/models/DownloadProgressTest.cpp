/*
 * Checks the texts that tell a person how a download is going, and the transfer rate behind them.
 * Sizes and durations are tested alone, then put together by DescribeDownloadProgress, which adds
 * parts as the total and the rate become known.
 */
#include "core/models/DownloadProgress.h"
#include "core/models/TransferRate.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(DownloadProgressTest, ByteSizesInBinaryUnits)
{
    // Numbers below 10 have one decimal in the larger units. They are cut, not rounded: one byte
    // less than 1 MiB is 1023.999 KiB and reads "1023 KiB".
    const std::pair<uint64_t, const char*> cases[] = {
        { 0, "0 bytes" },
        { 1, "1 byte" },
        { 1023, "1023 bytes" },
        { 1024, "1.0 KiB" },
        { 1536, "1.5 KiB" },
        { 75ull << 20, "75 MiB" },
        { (1ull << 20) - 1, "1023 KiB" },
        { 1536ull << 20, "1.5 GiB" },
        { 2970ull << 20, "2.9 GiB" },
        { 5ull << 40, "5.0 TiB" },
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(FormatByteSize(bytes), text) << bytes;
}

TEST(DownloadProgressTest, DurationsInHoursMinutesSeconds)
{
    const std::pair<int64_t, const char*> cases[] = {
        { -5, "0 s" },
        { 0, "0 s" },
        { 59, "59 s" },
        { 60, "1 min 0 s" },
        { 200, "3 min 20 s" },
        { 3600, "1 h 0 min" },
        { 3900, "1 h 5 min" },
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(FormatDuration(seconds), text) << seconds;
}

TEST(DownloadProgressTest, DescriptionShowsWhatIsKnown)
{
    DownloadProgress progress;
    progress.bytesDone = 3ull << 20;
    EXPECT_EQ(DescribeDownloadProgress(progress), "3.0 MiB");
    progress.bytesTotal = 75ull << 20;
    EXPECT_EQ(DescribeDownloadProgress(progress), "3.0 MiB of 75 MiB");
    // Without a rate the time left is unknown, told as -1.
    EXPECT_EQ(SecondsLeft(progress), -1);
    progress.bytesPerSecond = 1 << 20;
    // 72 MiB are left at 1 MiB a second.
    EXPECT_EQ(SecondsLeft(progress), 72);
    EXPECT_EQ(DescribeDownloadProgress(progress), "3.0 MiB of 75 MiB, 1.0 MiB/s, 1 min 12 s left");
}

TEST(TransferRateTest, RateFollowsTheLastSecondsOnly)
{
    TransferRate rate(5s);
    // The times are handed to add, so the test needs no sleeping.
    const TransferRate::Clock::time_point start {};
    EXPECT_EQ(rate.bytesPerSecond(), 0);
    rate.add(0, start);
    rate.add(100, start + 100ms);
    EXPECT_EQ(rate.bytesPerSecond(), 0) << "too short a span to tell";
    // add takes the running total, not the increase: the total grows by 1000 a second here and
    // stays at 10000 in the stall below.
    for (int second = 1; second <= 10; ++second)
        rate.add(static_cast<uint64_t>(second) * 1000, start + std::chrono::seconds(second));
    EXPECT_NEAR(rate.bytesPerSecond(), 1000, 1);
    // A stall shows within the window: no new bytes for five seconds.
    for (int second = 11; second <= 16; ++second)
        rate.add(10000, start + std::chrono::seconds(second));
    EXPECT_NEAR(rate.bytesPerSecond(), 0, 1);
}
