/*
 * Checks the Ogg Opus reader on files encoded during the test, with opusdec's output as the
 * independent reference for samples and length. The helpers read interleaved stereo, two samples
 * to a frame, while positions and seeks count frames. The later tests follow the reader's state:
 * meeting the end, seeking back by reopening, a reopen that fails, and closing. Captured log
 * messages show which of these paths was taken.
 */
#include "core/audio/AudioFileOggOpus.h"

#include "AudioFixtures.h"
#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr unsigned kRate = 48000;

std::vector<int16_t> ReadAll(AudioFile& reader)
{
    std::vector<int16_t> samples;
    std::vector<int16_t> block(4000);
    // The guard ends the loop if the reader never reports its end, so such a fault does not hang
    // the test. count goes in as the samples wanted and comes back as the samples delivered, so
    // only that part of the block is kept.
    for (int guard = 0; guard < 100000 && !reader.eof(); ++guard) {
        unsigned count = static_cast<unsigned>(block.size());
        EXPECT_EQ(reader.read(block.data(), count), 0);
        samples.insert(samples.end(), block.begin(), block.begin() + count);
    }
    return samples;
}

std::vector<int16_t> ReadFrames(AudioFile& reader, size_t frames)
{
    std::vector<int16_t> samples(2 * frames);
    unsigned count = static_cast<unsigned>(samples.size());
    EXPECT_EQ(reader.read(samples.data(), count), 0);
    // Cut to what was delivered, so a short read shows in the size of the result.
    samples.resize(count);
    return samples;
}

bool AllZero(const std::vector<int16_t>& samples)
{
    return std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; });
}

// Root mean square difference between a block read at frame and the
// continuous decode shifted by lag frames, over the block's frames from skip on.
double Difference(const std::vector<int16_t>& block, const std::vector<int16_t>& whole, size_t frame, int lag,
                  size_t skip)
{
    double sum = 0;
    size_t counted = 0;
    for (size_t i = 2 * skip; i < block.size(); ++i) {
        // Both hold two samples per frame, so a lag moves the index by twice its value. Frame 1
        // with lag -3 gives -4, which wraps as unsigned and comes right again once i, at least
        // 9600 with the skip used here, is added: 9596. at() throws if the index leaves the
        // decode.
        const double d = block[i] - whole.at(static_cast<size_t>(2 * (static_cast<ptrdiff_t>(frame) + lag)) + i);
        sum += d * d;
        ++counted;
    }
    return std::sqrt(sum / static_cast<double>(counted));
}

class OggOpusTest : public ::testing::Test {
protected:
    // opusenc encodes a sox-made sweep of the given shape.
    std::string opusFile(const std::string& name, unsigned rate, unsigned channels, double seconds, int serial = 1)
    {
        const std::string wave = folder.file(name + ".wav");
        // Quiet enough that six channels mixed down to two do not clip: the
        // library's soft clipping depends on where a read call ends, so
        // clipped samples would differ from opusdec's by chance.
        MakeSoxWave(wave, rate, channels, seconds, "wavpcm", 16, channels > 2 ? -15.0 : -3.0);
        const std::string opus = folder.file(name + ".ogg");
        MakeOpus(wave, opus, serial);
        return opus;
    }

    // Reads to the end, so the next seek reopens the stream.
    void drain()
    {
        ReadAll(reader);
        ASSERT_TRUE(reader.eof());
    }

    // Members are destroyed in reverse order, so the reader goes before the folder that holds its
    // file.
    TempDir folder;
    LogCapture log;
    AudioFileOggOpus reader;
};

// The shape of a recording before encoding; the reader delivers 48 kHz stereo whatever it was.
struct Source {
    unsigned rate;
    unsigned channels;
};

// Found by GoogleTest, which then names the source in a failure instead of printing its bytes.
void PrintTo(const Source& source, std::ostream* out)
{
    *out << source.rate << " Hz, " << source.channels << " channel(s)";
}

