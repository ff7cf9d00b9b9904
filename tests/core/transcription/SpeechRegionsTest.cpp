/*
 * Checks that speech is found at the right times in a recording, and that times in the audio
 * shortened to that speech go back to the recording's times. The map is tested first with regions
 * written by hand. The detector then runs on synthesised calls, on noise and silence, and on
 * samples computed in the test. The last test joins both halves: the regions the detector finds go
 * to the writer of the shortened file and to the map, and the samples read back must agree with
 * the map. Writer and map must be given the same regions and the same pause, or their times drift
 * apart.
 */
#include "core/audio/AudioFileFactory.h"
#include "core/transcript/AudioFileChannel.h"
#include "core/transcription/AudioFileConverter.h"
#include "core/transcription/SpeechOnlyAudio.h"
#include "core/transcription/SpeechRegionMap.h"
#include "core/transcription/SpeechRegions.h"

#include "Command.h"
#include "SpokenChannel.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

namespace {

// Within this of the places where the phrases sound (padded as the
// detector pads them).
constexpr uint32_t kToleranceMs = 250;

// Written half-open, since a region's end is the first millisecond after it: { 1000, 2000 } gives
// "[1000, 2000)".
std::string Text(const SpeechRegion& region)
{
    return "[" + std::to_string(region.fromMs) + ", " + std::to_string(region.toMs) + ")";
}

// An empty list gives an empty string, which the tests of noise and silence compare with, so that
// a failure there prints the regions found.
std::string Describe(const std::vector<SpeechRegion>& regions)
{
    std::ostringstream out;
    for (const SpeechRegion& region : regions)
        out << Text(region) << " ";
    return out.str();
}

// The recording is opened here only to name an unreadable file in the failure; the detection gets
// the path, not this object. EXPECT is used because ASSERT cannot return from a function that has
// a result.
std::vector<SpeechRegion> RegionsOf(const std::string& recording, uint8_t channel, const std::string& scratch)
{
    const std::unique_ptr<AudioFile> source = CreateAudioFile(recording);
    EXPECT_NE(source, nullptr) << recording;
    return DetectedRegions(recording, channel, scratch);
}

// Widens the spoken times by the detector's default padding, so the expected values follow that
// default if it changes. The times are unsigned: a start smaller than the padding has to become 0
// and not wrap round to a huge number, and an end is held to the length of the recording.
std::vector<SpeechRegion> Padded(const std::vector<SpeechRegion>& spoken, uint32_t lengthMs)
{
    const SpeechDetection detection;
    std::vector<SpeechRegion> padded;
    for (const SpeechRegion& region : spoken)
        padded.push_back({ region.fromMs > detection.padMs ? region.fromMs - detection.padMs : 0,
                           std::min(lengthMs, region.toMs + detection.padMs) });
    return padded;
}

void ExpectNear(const std::vector<SpeechRegion>& found, const std::vector<SpeechRegion>& expected)
{
    // The sizes must agree before the loop indexes both lists. ASSERT leaves only this helper, so
    // the calling test goes on to its next line after a failure.
    ASSERT_EQ(found.size(), expected.size()) << "found " << Describe(found) << " expected " << Describe(expected);
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_NEAR(found[i].fromMs, expected[i].fromMs, kToleranceMs) << Text(found[i]) << " against " << Text(expected[i]);
        EXPECT_NEAR(found[i].toMs, expected[i].toMs, kToleranceMs) << Text(found[i]) << " against " << Text(expected[i]);
    }
}

} // namespace

TEST(SpeechRegionMapTest, TimesOfTheShortenedAudioGoBackToTheRecordings)
{
    // Speech at 1.0-2.0 s and 5.0-5.5 s of the recording: in the shortened
    // audio at 0-1000 ms, a pause of 300 ms, then 1300-1800 ms.
    const SpeechRegionMap map({ { 1000, 2000 }, { 5000, 5500 } }, 300);
    // 1000 ms of the first region, 300 ms of pause and 500 ms of the second; no pause follows the
    // last region.
    EXPECT_EQ(map.shortenedMs(), 1800u);
    struct Case {
        uint32_t shortened;
        uint32_t start;
        uint32_t end;
        const char* where;
    };
    // Start and end differ only from 1000 up to, but not including, 1300. There a start moves on
    // to the next region (5000) and an end moves back to the region before (2000), so a text never
    // reaches into the silence left out. Elsewhere the offset is kept: 1450 is 150 ms after 1300,
    // hence 5150.
    const Case cases[] = {
        { 0, 1000, 1000, "the first region's start" },
        { 250, 1250, 1250, "inside the first region" },
        { 1000, 5000, 2000, "the first region's end, where the pause begins" },
        { 1150, 5000, 2000, "inside the pause" },
        { 1300, 5000, 5000, "the second region's start" },
        { 1450, 5150, 5150, "inside the second region" },
        { 1800, 5500, 5500, "the end of the shortened audio" },
        { 9000, 5500, 5500, "past its end, as an engine's last end may be" },
    };
    for (const Case& test : cases) {
        EXPECT_EQ(map.startInRecording(test.shortened), test.start) << test.where;
        EXPECT_EQ(map.endInRecording(test.shortened), test.end) << test.where;
    }

    // A map without regions stands for audio that was not shortened: times pass through unchanged,
    // although its shortened length is 0.
    const SpeechRegionMap empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.startInRecording(1234), 1234u);
    EXPECT_EQ(empty.endInRecording(1234), 1234u);
    EXPECT_EQ(empty.shortenedMs(), 0u);

    const SpeechRegionMap later({ { 3000, 4000 } }, 300);
    EXPECT_EQ(later.startInRecording(0), 3000u) << "before the only region's speech: the recording's silence is left out";
}

