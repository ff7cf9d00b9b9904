/*
 * Plays generated sine tones through the stretcher and measures what comes out: its length, its
 * frequency and its silent stretches. The tests feed sound in rounds, then call finish() where the
 * tail matters, because at speeds other than normal the stretcher holds some sound back between
 * rounds. One stretcher keeps its speed and held sound from call to call, so the order of
 * setSpeed, process, finish and clear decides the result. The last test covers the list of offered
 * speeds and their labels.
 */
#include "core/audio/PlaybackSpeed.h"
#include "core/audio/TimeStretcher.h"

#include "ToneMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr unsigned kRate = 8000;

std::vector<int16_t> Tone(double seconds, double frequency, unsigned channels = 1)
{
    std::vector<int16_t> samples;
    const auto frames = static_cast<size_t>(seconds * kRate);
    // The phase comes from the frame index, so the tone runs on without a jump, and each frame
    // repeats its value once per channel.
    for (size_t frame = 0; frame < frames; ++frame) {
        const double value = 12000 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(frame) / kRate);
        samples.insert(samples.end(), channels, static_cast<int16_t>(value));
    }
    return samples;
}

// Feeds the sound in rounds of the player's size.
std::vector<int16_t> Stretch(TimeStretcher& stretcher, const std::vector<int16_t>& samples, unsigned channels = 1)
{
    // Output is only appended here and finish() is left to the caller, so a test can look at the
    // stretcher while it still holds sound.
    std::vector<int16_t> output;
    constexpr size_t kRound = 4000;
    for (size_t start = 0; start < samples.size(); start += kRound) {
        // The last round takes what is left. A round counts samples, while process() takes frames:
        // 4000 samples are 4000 mono frames or 2000 stereo ones, so a stereo frame is never split.
        const size_t count = std::min(kRound, samples.size() - start);
        stretcher.process(samples.data() + start, count / channels, output);
    }
    return output;
}

size_t LongestZeroRun(const std::vector<int16_t>& samples)
{
    size_t longest = 0;
    size_t run = 0;
    for (const int16_t sample : samples) {
        run = sample == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}


class TimeStretcherSpeedTest : public ::testing::TestWithParam<double> {};

} // namespace

TEST_P(TimeStretcherSpeedTest, ChangesTheLengthByTheSpeedAndKeepsThePitch)
{
    const double speed = GetParam();
    TimeStretcher stretcher(kRate, 1);
    ASSERT_TRUE(stretcher.isValid());
    stretcher.setSpeed(speed);
    std::vector<int16_t> output = Stretch(stretcher, Tone(4, 440));
    stretcher.finish(output);

    // At speed 2, four seconds become 4 * 8000 / 2 = 16'000 frames, give or take 320.
    const double expectedFrames = 4 * kRate / speed;
    EXPECT_NEAR(static_cast<double>(output.size()), expectedFrames, 0.02 * expectedFrames);
    // Leaves out 400 frames, 50 ms, at both ends, so the start and the flushed tail don't affect
    // the measured pitch.
    EXPECT_NEAR(ToneFrequency(output, kRate, 400, output.size() - 400), 440, 440 * 0.03);
    EXPECT_FALSE(stretcher.holdsSound());
}

INSTANTIATE_TEST_SUITE_P(EverySpeed, TimeStretcherSpeedTest, ::testing::ValuesIn(kPlaybackSpeeds));

TEST(TimeStretcherTest, StereoKeepsItsChannelsApart)
{
    // The left channel sounds, the right is silent.
    std::vector<int16_t> samples = Tone(2, 300, 2);
    // Samples are interleaved, so the odd indexes belong to the right channel.
    for (size_t i = 1; i < samples.size(); i += 2)
        samples[i] = 0;
    TimeStretcher stretcher(kRate, 2);
    stretcher.setSpeed(2);
    std::vector<int16_t> output = Stretch(stretcher, samples, 2);
    stretcher.finish(output);

    ASSERT_EQ(output.size() % 2, 0u);
    std::vector<int16_t> left;
    std::vector<int16_t> right;
    for (size_t i = 0; i + 1 < output.size(); i += 2) {
        left.push_back(output[i]);
        right.push_back(output[i + 1]);
    }
    EXPECT_NEAR(static_cast<double>(left.size()), kRate, 0.02 * kRate);
    EXPECT_NEAR(ToneFrequency(left, kRate, 200, left.size() - 200), 300, 9);
    // Any sound here would have leaked over from the left channel.
    EXPECT_EQ(SoundingFrames(right, kRate), 0u);
}