class OggOpusSourceTest : public OggOpusTest, public ::testing::WithParamInterface<Source> {};

} // namespace

TEST_P(OggOpusSourceTest, DeliversStereoAt48kHzAsOpusdecDecodes)
{
    const Source source = GetParam();
    const std::string path = opusFile("call", source.rate, source.channels, 0.7);
    const std::vector<int16_t> expected = OpusdecStereoSamples(path);
    ASSERT_FALSE(expected.empty());

    ASSERT_EQ(reader.open(path), 0);
    EXPECT_EQ(reader.channelCount(), 2);
    EXPECT_EQ(reader.sourceChannelCount(), static_cast<int>(source.channels));
    EXPECT_EQ(reader.sampleRate(), kRate);
    // The reference counts samples of both channels, hence half as many frames.
    EXPECT_EQ(reader.totalFrames(), expected.size() / 2);
    EXPECT_EQ(reader.position(), 0u);
    EXPECT_TRUE(log.contains("Opus real channel count = " + std::to_string(source.channels)));

    const std::vector<int16_t> samples = ReadAll(reader);
    EXPECT_EQ(samples, expected);
    // A mono source is delivered with the same sample on both sides.
    if (source.channels == 1) {
        for (size_t i = 0; i + 1 < samples.size(); i += 2)
            ASSERT_EQ(samples[i], samples[i + 1]) << "frame " << i / 2;
    }
    EXPECT_TRUE(reader.eof());
    EXPECT_EQ(reader.position(), reader.totalFrames());
    // The end is logged once, however often eof() is asked afterwards.
    EXPECT_EQ(log.count("End of Opus/OGG file, ret = 0"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Sources, OggOpusSourceTest,
                         ::testing::Values(Source{8000, 1}, Source{16000, 2}, Source{48000, 1}, Source{48000, 2}),
                         [](const auto& info) {
                             // Gives names such as "8000Hz1ch"; GoogleTest accepts only letters,
                             // digits and underscores here.
                             return std::to_string(info.param.rate) + "Hz" + std::to_string(info.param.channels) + "ch";
                         });

TEST_F(OggOpusTest, SixChannelStreamIsRefused)
{
    const std::string path = opusFile("six", 48000, 6, 0.2);
    // The file opens as Opus and is refused only for its channel count, so the result differs from
    // the -1 for a file that is not Opus.
    EXPECT_EQ(reader.open(path), -2);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Opus real channel count = 6",
                                  "Opus/OGG: unexpected number of channels in source file (" + path + ")!"}));
    EXPECT_EQ(reader.close(), -1) << "the stream was freed";
}

TEST_F(OggOpusTest, WaveFileIsNotOpus)
{
    const std::string path = folder.file("call.ogg");
    MakeSoxWave(path, 8000, 1, 0.2, "wav");
    // The name ends in .ogg but the contents are WAVE, so the refusal comes from the data. The
    // path is kept even though the open failed.
    EXPECT_EQ(reader.open(path), -1);
    EXPECT_TRUE(log.containsText("Failed to open " + path + " as Opus/OGG, ret code = -"));
    EXPECT_EQ(reader.fileName(), path);
    EXPECT_EQ(reader.close(), -1);
}