// A two-sided call: each side speaks while the other is silent, with line
// noise under both.
TEST(SpeechRegionsTest, RegionsOfACallWithLineNoiseLieWhereThePhrasesWereSpoken)
{
    TempDir folder;
    const double seconds = 24;
    std::vector<SpeechRegion> leftSpoken;
    std::vector<SpeechRegion> rightSpoken;
    ASSERT_TRUE(MakeSpokenChannel(folder.file("left.wav"), seconds,
                                  { { 0.5, "Hello, this is the help desk." }, { 9.0, "Have you tried to turn it off and on?" },
                                    { 17.5, "Good. Anything else?" } },
                                  kLineNoiseVolume, &leftSpoken));
    ASSERT_TRUE(MakeSpokenChannel(folder.file("right.wav"), seconds,
                                  { { 3.5, "My printer does not print since yesterday." },
                                    { 13.0, "Yes, it works now." }, { 21.0, "No, thank you." } },
                                  kLineNoiseVolume, &rightSpoken));
    const std::string call = folder.file("call.wav");
    // With -M sox puts each input on a channel of its own, in the order given, so the left side
    // has to come first.
    ASSERT_EQ(RunCommand({ "sox", "-V1", "-M", folder.file("left.wav"), folder.file("right.wav"), "-b", "16", call }), 0);

    ExpectNear(RegionsOf(call, L, folder.file("l16.wav")), Padded(leftSpoken, 24000));
    ExpectNear(RegionsOf(call, R, folder.file("r16.wav")), Padded(rightSpoken, 24000));
}

// With no phrases given, the channel holds only noise of the given volume, and volume 0 makes it
// digital silence. The louder noise shows that loudness alone does not count as speech.
TEST(SpeechRegionsTest, LineNoiseAloneAndDigitalSilenceHaveNoSpeech)
{
    TempDir folder;
    ASSERT_TRUE(MakeSpokenChannel(folder.file("noise.wav"), 20, {}, kLineNoiseVolume));
    ASSERT_TRUE(MakeSpokenChannel(folder.file("loud-noise.wav"), 20, {}, 0.1));
    ASSERT_TRUE(MakeSpokenChannel(folder.file("silence.wav"), 20, {}, 0));
    EXPECT_EQ(Describe(RegionsOf(folder.file("noise.wav"), MONO, folder.file("n16.wav"))), "");
    EXPECT_EQ(Describe(RegionsOf(folder.file("loud-noise.wav"), MONO, folder.file("l16.wav"))), "");
    EXPECT_EQ(Describe(RegionsOf(folder.file("silence.wav"), MONO, folder.file("s16.wav"))), "");
}