// The speed changes between two rounds, as when the user picks another one
// while a call plays: the sound goes on without a gap and without a sample
// lost at the normal speed.
TEST(TimeStretcherTest, ASpeedChangeBetweenRoundsLeavesNoGap)
{
    TimeStretcher stretcher(kRate, 1);
    std::vector<int16_t> output = Stretch(stretcher, Tone(1, 440));
    // Normal speed is the starting state: as many frames come out as went in, and nothing is held
    // back.
    EXPECT_EQ(output.size(), kRate);
    EXPECT_FALSE(stretcher.holdsSound());

    stretcher.setSpeed(2);
    const std::vector<int16_t> fast = Stretch(stretcher, Tone(2, 440));
    EXPECT_TRUE(stretcher.holdsSound());
    output.insert(output.end(), fast.begin(), fast.end());

    // No finish() before this change: what is still held from the fast part has to come out with
    // the next rounds.
    stretcher.setSpeed(1);
    const std::vector<int16_t> normal = Stretch(stretcher, Tone(1, 440));
    EXPECT_FALSE(stretcher.holdsSound());
    output.insert(output.end(), normal.begin(), normal.end());

    // 1 s + 2 s at 2× + 1 s.
    EXPECT_NEAR(static_cast<double>(output.size()), 3 * kRate, 0.02 * kRate);
    // Near a zero crossing this tone moves by about 4000 per sample, so it has no long runs of
    // zeros itself; three in a row would mean a gap.
    EXPECT_LT(LongestZeroRun(output), 3u);
    EXPECT_NEAR(ToneFrequency(output, kRate, 0, output.size()), 440, 440 * 0.03);
}

TEST(TimeStretcherTest, ClearDropsWhatItHolds)
{
    TimeStretcher stretcher(kRate, 1);
    stretcher.setSpeed(1.5);
    std::vector<int16_t> output = Stretch(stretcher, Tone(1, 440));
    stretcher.clear();
    EXPECT_FALSE(stretcher.holdsSound());
    std::vector<int16_t> rest;
    stretcher.finish(rest);
    EXPECT_TRUE(rest.empty());
    // Clearing drops the sound but keeps the chosen speed.
    EXPECT_EQ(stretcher.speed(), 1.5);
}

TEST(PlaybackSpeedTest, StepsStopAtBothEndsAndOddValuesSnapToAnOfferedSpeed)
{
    struct Case {
        double speed;
        int steps;
        double expected;
    };
    // Zero steps only snap to an offered speed: 1.1 lies nearer to 1 than to 1.25, values out of
    // range go to the nearest end, and NaN becomes 1. Too many steps stop at the end, so 1 plus 20
    // steps gives 3.
    const Case cases[] = {
        { 1, 1, 1.25 }, { 1, -1, 0.75 }, { 1.75, 1, 2 }, { 2, 1, 2.5 }, { 3, 1, 3 }, { 0.5, -1, 0.5 },
        { 0.5, -3, 0.5 }, { 1.1, 0, 1 }, { 7, 0, 3 }, { -2, 0, 0.5 }, { std::nan(""), 0, 1 }, { 1, 20, 3 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(StepPlaybackSpeed(c.speed, c.steps), c.expected) << c.speed << " " << c.steps;
    EXPECT_EQ(FormatPlaybackSpeed(1.5), "1.5\u00d7");
    EXPECT_EQ(FormatPlaybackSpeed(0.75), "0.75\u00d7");
    EXPECT_EQ(FormatPlaybackSpeed(2), "2\u00d7");
}