TEST_F(OggOpusTest, ChainedStreamCoversEveryLinkAndChecksTheFirstOnly)
{
    // Two files one after the other form a chained stream; the second link
    // has other channel counts than the first.
    struct Chain {
        const char* name;
        Source first;
        Source second;
    };
    // Six channels are refused in a first link, yet the second chain has to open and decode to its
    // end with six in its second.
    for (const Chain& chain : {Chain{"mono then stereo", {8000, 1}, {48000, 2}},
                               Chain{"stereo then six channels", {16000, 2}, {48000, 6}}}) {
        SCOPED_TRACE(chain.name);
        // The two links carry different serial numbers, 11 and 22, as Ogg requires of the streams
        // in a chain.
        const std::string first = opusFile("first", chain.first.rate, chain.first.channels, 0.5, 11);
        const std::string second = opusFile("second", chain.second.rate, chain.second.channels, 0.3, 22);
        const std::string path = folder.file("chained.ogg");
        WriteFile(path, ReadFile(first) + ReadFile(second));
        const std::vector<int16_t> expected = OpusdecStereoSamples(path);
        // The first link alone gives the length that the whole chain must exceed. The next open
        // replaces this stream without a close in between.
        ASSERT_EQ(reader.open(first), 0);
        const uint64_t firstFrames = reader.totalFrames();

        ASSERT_EQ(reader.open(path), 0);
        EXPECT_EQ(reader.sourceChannelCount(), static_cast<int>(chain.first.channels));
        EXPECT_GT(reader.totalFrames(), firstFrames);
        EXPECT_EQ(reader.totalFrames(), expected.size() / 2);
        EXPECT_EQ(ReadAll(reader), expected);
    }
}

TEST_F(OggOpusTest, SeekThenReadLandsOnTheFrame)
{
    const std::string path = opusFile("call", 48000, 2, 3.0);
    ASSERT_EQ(reader.open(path), 0);
    const std::vector<int16_t> whole = ReadAll(reader);

    // After a seek the decoder starts afresh a little before the target, so
    // the first few tens of milliseconds differ slightly from the continuous
    // decode; from 100 ms on they agree closely, and only at the right frame.
    constexpr size_t kSettle = kRate / 10;
    // 300 ms, or 14400 frames: the first 4800 are skipped as settling and 9600 are compared.
    constexpr size_t kBlock = 3 * kSettle;
    // The last target plus a block ends at frame 114401, well within the 144000 frames of three
    // seconds.
    for (uint64_t frame : {uint64_t{1}, uint64_t{960}, uint64_t{12345}, uint64_t{48000}, uint64_t{100001}}) {
        SCOPED_TRACE(frame);
        log.clear();
        ASSERT_EQ(reader.seek(frame), 0);
        EXPECT_TRUE(log.contains("Opus: seek to " + std::to_string(frame)));
        EXPECT_FALSE(reader.eof());
        const std::vector<int16_t> block = ReadFrames(reader, kBlock);
        ASSERT_EQ(block.size(), 2 * kBlock);
        EXPECT_EQ(reader.position(), frame + kBlock);

        const double atFrame = Difference(block, whole, frame, 0, kSettle);
        // A seek that missed by up to three frames would match best at one of these lags. The
        // right frame must beat each of them tenfold.
        for (int lag : {-3, -2, -1, 1, 2, 3})
            EXPECT_LT(10 * atFrame, Difference(block, whole, frame, lag, kSettle)) << "lag " << lag;
        // The ratio alone says nothing about how good the match is, so the difference itself is
        // bounded too.
        EXPECT_LT(atFrame, 200.0);
    }
}