TEST(SpeechRegionsTest, SpeechOverDigitalSilenceIsFoundAndAClickIsNot)
{
    // 16 kHz samples: a 40 ms click at 2 s, speech-loud noise from 5.0 to
    // 6.5 s, nothing else.
    std::vector<int16_t> samples(16000 * 10, 0);
    uint32_t seed = 1;
    // A fixed seed gives the same samples at every run. For 20000 the remainder lies in 0 to 40000
    // and the result in -20000 to 20000; the cast to int comes before the subtraction, which would
    // otherwise wrap in unsigned arithmetic.
    auto noise = [&seed](int amplitude) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int16_t>(static_cast<int>((seed >> 16) % (2 * amplitude + 1)) - amplitude);
    };
    for (size_t i = 32000; i < 32000 + 640; ++i)
        samples[i] = noise(20000);
    for (size_t i = 80000; i < 104000; ++i)
        samples[i] = noise(8000);
    SpeechRegions finder { SpeechDetection() };
    // The samples come in two pieces cut at 12345, which is not a multiple of the 16 samples in a
    // millisecond, so the finder has to carry a part over from one call to the next. The length is
    // still 160000 / 16 = 10000 ms.
    finder.add(samples.data(), 12345);
    finder.add(samples.data() + 12345, samples.size() - 12345);
    EXPECT_EQ(finder.lengthMs(), 10000u);
    ExpectNear(finder.regions(), { { 4800, 6700 } });

    // Without padding the edges are the detected ones, so they can be held to 20 ms instead of the
    // wide tolerance used above.
    SpeechDetection tight;
    tight.padMs = 0;
    SpeechRegions unpadded(tight);
    unpadded.add(samples.data(), samples.size());
    const std::vector<SpeechRegion> found = unpadded.regions();
    ASSERT_EQ(found.size(), 1u) << Describe(found);
    EXPECT_NEAR(found[0].fromMs, 5000, 20);
    EXPECT_NEAR(found[0].toMs, 6500, 20);
}

TEST(SpeechRegionsTest, RegionsCloserThanTheGapAreOneAndTheShortenedAudioHoldsThemWithAPause)
{
    std::vector<int16_t> samples(16000 * 6, 0);
    for (size_t i = 16000; i < 24000; ++i)   // 1.0-1.5 s
        samples[i] = static_cast<int16_t>(i % 2 ? 6000 : -6000);
    for (size_t i = 32000; i < 40000; ++i)   // 2.0-2.5 s: 0.5 s later, merged
        samples[i] = static_cast<int16_t>(i % 2 ? 6000 : -6000);
    for (size_t i = 64000; i < 72000; ++i)   // 4.0-4.5 s: apart
        samples[i] = static_cast<int16_t>(i % 2 ? 6000 : -6000);
    // No padding here either, so that the gaps between the regions are those of the samples: 0.5
    // s, which is merged, and 1.5 s, which is not.
    SpeechDetection detection;
    detection.padMs = 0;
    SpeechRegions finder(detection);
    finder.add(samples.data(), samples.size());
    const std::vector<SpeechRegion> found = finder.regions();
    ASSERT_EQ(found.size(), 2u) << Describe(found);
    EXPECT_NEAR(found[0].fromMs, 1000, 20);
    EXPECT_NEAR(found[0].toMs, 2500, 20);
    EXPECT_NEAR(found[1].fromMs, 4000, 20);
    EXPECT_NEAR(found[1].toMs, 4500, 20);

    TempDir folder;
    const std::string whole = folder.file("whole.wav");
    const std::string shortened = folder.file("short.wav");
    std::FILE* file = std::fopen(whole.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(AudioFileConverter::writeWaveHeader(file, 1, 1, 16000, 16, static_cast<uint32_t>(samples.size() * 2)), 0);
    ASSERT_EQ(std::fwrite(samples.data(), 2, samples.size(), file), samples.size());
    // Closed before the file is opened for reading, since buffered samples may not have reached it
    // until then.
    std::fclose(file);
    const std::unique_ptr<AudioFile> audio = CreateAudioFile(whole);
    ASSERT_NE(audio, nullptr);
    const std::atomic<bool> running { false };
    ASSERT_EQ(WriteSpeechOnlyWave(*audio, found, 300, shortened, running), 0);
    const std::unique_ptr<AudioFile> written = CreateAudioFile(shortened);
    ASSERT_NE(written, nullptr);
    const SpeechRegionMap map(found, 300);
    // There are 16 frames to a millisecond. With regions of about 1500 and 500 ms and the pause of
    // 300 ms that is about 2300 ms, or 36800 frames.
    ASSERT_EQ(written->totalFrames(), uint64_t { map.shortenedMs() } * 16);
    std::vector<int16_t> got(written->totalFrames());
    unsigned count = static_cast<unsigned>(got.size());
    ASSERT_EQ(written->read(got.data(), count), 0);
    ASSERT_EQ(count, got.size());
    // Each sample of the shortened audio is the recording's at the mapped time.
    for (uint32_t ms = 0; ms < map.shortenedMs(); ms += 7) {
        // Start and end mapping disagree only inside a pause, which tells silence from speech
        // without working out the regions again. Outside a pause both give the one time the sample
        // was taken from.
        const bool inPause = map.startInRecording(ms) != map.endInRecording(ms);
        const int16_t expected = inPause ? 0 : samples[size_t { map.startInRecording(ms) } * 16];
        ASSERT_EQ(got[size_t { ms } * 16], expected) << "at " << ms << " ms of the shortened audio";
    }
}
