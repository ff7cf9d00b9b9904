/*
 * Exercises the conversion of one channel of a recording into a mono, 16-bit, 16 kHz wave file.
 * The tests make their input with sox or from a hand-built header, open it through CreateAudioFile
 * or a reader of their own, and pass it to the fixture's convert, which hands over the shared stop
 * flag. ReadOutput then takes the result apart as raw bytes, to be compared with sox's output,
 * with expected header fields or by the strength of chosen tones. Log messages show which way the
 * converter went, so loops that check them for each case clear the log first.
 */
#include "core/transcription/AudioFileConverter.h"

#include "core/audio/AudioFileFactory.h"
#include "core/audio/AudioFileWavePcm.h"
#include "core/transcript/AudioFileChannel.h"

#include "../audio/AudioFixtures.h"
#include "Command.h"
#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <regex>

namespace {

// The resampler's delay at quality 2, in 16 kHz output samples, with room:
// the output may differ from sox's in length by this much.
constexpr size_t kResamplerDelay = 64;

// Holds the output as raw bytes instead of going through a reader, so that the sizes the header
// claims can be compared with the samples really there. The offsets fit only a header of exactly
// 44 bytes, with the data size in its last four.
struct WaveContent {
    std::string header;              // the first 44 bytes
    std::vector<int16_t> samples;    // everything after them
    uint32_t riffSize() const { return GetLe32(header, 4); }
    uint32_t dataSize() const { return GetLe32(header, 40); }
};

// The size check is not fatal, so the function goes on with a short file. The std::min keeps the
// second substr from starting past the end, which would throw: 30 bytes give a 30-byte header and
// an empty rest.
WaveContent ReadOutput(const std::string& path)
{
    const std::string bytes = ReadFile(path);
    EXPECT_GE(bytes.size(), 44u);
    return { bytes.substr(0, 44), ToSamples(bytes.substr(std::min<size_t>(44, bytes.size()))) };
}

// Power of one frequency in a 16 kHz signal (Goertzel).
double PowerAt(const std::vector<int16_t>& samples, double frequency, unsigned rate = 16000)
{
    // The recurrence carries just the last two values, and the closing formula turns them into a
    // squared magnitude. Nothing is divided by the length, so a power means something only as a
    // ratio to another one from the same signal, which is how the tests use it. At 1000 Hz and a
    // rate of 16000 the angle is 22.5 degrees and the coefficient about 1.848.
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double previous = 0, beforePrevious = 0;
    for (int16_t sample : samples) {
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}

// Stereo or mono sine tones, one frequency per channel.
void MakeTones(const std::string& path, unsigned rate, const std::vector<int>& frequencies, double seconds)
{
    // With -n sox has no input file and generates the signal itself; the options after it describe
    // the output. Each "sine" pair appended below fills one channel in turn, so { 1000, 2500 }
    // gives a stereo file with 1000 Hz in the first channel and 2500 Hz in the second.
    std::vector<std::string> argv { "sox", "-V1", "-n", "-r", std::to_string(rate), "-b", "16",
                                    "-c", std::to_string(frequencies.size()), path, "synth", std::to_string(seconds) };
    for (int frequency : frequencies)
        argv.insert(argv.end(), { "sine", std::to_string(frequency) });
    // Six decibels down is about half the amplitude. That leaves headroom for a filter's
    // overshoot, as clipping would add frequencies the power checks could mistake for a fault.
    argv.insert(argv.end(), { "gain", "-6" });
    // A fatal assertion leaves only this helper; the calling test still goes on to its next line.
    ASSERT_EQ(RunCommand(argv), 0);
}

// The remix effect counts channels from 1, so 1 is the first sample of a frame and 2 the second.
std::vector<int16_t> SoxReference(const std::string& input, const std::string& output, int remixChannel)
{
    EXPECT_EQ(RunCommand({ "sox", "-V1", input, "-r", "16000", "-c", "1", output, "remix",
                           std::to_string(remixChannel) }),
              0);
    return SoxSamples(output);
}

// A source with channel counts that no real reader reports (they refuse
// such files when opening), for the converter's own checks of them.
class UnusualSource : public AudioFile {
public:
    // The two counts are separate because a reader may deliver more channels than the recording
    // has, as the Opus test below shows with 2 against 1.
    UnusualSource(int dataChannels, int sourceChannels) : dataChannels(dataChannels), sourceChannels(sourceChannels) {}
    int open(const std::string&) override { return 0; }
    int close() override { return 0; }
    int channelCount() const override { return dataChannels; }
    int sourceChannelCount() const override { return sourceChannels; }
    // An ordinary rate, so that a refusal can come only from the channel counts. ClaimingSource
    // overrides it to test the opposite.
    unsigned sampleRate() const override { return 8000; }
    int read(int16_t*, unsigned& count) override
    {
        count = 0;
        return 0;
    }
    int seek(uint64_t) override { return 0; }

private:
    int dataChannels, sourceChannels;
};

class AudioFileConverterTest : public ::testing::Test {
protected:
    // Each call gets a new converter but the same stop flag. A flag raised during one conversion
    // is therefore still up for the next, which the stop test makes use of.
    int convert(AudioFile& source, uint8_t channel, const std::string& output)
    {
        return AudioFileConverter().convert(source, output, channel, stop);
    }

    TempDir folder;
    LogCapture log;
    std::atomic<bool> stop { false };
};

} // namespace

TEST_F(AudioFileConverterTest, StereoCallChannelMatchesSoxInLengthAndPitch)
{
    struct Case {
        uint8_t channel;
        int remix;
        int kept, dropped;   // Hz
    };
    const std::string input = folder.file("call.wav");
    MakeTones(input, 8000, { 1000, 2500 }, 10);
    for (const Case& test : { Case { L, 1, 1000, 2500 }, Case { R, 2, 2500, 1000 } }) {
        log.clear();
        const std::string output = folder.file(std::string("tmp_") + GetChannelName(test.channel) + ".wav");
        auto source = CreateAudioFile(input);
        ASSERT_TRUE(source);
        ASSERT_EQ(convert(*source, test.channel, output), 0);

        EXPECT_TRUE(log.contains("Converting " + input + ", channel " + GetChannelName(test.channel) + " to " + output));
        // 10 seconds at 16000 samples of 2 bytes make 320000. The figure follows from the length
        // of the source, while the real size may differ by the resampler's delay.
        EXPECT_TRUE(log.contains("AudioFileConverter Expected output bytes = 320000"));
        const WaveContent ours = ReadOutput(output);
        const auto reference = SoxReference(input, folder.file("sox.wav"), test.remix);
        // Only the lengths are compared with sox, since two different resamplers need not agree
        // sample for sample; the tones below judge the content.
        EXPECT_NEAR(static_cast<double>(ours.samples.size()), static_cast<double>(reference.size()), kResamplerDelay);
        EXPECT_EQ(ours.dataSize(), ours.samples.size() * 2);
        // The RIFF size leaves out its own tag and size field: 44 header bytes less 8 are 36, plus
        // the data.
        EXPECT_EQ(ours.riffSize(), ours.dataSize() + 36);
        EXPECT_GT(PowerAt(ours.samples, test.kept), 1000 * PowerAt(ours.samples, test.dropped));
        // 1500 Hz is in neither channel, so strength there would have been added by the conversion
        // itself.
        EXPECT_GT(PowerAt(ours.samples, test.kept), 1000 * PowerAt(ours.samples, 1500));
    }
}

TEST_F(AudioFileConverterTest, OutputIsAWaveFileTheReaderTakes)
{
    const std::string input = folder.file("mono8k.wav");
    MakeTones(input, 8000, { 1000 }, 3);
    auto source = CreateAudioFile(input);
    ASSERT_TRUE(source);
    const std::string output = folder.file("tmp_MONO.wav");
    ASSERT_EQ(convert(*source, MONO, output), 0);

    const WaveContent ours = ReadOutput(output);
    // The byte rate 32000 is 16000 samples times 2 bytes, and a frame of one 16-bit channel takes
    // 2 bytes. The RIFF size is built from the data size found in the same header, so this checks
    // that the two agree; the reader's frame count below ties them to the samples.
    EXPECT_EQ(ours.header.substr(0, 36),
              "RIFF" + Le32(ours.dataSize() + 36) + "WAVEfmt " + Le32(16) + Le16(1) + Le16(1) + Le32(16000)
                  + Le32(32000) + Le16(2) + Le16(16));
    EXPECT_EQ(ours.header.substr(36, 4), "data");
    AudioFileWavePcm reader;
    ASSERT_EQ(reader.open(output), 0);
    EXPECT_EQ(reader.channelCount(), 1);
    EXPECT_EQ(reader.sampleRate(), 16000u);
    EXPECT_EQ(reader.totalFrames(), ours.samples.size());
    // Nothing of the end is held back in the resampler: its delay comes out too.
    EXPECT_GE(ours.samples.size(), 48000u);
    // 3 seconds at 16 kHz are 48000 samples, so the output may be longer than that by the delay
    // but not shorter.
    EXPECT_LE(ours.samples.size(), 48000u + kResamplerDelay);
    // Takes the 736 samples that end 64 before the end, about 46 ms. The last 64 are left out
    // because the tone may already be fading there, while a tail of silence would show as a
    // missing 1000 Hz.
    const std::vector<int16_t> tail(ours.samples.end() - 800, ours.samples.end() - kResamplerDelay);
    EXPECT_GT(PowerAt(tail, 1000), 1000 * PowerAt(tail, 2000));
}

TEST_F(AudioFileConverterTest, SixteenKilohertzIsCopiedWithoutResampling)
{
    struct Case {
        unsigned channels;
        uint8_t channel;
        size_t offset;   // of the kept channel in a frame
    };
    for (const Case& test : { Case { 1, MONO, 0 }, Case { 2, L, 0 }, Case { 2, R, 1 } }) {
        log.clear();
        const std::string input = folder.file("in16k.wav");
        MakeSoxWave(input, 16000, test.channels, 1.5);
        const auto samples = SoxSamples(input);
        std::vector<int16_t> expected;
        // Stereo samples are interleaved, so the second channel is at indexes 1, 3, 5 and so on;
        // for mono the step is 1 and everything is kept.
        for (size_t i = test.offset; i < samples.size(); i += test.channels)
            expected.push_back(samples[i]);

        auto source = CreateAudioFile(input);
        ASSERT_TRUE(source);
        const std::string output = folder.file("out16k.wav");
        ASSERT_EQ(convert(*source, test.channel, output), 0);
        const WaveContent ours = ReadOutput(output);
        // Exact equality can be asked for here because no resampler touches the samples. The size
        // is exact for the same reason: 1.5 seconds times 32000 bytes are 48000.
        EXPECT_EQ(ours.samples, expected) << GetChannelName(test.channel);
        EXPECT_TRUE(log.contains("AudioFileConverter Expected output bytes = 48000"));
        EXPECT_EQ(ours.dataSize(), 48000u);
    }
}

TEST_F(AudioFileConverterTest, MonoOggOpusUsesItsLeftSamples)
{
    const std::string wave = folder.file("mono.wav");
    MakeTones(wave, 8000, { 1000 }, 4);
    const std::string ogg = folder.file("mono.ogg");
    MakeOpus(wave, ogg, 7);
    auto source = CreateAudioFile(ogg);
    ASSERT_TRUE(source);
    // The recording has one channel but the reader delivers two, so the converter must accept MONO
    // by the source's count while stepping through the samples by the reader's.
    ASSERT_EQ(source->sourceChannelCount(), 1);
    ASSERT_EQ(source->channelCount(), 2);
    // Opus is decoded at 48 kHz, so a third of the frames remain: 192000 frames, or 4 seconds,
    // give 64000 samples and 128000 bytes. The division comes before the doubling, which rounds to
    // whole samples and keeps the byte count even.
    const uint32_t expectedBytes = static_cast<uint32_t>(source->totalFrames() * 16000 / 48000 * 2);

    const std::string output = folder.file("tmp_MONO.wav");
    ASSERT_EQ(convert(*source, MONO, output), 0);
    EXPECT_TRUE(log.contains("AudioFileConverter Expected output bytes = " + std::to_string(expectedBytes)));
    const WaveContent ours = ReadOutput(output);
    EXPECT_NEAR(static_cast<double>(ours.samples.size()), expectedBytes / 2.0, kResamplerDelay);
    EXPECT_GT(PowerAt(ours.samples, 1000), 1000 * PowerAt(ours.samples, 3000));
}

TEST_F(AudioFileConverterTest, WrongChannelForTheRecordingIsRefusedWithoutAFile)
{
    struct Case {
        unsigned channels;
        uint8_t channel;
        std::string message;
    };
    // The messages are matched letter for letter as spelled here, so a change of wording in the
    // converter has to be made in this table too.
    const std::vector<Case> cases = {
        { 2, MONO, "AudioFileConverter Unexpected: mono output requestted for stereo file" },
        { 1, L, "AudioFileConverter Unexpected: L/R output requestted for mono file" },
        { 1, R, "AudioFileConverter Unexpected: L/R output requestted for mono file" },
    };
    for (const Case& test : cases) {
        log.clear();
        const std::string input = folder.file("in.wav");
        MakeSoxWave(input, 8000, test.channels, 0.5);
        auto source = CreateAudioFile(input);
        ASSERT_TRUE(source);
        const std::string output = folder.file("refused.wav");
        EXPECT_EQ(convert(*source, test.channel, output), -1);
        EXPECT_TRUE(log.contains(test.message));
        // The channel has to be checked before the output is opened, or a refused call would leave
        // an empty file behind.
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

TEST_F(AudioFileConverterTest, UnusualChannelCountsAreRefusedWithoutAFile)
{
    struct Case {
        int dataChannels, sourceChannels;
        uint8_t channel;
        std::string message;
    };
    // The last case has an acceptable source count of 2 but only one channel in the data, so the
    // wanted channel cannot be picked out of the frames. It is told from a count that is not
    // handled at all by its own message.
    const std::vector<Case> cases = {
        { 3, 3, L, "AudioFileConverter Unhandled source channels number = 3" },
        { 0, 0, MONO, "AudioFileConverter Unhandled source channels number = 0" },
        { 1, 2, L, "AudioFileConverter Unexpected source channels number = 2" },
    };
    for (const Case& test : cases) {
        log.clear();
        UnusualSource source(test.dataChannels, test.sourceChannels);
        const std::string output = folder.file("refused.wav");
        EXPECT_EQ(convert(source, test.channel, output), -1);
        EXPECT_TRUE(log.contains(test.message)) << test.message;
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

TEST_F(AudioFileConverterTest, OutputThatCannotBeCreatedIsRefused)
{
    const std::string input = folder.file("in.wav");
    MakeSoxWave(input, 8000, 1, 0.5);
    auto source = CreateAudioFile(input);
    ASSERT_TRUE(source);
    // Opening a file for writing does not create the folders above it, so this path fails at the
    // open.
    const std::string output = folder.file("missing folder/tmp_MONO.wav");
    EXPECT_EQ(convert(*source, MONO, output), -1);
    EXPECT_TRUE(log.contains("AudioFileConverter Failed to create output file [" + output + "]"));
}

TEST_F(AudioFileConverterTest, FailedWriteIsReported)
{
    const std::string input = folder.file("in.wav");
    MakeSoxWave(input, 8000, 2, 2);
    auto source = CreateAudioFile(input);
    ASSERT_TRUE(source);
    // /dev/full opens like an ordinary file, but writing to it fails with "no space left", so the
    // conversion gets past the open and fails at its output.
    EXPECT_EQ(convert(*source, R, "/dev/full"), -1);
    EXPECT_TRUE(log.contains("AudioFileConverter Error writing output file"));
}

// No recorder writes more than 768 kHz: a header that claims more (or 0) is
// damaged, and is refused before a resampler is set up for it (4 GHz took a
// slot for over a minute).
TEST_F(AudioFileConverterTest, ImpossibleSampleRatesAreADamagedHeader)
{
    for (const uint32_t rate : { 0u, 768001u, 4000000000u }) {
        const std::string input = folder.file("rate.wav");
        // The header announces 8 data bytes and 8 follow, which leaves the rate as the only thing
        // wrong with the file.
        WriteFile(input, PcmHeader(1, rate, 8) + std::string(8, '\1'));
        std::string reason;
        EXPECT_FALSE(CreateAudioFile(input, reason)) << rate;
        EXPECT_NE(reason.find("damaged WAVE header"), std::string::npos) << rate << ": " << reason;

        // The reader above already refuses such a file, so a source that merely claims the rate is
        // needed to reach the converter's own check. One channel in both counts makes MONO a valid
        // request, and the refusal can then be due to the rate alone.
        class ClaimingSource : public UnusualSource {
        public:
            explicit ClaimingSource(uint32_t rate) : UnusualSource(1, 1), rate(rate) {}
            unsigned sampleRate() const override { return rate; }
            uint32_t rate;
        };
        ClaimingSource source(rate);
        log.clear();
        EXPECT_EQ(convert(source, MONO, folder.file("out.wav")), -1) << rate;
        EXPECT_TRUE(log.contains("AudioFileConverter Refused: a sample rate of " + std::to_string(rate)
            + " Hz is a damaged header"))
            << rate;
        EXPECT_FALSE(std::filesystem::exists(folder.file("out.wav"))) << rate;
    }
    // 768000 is the highest rate still accepted, one below a refused case. 0.05 seconds of it are
    // 38400 frames and come out as about 800. This conversion writes the name whose absence the
    // loop checks, so it has to come after the loop.
    const std::string highest = folder.file("highest.wav");
    MakeTones(highest, 768000, { 1000 }, 0.05);
    auto source = CreateAudioFile(highest);
    ASSERT_TRUE(source);
    EXPECT_EQ(convert(*source, MONO, folder.file("out.wav")), 0);
    EXPECT_NEAR(static_cast<double>(ReadOutput(folder.file("out.wav")).samples.size()), 800.0, kResamplerDelay);
}

// A stereo file cut in the middle of a frame: the incomplete frame is
// dropped, the rest is transcribed.
TEST_F(AudioFileConverterTest, StereoEndingInTheMiddleOfAFrameDropsThatFrame)
{
    const std::string input = folder.file("odd.wav");
    std::string samples;
    for (int frame = 0; frame < 1000; ++frame)
        samples += std::string("\x10\x00\x20\x00", 4);
    samples += std::string("\x10\x00", 2);
    // 1000 whole frames of 4 bytes and half a frame make 4002 bytes, and the header announces them
    // all, so the cut is in the data and not in a wrong size.
    WriteFile(input, PcmHeader(2, 16000, static_cast<uint32_t>(samples.size())) + samples);
    auto source = CreateAudioFile(input);
    ASSERT_TRUE(source);
    // Both rounds use the same source, which the first has read to its end, so convert has to
    // begin at the start of the recording each time. At 16 kHz nothing is resampled, and 1000
    // frames give exactly 1000 samples.
    for (const uint8_t channel : { L, R }) {
        const std::string output = folder.file("out.wav");
        ASSERT_EQ(convert(*source, channel, output), 0);
        const WaveContent ours = ReadOutput(output);
        ASSERT_EQ(ours.samples.size(), 1000u);
        EXPECT_EQ(ours.dataSize(), 2000u);
        EXPECT_EQ(ours.samples.front(), channel == L ? 0x10 : 0x20);
        EXPECT_EQ(ours.samples.back(), channel == L ? 0x10 : 0x20);
    }
    EXPECT_TRUE(log.contains("AudioFileConverter Incomplete last frame of the source dropped"));
}

TEST_F(AudioFileConverterTest, SourceThatEndsEarlyStillGivesAConsistentFile)
{
    const std::string input = folder.file("shrinking.wav");
    MakeSoxWave(input, 8000, 2, 5);
    auto source = CreateAudioFile(input);
    ASSERT_TRUE(source);
    const uint64_t totalFrames = source->totalFrames();
    // Leaves 5000 of the 40000 stereo frames, at 4 bytes each, while the reader still counts on
    // the length it found when it was opened.
    std::filesystem::resize_file(input, 44 + 20000);   // after the reader has measured it

    const std::string output = folder.file("out.wav");
    ASSERT_EQ(convert(*source, R, output), 0);
    std::smatch match;
    std::string line;
    for (const std::string& message : log.messages())
        if (message.starts_with("AudioFileConverter End of source file"))
            line = message;
    const std::regex pattern(R"(AudioFileConverter End of source file, got (\d+) samples from source, (\d+) frames missing)");
    ASSERT_TRUE(std::regex_match(line, match, pattern)) << line;
    // The message counts samples of both channels but missing frames, hence the halving: 10000
    // samples are 5000 frames, and with 35000 missing they make up the 40000.
    EXPECT_EQ(std::stoull(match[1]) / 2 + std::stoull(match[2]), totalFrames);
    const WaveContent ours = ReadOutput(output);
    EXPECT_EQ(ours.dataSize(), ours.samples.size() * 2);
    EXPECT_LT(ours.samples.size(), totalFrames);
}

TEST_F(AudioFileConverterTest, StopFlagEndsTheWorkBeforeTheNextChunk)
{
    // A real reader that raises the flag after its third chunk.
    class StoppingReader : public AudioFileWavePcm {
    public:
        explicit StoppingReader(std::atomic<bool>& flag) : flag(flag) {}
        int read(int16_t* buffer, unsigned& count) override
        {
            // The flag goes up before the third read delivers its data, so that chunk still
            // reaches the converter, which has to notice the stop afterwards. A fourth read would
            // show that it did not.
            if (++reads == 3)
                flag.store(true);
            return AudioFileWavePcm::read(buffer, count);
        }
        int reads = 0;

    private:
        std::atomic<bool>& flag;
    };
    const std::string input = folder.file("long.wav");
    MakeSoxWave(input, 8000, 2, 10);
    StoppingReader source(stop);
    ASSERT_EQ(source.open(input), 0);
    const std::string output = folder.file("stopped.wav");
    ASSERT_EQ(convert(source, L, output), 0);
    EXPECT_EQ(source.reads, 3);
    const WaveContent ours = ReadOutput(output);
    // Two chunks of 2048 frames, doubled: the resampler sees the stop that
    // came with the third, and its delay is not flushed.
    EXPECT_NEAR(static_cast<double>(ours.samples.size()), 2 * 4096.0, kResamplerDelay);
    // A stop is not an error: convert returns 0, and the header must describe the shorter data
    // really written.
    EXPECT_EQ(ours.dataSize(), ours.samples.size() * 2);

    log.clear();
    AudioFileWavePcm again;
    ASSERT_EQ(again.open(input), 0);
    ASSERT_EQ(convert(again, L, output), 0);   // flag still set: header only
    EXPECT_EQ(ReadOutput(output).samples.size(), 0u);
    EXPECT_EQ(ReadOutput(output).dataSize(), 0u);
    // The expected size is logged even though no sample is written, as it comes from the length of
    // the source: 10 seconds times 32000 bytes.
    EXPECT_TRUE(log.contains("AudioFileConverter Expected output bytes = 320000"));
}

TEST(ConverterWaveHeaderTest, FortyFourBytesInOrderAndFailureOnAFileThatTakesNoWrites)
{
    TempDir folder;
    const std::string path = folder.file("header.wav");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(file);
    EXPECT_EQ(AudioFileConverter::writeWaveHeader(file, 1, 1, 16000, 16, 320000), 0);
    std::fclose(file);
    EXPECT_EQ(ReadFile(path), PcmHeader(1, 16000, 320000));

    file = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(file);
    // Without a buffer the write goes to the file at once, so the failure shows in the call itself
    // and not at a later flush. setvbuf has to come before any other use of the stream.
    std::setvbuf(file, nullptr, _IONBF, 0);
    EXPECT_EQ(AudioFileConverter::writeWaveHeader(file, 1, 1, 16000, 16, 320000), -1);
    std::fclose(file);
}