TEST_F(OggOpusTest, ReadPastTheEndGivesZerosUntilASeek)
{
    ASSERT_EQ(reader.open(opusFile("call", 8000, 1, 0.3)), 0);
    const std::vector<int16_t> whole = ReadAll(reader);
    log.clear();
    // Filled with 7, so that zeros afterwards can only have been written by the read.
    std::vector<int16_t> block(4000, 7);
    unsigned count = 4000;
    EXPECT_EQ(reader.read(block.data(), count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(AllZero(block));
    EXPECT_TRUE(reader.eof());
    EXPECT_TRUE(log.messages().empty()) << "nothing more is read once the end was met";
}

TEST_F(OggOpusTest, SeekAfterTheEndReopensAndResumesAtTheTarget)
{
    const std::string path = opusFile("call", 48000, 2, 2.0);
    // The reference is a reader that seeks without having met the end. Both decoders start afresh
    // before the target, so their samples can be compared exactly, which a continuous decode would
    // not allow.
    AudioFileOggOpus fresh;
    ASSERT_EQ(fresh.open(path), 0);
    ASSERT_EQ(fresh.seek(30000), 0);
    const std::vector<int16_t> expected = ReadFrames(fresh, 4000);

    ASSERT_EQ(reader.open(path), 0);
    drain();
    const uint64_t total = reader.totalFrames();
    ASSERT_EQ(reader.seek(30000), 0);
    EXPECT_FALSE(reader.eof());
    EXPECT_EQ(reader.totalFrames(), total);
    EXPECT_EQ(ReadFrames(reader, 4000), expected) << "the reopened stream decodes as a fresh one";
    EXPECT_EQ(reader.position(), 34000u);
}

TEST_F(OggOpusTest, FailedReopenLeavesNoStreamAndReadsEndAtOnce)
{
    const std::string path = opusFile("call", 8000, 1, 0.3);
    ASSERT_EQ(reader.open(path), 0);
    // At the end a seek has to open the file again by its path, so renaming the file makes just
    // that step fail.
    drain();
    std::filesystem::rename(path, path + ".gone");
    log.clear();

    EXPECT_EQ(reader.seek(0), -1);
    ASSERT_EQ(log.messages().size(), 2u);
    EXPECT_EQ(log.messages()[0], "Opus: seek to 0");
    // rfind with position 0 tests for a prefix; the number after the minus sign is left open.
    EXPECT_EQ(log.messages()[1].rfind("Failed to reopen " + path + " as Opus/OGG, ret code = -", 0), 0u);

    std::vector<int16_t> block(4000, 7);
    unsigned count = 4000;
    EXPECT_EQ(reader.read(block.data(), count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(AllZero(block));
    // Without a stream the reader counts as being at its end, so loops that read until eof() still
    // finish.
    EXPECT_TRUE(reader.eof());
    EXPECT_EQ(reader.seek(0), -1);
    EXPECT_EQ(reader.close(), -1);
}

TEST_F(OggOpusTest, SeekBeyondTheEndFailsAndKeepsTheStream)
{
    ASSERT_EQ(reader.open(opusFile("call", 8000, 1, 0.3)), 0);
    // One second past the end. The exact code is not fixed here, only that it is negative and the
    // same as in the log.
    const int status = reader.seek(reader.totalFrames() + 48000);
    EXPECT_LT(status, 0);
    EXPECT_TRUE(log.contains("Opus seek failed, status = " + std::to_string(status)));
    ASSERT_EQ(reader.seek(0), 0);
    // 100 frames are 200 samples, which proves that the stream still decodes after the failed
    // seek.
    EXPECT_EQ(ReadFrames(reader, 100).size(), 200u);
}

TEST_F(OggOpusTest, ReadLoopsUntilTheAskedCountIsDelivered)
{
    ASSERT_EQ(reader.open(opusFile("call", 48000, 2, 0.5)), 0);
    std::vector<int16_t> block(4000);
    unsigned count = 4000;
    // 4000 samples are 2000 frames, and a single call has to deliver them all while the file still
    // has enough.
    EXPECT_EQ(reader.read(block.data(), count), 0);
    EXPECT_EQ(count, 4000u);
    EXPECT_EQ(reader.position(), 2000u);
}

TEST_F(OggOpusTest, ReadOfNoSamplesLeavesTheBufferAlone)
{
    ASSERT_EQ(reader.open(opusFile("call", 8000, 1, 0.2)), 0);
    int16_t block[4] = {5, 6, 7, 8};
    unsigned count = 0;
    EXPECT_EQ(reader.read(block, count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(block[0], 5);
    EXPECT_EQ(block[3], 8);
    // Zero samples delivered must not be taken for the end when none were asked for.
    EXPECT_FALSE(reader.eof());
}

TEST_F(OggOpusTest, CloseTwice)
{
    ASSERT_EQ(reader.open(opusFile("call", 8000, 1, 0.2)), 0);
    EXPECT_EQ(reader.close(), 0);
    EXPECT_EQ(reader.close(), -1);
    // After a close, seek fails although the file is still there; it reopens after the end of the
    // stream, not after a close.
    EXPECT_EQ(reader.seek(0), -1);
}
