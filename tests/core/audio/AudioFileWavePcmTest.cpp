/*
 * Checks a reader of 16-bit PCM WAVE files in two ways: against sox's own decode of files that sox
 * made, and against headers patched or built byte by byte to be unusual or broken. The tests but
 * the last share a fixture with one reader, a temporary folder and a log capture; they open a
 * file, read or seek in it and compare samples, lengths and log lines. Lengths and positions count
 * frames, whereas read counts single samples, so stereo tests convert by two. The last test calls
 * the header parser directly and checks the code of each step at which it gives up.
 */
#include "core/audio/AudioFileWavePcm.h"

#include "AudioFixtures.h"
#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Twelve bytes of RIFF header, 24 of fmt chunk and 8 of data chunk header; in this layout the RIFF
// size sits at offset 4 and the data size at 40.
constexpr size_t kCanonicalHeaderSize = 44;

// Reads everything in blocks of 4000 samples, as the player does.
std::vector<int16_t> ReadAll(AudioFile& reader)
{
    std::vector<int16_t> samples;
    std::vector<int16_t> block(4000);
    // The guard ends the loop after 100000 blocks, so a reader that does not reach eof fails the
    // comparison instead of hanging the test.
    for (int guard = 0; guard < 100000 && !reader.eof(); ++guard) {
        // count goes in as the room in the block and comes back as the samples delivered, so it is
        // set afresh for each read.
        unsigned count = static_cast<unsigned>(block.size());
        EXPECT_EQ(reader.read(block.data(), count), 0);
        samples.insert(samples.end(), block.begin(), block.begin() + count);
    }
    return samples;
}

std::string LogLineOpened(const std::string& path, unsigned channels, unsigned rate, uint64_t frames)
{
    return "File " + path + ": channels = " + std::to_string(channels) + ", srate = " + std::to_string(rate) +
           ", total PCM frames " + std::to_string(frames);
}

// Members are destroyed in reverse order, so the reader goes before the log and the folder. Tests
// reopen the one reader without closing it, which leaves it to open to drop the earlier file's
// state.
class WavePcmTest : public ::testing::Test {
protected:
    // A sox-made 16-bit file and sox's own decode of it.
    std::string soxFile(const std::string& name, unsigned rate, unsigned channels, double seconds = 0.5)
    {
        const std::string path = folder.file(name);
        MakeSoxWave(path, rate, channels, seconds);
        return path;
    }

    // Writes bytes as a file and opens it; returns open's result.
    int openBytes(const std::string& name, const std::string& bytes)
    {
        const std::string path = folder.file(name);
        WriteFile(path, bytes);
        return reader.open(path);
    }

    TempDir folder;
    LogCapture log;
    AudioFileWavePcm reader;
};

struct Shape {
    unsigned rate;
    unsigned channels;
};

void PrintTo(const Shape& shape, std::ostream* out)
{
    *out << shape.rate << " Hz, " << shape.channels << " channel(s)";
}

// WavePcmTest already is a ::testing::Test, so WithParamInterface is added; TestWithParam would
// bring in a second Test base.
class WavePcmShapeTest : public WavePcmTest, public ::testing::WithParamInterface<Shape> {};

} // namespace

TEST_P(WavePcmShapeTest, DeliversWhatSoxDecodes)
{
    const Shape shape = GetParam();
    const std::string path = soxFile("call.wav", shape.rate, shape.channels);
    const std::vector<int16_t> expected = SoxSamples(path);
    ASSERT_FALSE(expected.empty());

    ASSERT_EQ(reader.open(path), 0);
    EXPECT_EQ(reader.channelCount(), static_cast<int>(shape.channels));
    EXPECT_EQ(reader.sourceChannelCount(), static_cast<int>(shape.channels));
    EXPECT_EQ(reader.sampleRate(), shape.rate);
    EXPECT_EQ(reader.totalFrames(), expected.size() / shape.channels);
    EXPECT_EQ(reader.position(), 0u);
    EXPECT_TRUE(log.contains(LogLineOpened(path, shape.channels, shape.rate, reader.totalFrames())));

    EXPECT_EQ(ReadAll(reader), expected);
    EXPECT_TRUE(reader.eof());
    EXPECT_EQ(reader.position(), reader.totalFrames());
    // At 8000 Hz mono the 4000 samples fill one block exactly, while 44100 Hz mono gives 22050,
    // five blocks and 2050 more; the end is logged once either way.
    EXPECT_EQ(log.count("End of wave file"), 1u);
}

INSTANTIATE_TEST_SUITE_P(RatesAndChannels, WavePcmShapeTest,
                         ::testing::Values(Shape{8000, 1}, Shape{8000, 2}, Shape{16000, 1}, Shape{16000, 2},
                                           Shape{44100, 1}, Shape{44100, 2}, Shape{48000, 1}, Shape{48000, 2}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate) + "Hz" + std::to_string(info.param.channels) + "ch";
                         });

TEST_F(WavePcmTest, ChunksBetweenFormatAndDataAreSkippedWithTheirPadByte)
{
    const std::string source = soxFile("source.wav", 8000, 2);
    const std::string original = ReadFile(source);
    ASSERT_EQ(original.substr(36, 4), "data");
    const std::vector<int16_t> expected = SoxSamples(source);

    // An odd-sized chunk is followed by a pad byte; an even one is not.
    const std::string insertions[] = {Chunk("LIST", "INFOISFT\x04\0\0\0sox\0"s), Chunk("LIST", "INFOx") + '\0',
                                      Chunk("junk", "") + Chunk("LIST", std::string(1001, 'L')) + '\0'};
    // The LIST bodies are 16, 5 and 1001 bytes long, and the last is preceded by a chunk with no
    // body at all. Missing a pad byte would put the search for the next chunk id one byte off.
    for (const std::string& inserted : insertions) {
        std::string bytes = original.substr(0, 36) + inserted + original.substr(36);
        PutLe32(bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
        SCOPED_TRACE(inserted.size());
        ASSERT_EQ(openBytes("list.wav", bytes), 0);
        EXPECT_EQ(reader.totalFrames(), expected.size() / 2);
        EXPECT_EQ(ReadAll(reader), expected);
    }
}

TEST_F(WavePcmTest, ChunkAfterTheDataIsNotPlayed)
{
    const std::string source = soxFile("source.wav", 16000, 1);
    std::string bytes = ReadFile(source) + Chunk("LIST", "INFOICMT" + Le32(16) + "outgoing call..." );
    PutLe32(bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
    const std::string path = folder.file("trailer.wav");
    WriteFile(path, bytes);
    const std::vector<int16_t> expected = SoxSamples(path);
    ASSERT_EQ(expected, SoxSamples(source));

    ASSERT_EQ(reader.open(path), 0);
    EXPECT_EQ(reader.totalFrames(), expected.size());
    EXPECT_EQ(ReadAll(reader), expected);
}

TEST_F(WavePcmTest, UnfinalisedDataSizePlaysToTheEndOfTheFile)
{
    const std::string source = soxFile("source.wav", 8000, 2);
    const std::string original = ReadFile(source);
    const std::vector<int16_t> samples = ToSamples(original.substr(kCanonicalHeaderSize));

    struct Case {
        const char* name;
        uint32_t riffSize;
        uint32_t dataSize;
    };
    for (const Case& entry : {Case{"zero", 0, 0}, Case{"sox on a pipe", 0x7FFFF024u, 0x7FFFF000u},
                              Case{"all ones", 0xFFFFFFFFu, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(entry.name);
        std::string bytes = original + "\x01\x02\x03";   // one more stereo frame and a lone byte
        PutLe32(bytes, 4, entry.riffSize);
        PutLe32(bytes, 40, entry.dataSize);
        ASSERT_EQ(openBytes("unfinished.wav", bytes), 0);
        // Half a second is 16000 data bytes, and 16003 divided by 4 is still 4000: the three extra
        // bytes make no whole frame.
        EXPECT_EQ(reader.totalFrames(), samples.size() / 2);
        std::vector<int16_t> expected = samples;
        // The first two extra bytes, 01 02, are one little-endian sample. It is delivered although
        // its frame has no second channel.
        expected.push_back(0x0201);
        EXPECT_EQ(ReadAll(reader), expected) << "the last sample is only half its frame; the lone byte never comes";
    }
}

TEST_F(WavePcmTest, StereoOf48000BytesHas12000Frames)
{
    std::string bytes = PcmHeader(2, 8000, 48000) + std::string(48000, '\x11');
    ASSERT_EQ(openBytes("exact.wav", bytes), 0);
    EXPECT_EQ(reader.totalFrames(), 12000u);
}

TEST_F(WavePcmTest, FormatsOtherThan16BitMonoOrStereoPcmAreRefused)
{
    struct Case {
        const char* name;
        unsigned channels;
        const char* soxType;
        unsigned bits;
        int result;
        const char* message;
    };
    // sox's "wav" writer gives six channels the extensible tag 65534, so that row stops at the
    // format check with -2 before its channels are looked at. "wavpcm" writes the plain PCM tag,
    // which lets the other rows reach the channel check and the check of the sample width.
    const Case cases[] = {
        {"extensible", 6, "wav", 16, -2, "Expecting WAVE PCM format, found: 65534"},
        {"eight bit", 1, "wav", 8, -4, "Wave: expecting 16 bits per sample, found 8"},
        {"six channels", 6, "wavpcm", 16, -3, "Expecting 1 or 2 channels in WAVE file, found 6"},
        {"24 bit stereo", 2, "wavpcm", 24, -4, "Wave: expecting 16 bits per sample, found 24"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        const std::string path = folder.file(std::string(entry.name) + ".wav");
        MakeSoxWave(path, 8000, entry.channels, 0.1, entry.soxType, entry.bits);
        log.clear();
        EXPECT_EQ(reader.open(path), entry.result);
        EXPECT_TRUE(log.contains(entry.message));
        EXPECT_EQ(reader.totalFrames(), 0u);
    }
}

TEST_F(WavePcmTest, BrokenHeadersAreRefusedWithTheirMessage)
{
    // A mono header for 4 data bytes, then the samples 1 and 2. The s suffix keeps the zero bytes,
    // at which a plain literal would end.
    const std::string good = PcmHeader(1, 8000, 4) + "\1\0\2\0"s;
    std::string tooLarge = good;
    PutLe32(tooLarge, 40, 41);   // the RIFF size is 36 + 4
    // The LIST chunk goes between the form type and fmt, and substr(12) drops the good file's own
    // RIFF header. The zero size is replaced on the next line, once the length is known.
    std::string fmtNotFirst = "RIFF" + Le32(0) + "WAVE" + Chunk("LIST", "INFO") + good.substr(12);
    PutLe32(fmtNotFirst, 4, static_cast<uint32_t>(fmtNotFirst.size() - 8));

    struct Case {
        const char* name;
        std::string bytes;
        const char* message;   // empty: the step logs nothing
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"twelve bytes", good.substr(0, 12), ""},
        {"text", "Hello, this is not audio at all", "RIFF id not matching"},
        {"form type", "RIFF" + Le32(4) + "AVI " + good.substr(12), "WAVE id not matching"},
        {"fmt not first", fmtNotFirst, "fmt id not matching"},
        {"chunk size too large", tooLarge, "chunk size too large (41 > 40)"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        log.clear();
        // ReadWaveHeader tells the steps apart, with -2 for a wrong form type or -9 for an
        // oversized chunk, but open folds them into -1, so the log line is what distinguishes them
        // here.
        EXPECT_EQ(openBytes("broken.wav", entry.bytes), -1);
        if (*entry.message) {
            EXPECT_TRUE(log.contains(entry.message));
        } else {
            EXPECT_TRUE(log.messages().empty());
        }
    }
}

TEST_F(WavePcmTest, MissingFileIsReported)
{
    const std::string path = folder.file("missing.wav");
    EXPECT_EQ(reader.open(path), -1);
    EXPECT_TRUE(log.contains("Failed to open " + path));
    // The path is kept even though the open failed, and close reports -1 because nothing is open.
    EXPECT_EQ(reader.fileName(), path);
    EXPECT_EQ(reader.close(), -1);
}

TEST_F(WavePcmTest, EveryTruncationOfTheHeaderFailsToOpen)
{
    std::string bytes = ReadFile(soxFile("source.wav", 8000, 1, 0.01));
    // Seven bytes of body and a pad make this chunk 16 bytes long, so the samples move from offset
    // 44 to 60 and lengths 0 to 59 are tried. The cuts thus also fall inside a skipped chunk and
    // at its pad.
    bytes.insert(36, Chunk("LIST", "INFOabc") + '\0');
    PutLe32(bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
    const size_t dataHeaderEnd = bytes.find("data") + 8;
    for (size_t length = 0; length < dataHeaderEnd; ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(openBytes("cut.wav", bytes.substr(0, length)), -1);
    }
    // The complete header opens even with no samples behind it. Its data size still says 160 bytes
    // (80 samples), so the length of zero comes from what the file really holds.
    EXPECT_EQ(openBytes("cut.wav", bytes.substr(0, dataHeaderEnd)), 0);
    EXPECT_EQ(reader.totalFrames(), 0u);
}

TEST_F(WavePcmTest, ReadPastTheEndDeliversWhatRemainsThenZeros)
{
    const std::string path = soxFile("call.wav", 8000, 2);
    const std::vector<int16_t> expected = SoxSamples(path);
    ASSERT_EQ(reader.open(path), 0);
    const uint64_t total = reader.totalFrames();
    // 617 stereo frames are 1234 samples, fewer than the 4000 asked for below.
    ASSERT_EQ(reader.seek(total - 617), 0);

    std::vector<int16_t> block(4000, 7);
    unsigned count = 4000;
    EXPECT_EQ(reader.read(block.data(), count), 0);
    EXPECT_EQ(count, 1234u);
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + 1234, expected.end() - 1234));
    EXPECT_TRUE(std::all_of(block.begin() + 1234, block.end(), [](int16_t s) { return s == 0; }));
    EXPECT_TRUE(reader.eof());
    EXPECT_EQ(reader.position(), total);
    EXPECT_EQ(log.count("End of wave file"), 1u);

    std::fill(block.begin(), block.end(), 7);
    count = 4000;
    EXPECT_EQ(reader.read(block.data(), count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](int16_t s) { return s == 0; }));
    EXPECT_EQ(log.count("End of wave file"), 1u) << "nothing more is read once the end was met";
}

TEST_F(WavePcmTest, SeekThenReadLandsOnTheFrame)
{
    const std::string path = soxFile("call.wav", 16000, 2);
    const std::vector<int16_t> expected = SoxSamples(path);
    ASSERT_EQ(reader.open(path), 0);
    std::vector<int16_t> block(400);
    // The order goes forward, back to the start, near the end and back again, so a seek counted
    // from the current position would miss. 7000 + 200 frames still fit in the 8000 of half a
    // second.
    for (uint64_t frame : {uint64_t{1234}, uint64_t{0}, uint64_t{7000}, uint64_t{3}}) {
        SCOPED_TRACE(frame);
        log.clear();
        ASSERT_EQ(reader.seek(frame), 0);
        EXPECT_TRUE(log.contains("Wave: seek to " + std::to_string(frame)));
        unsigned count = static_cast<unsigned>(block.size());
        ASSERT_EQ(reader.read(block.data(), count), 0);
        ASSERT_EQ(count, block.size());
        // Samples are interleaved, so frame 1234 starts at sample 2468; the 400 samples read are
        // 200 frames and leave the position at 1434.
        EXPECT_TRUE(std::equal(block.begin(), block.end(), expected.begin() + static_cast<ptrdiff_t>(2 * frame)));
        EXPECT_EQ(reader.position(), frame + block.size() / 2);
    }
}

TEST_F(WavePcmTest, SeekBeyondTheEndMeetsTheEndAtOnceAndSeekClearsIt)
{
    const std::string path = soxFile("call.wav", 8000, 1);
    const std::vector<int16_t> expected = SoxSamples(path);
    ASSERT_EQ(reader.open(path), 0);
    std::vector<int16_t> block(100, 7);
    // The last two overflow a byte offset: 2^62 frames of 2 bytes are 2^63, one more than a signed
    // 64-bit offset can hold, and the largest uint64_t wraps when doubled.
    for (uint64_t frame : {reader.totalFrames(), reader.totalFrames() + 5000, uint64_t{1} << 62, ~uint64_t{0}}) {
        SCOPED_TRACE(frame);
        reader.seek(frame);
        unsigned count = 100;
        EXPECT_EQ(reader.read(block.data(), count), 0);
        EXPECT_EQ(count, 0u);
        EXPECT_TRUE(reader.eof());
    }
    ASSERT_EQ(reader.seek(10), 0);
    EXPECT_FALSE(reader.eof());
    unsigned count = 100;
    reader.read(block.data(), count);
    EXPECT_EQ(count, 100u);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), expected.begin() + 10));
}

// A request for nothing neither fills the buffer with zeros nor sets eof, unlike a read at the
// end, which also comes back with a count of zero.
TEST_F(WavePcmTest, ReadOfNoSamplesLeavesTheBufferAlone)
{
    ASSERT_EQ(reader.open(soxFile("call.wav", 8000, 1)), 0);
    int16_t block[4] = {5, 6, 7, 8};
    unsigned count = 0;
    EXPECT_EQ(reader.read(block, count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(block[0], 5);
    EXPECT_EQ(block[3], 8);
    EXPECT_FALSE(reader.eof());
}

TEST_F(WavePcmTest, CloseTwiceAndUseAfterClose)
{
    ASSERT_EQ(reader.open(soxFile("call.wav", 8000, 1)), 0);
    EXPECT_EQ(reader.close(), 0);
    EXPECT_EQ(reader.close(), -1);
    EXPECT_EQ(reader.seek(0), -1);
    int16_t block[4] = {5, 6, 7, 8};
    unsigned count = 4;
    // read on a closed reader behaves as at the end of a file, returning 0 with zeros and no
    // samples, while seek and a second close return -1.
    EXPECT_EQ(reader.read(block, count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(block[0], 0);
    EXPECT_TRUE(reader.eof());
}

TEST_F(WavePcmTest, ReopenGivesTheNewFile)
{
    ASSERT_EQ(reader.open(soxFile("one.wav", 8000, 1, 0.25)), 0);
    std::vector<int16_t> block(10);
    unsigned count = 10;
    reader.read(block.data(), count);
    const std::string second = soxFile("two.wav", 16000, 2, 0.5);
    ASSERT_EQ(reader.open(second), 0);
    EXPECT_EQ(reader.channelCount(), 2);
    EXPECT_EQ(reader.sampleRate(), 16000u);
    EXPECT_EQ(reader.position(), 0u);
    EXPECT_EQ(ReadAll(reader), SoxSamples(second));
}

TEST_F(WavePcmTest, FileOver4GiBReportsItsTrueLength)
{
    // A sparse file: the header, then 5 GiB of (mostly unwritten) samples.
    const std::string path = folder.file("long.wav");
    constexpr uint64_t kDataBytes = uint64_t{5} << 30;
    // 5 GiB is 5368709120 bytes, more than a 32-bit size can hold, so the field is all ones and
    // the reader has to go by the file's length.
    std::string header = PcmHeader(2, 48000, 0xFFFFFFFFu);
    // PcmHeader adds 36 to the data size, which wraps to 35 here, so the RIFF size is set to all
    // ones as well.
    PutLe32(header, 4, 0xFFFFFFFFu);
    WriteFile(path, header);
    if (::truncate(path.c_str(), static_cast<off_t>(kCanonicalHeaderSize + kDataBytes)) != 0)
        GTEST_SKIP() << "no sparse 5 GiB file here";
    // The frame is 1073754169 and its bytes start at 4295016720, past what 32 bits can address. A
    // reader that cut the offset to 32 bits would find zeros.
    const uint64_t frame = (uint64_t{4} << 30) / 4 + 12345;   // past the first 4 GiB
    {
        // r+b changes bytes in place, where wb would empty the file. The block closes the file,
        // and so flushes the frame, before the reader opens it.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "r+b"), &std::fclose);
        ASSERT_TRUE(out);
        ASSERT_EQ(fseeko(out.get(), static_cast<off_t>(kCanonicalHeaderSize + 4 * frame), SEEK_SET), 0);
        ASSERT_EQ(std::fwrite("\x34\x12\xcd\xab", 1, 4, out.get()), 4u);
    }

    ASSERT_EQ(reader.open(path), 0);
    EXPECT_EQ(reader.totalFrames(), kDataBytes / 4);
    EXPECT_TRUE(log.contains(LogLineOpened(path, 2, 48000, kDataBytes / 4)));
    ASSERT_EQ(reader.seek(frame), 0);
    int16_t block[2] = {};
    unsigned count = 2;
    ASSERT_EQ(reader.read(block, count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(block[0], 0x1234);
    EXPECT_EQ(block[1], static_cast<int16_t>(0xABCD));
    EXPECT_EQ(reader.position(), frame + 1);
}

TEST_F(WavePcmTest, AnyByteSequenceIsSurvived)
{
    std::string base = ReadFile(soxFile("source.wav", 8000, 2, 0.01));
    base.insert(36, Chunk("LIST", "INFOabc") + '\0');
    PutLe32(base, 4, static_cast<uint32_t>(base.size() - 8));
    const size_t headerSize = base.find("data") + 8;

    std::mt19937 random(20240501);
    std::uniform_int_distribution<size_t> position(0, headerSize - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<int16_t> block(4000);
    for (int round = 0; round < 600; ++round) {
        std::string bytes = base;
        const int changes = 1 + round % 4;
        for (int i = 0; i < changes; ++i) {
            // Changes fall in the headers alone, at 0 to 59. Every third round overwrites four
            // bytes, with zeros in even rounds and all ones in odd ones, unless that would run
            // into the samples: at 58 a single byte changes instead.
            const size_t at = position(random);
            // Sizes of 0xFFFFFFFF and zero are the likeliest troublemakers.
            if (round % 3 == 0 && at + 4 <= headerSize)
                PutLe32(bytes, at, round % 2 ? 0xFFFFFFFFu : 0u);
            else
                bytes[at] = static_cast<char>(byte(random));
        }
        bytes.resize(bytes.size() - round % 7);
        SCOPED_TRACE(round);
        if (openBytes("fuzz.wav", bytes) != 0)
            continue;
        ASSERT_GE(reader.channelCount(), 1);
        ASSERT_LE(reader.channelCount(), 2);
        uint64_t frames = 0;
        while (!reader.eof()) {
            unsigned count = 4000;
            ASSERT_EQ(reader.read(block.data(), count), 0);
            frames += count / static_cast<unsigned>(reader.channelCount());
        }
        EXPECT_LE(frames, reader.totalFrames());
        // The smallest frame, mono, takes 2 bytes, so a file cannot hold more frames than half its
        // bytes, whatever its header claims.
        EXPECT_LE(reader.totalFrames(), bytes.size() / 2);
    }
}

TEST(WaveHeaderTest, EachStepEndsTheWalkWithItsCode)
{
    const std::string format16 = Le16(1) + Le16(2) + Le32(8000) + Le32(32000) + Le16(4) + Le16(16);
    // A RIFF size of 1000 leaves room for chunks that claim more than the file holds: LIST with
    // 900 passes the size check and fails at the end of the file, while data with 1001 is refused
    // by the check itself.
    const std::string riff = "RIFF" + Le32(1000) + "WAVE";
    const std::string fmt16 = riff + Chunk("fmt ", format16);
    struct Case {
        const char* name;
        std::string bytes;
        int result;
    };
    // The odd chunk without pad shows the skip at work: one byte after its body is passed over, so
    // the next header starts at the second letter of "data" and its size bytes are 0 0 0 1. That
    // is 16777216, larger than the RIFF's 1000, hence -9. The fmt size of 22 is 16 bytes of
    // format, 2 of extra size and 4 extra bytes.
    const Case cases[] = {
        {"riff header short", "RIFF\1\0", -1},
        {"riff id", "RIFX" + Le32(1000) + "WAVE", -1},
        {"form type missing", "RIFF" + Le32(1000) + "WA", -1},
        {"form type", "RIFF" + Le32(1000) + "WAVF", -2},
        {"fmt header short", riff + "fmt ", -1},
        {"fmt id", riff + Chunk("fmt_", format16), -3},
        {"fmt smaller than 16", riff + Chunk("fmt ", format16.substr(0, 15)) + Chunk("data", ""), -4},
        {"fmt body short", riff + "fmt " + Le32(16) + format16.substr(0, 13), -5},
        {"extra size missing", riff + "fmt " + Le32(18) + format16 + "\1", -6},
        {"no data chunk", fmt16 + Chunk("LIST", "abcd"), -8},
        {"chunk skipped past the end", fmt16 + "LIST" + Le32(900) + "abcd", -8},
        {"chunk larger than the riff", fmt16 + "data" + Le32(1001), -9},
        {"data", fmt16 + Chunk("data", "\1\2"), 0},
        {"data after extra bytes", riff + "fmt " + Le32(22) + format16 + Le16(4) + "ABCD" + Chunk("data", "\1\2"), 0},
        {"extra size zero", riff + "fmt " + Le32(18) + format16 + Le16(0) + Chunk("data", "\1\2"), 0},
        {"odd chunk and its pad", fmt16 + Chunk("note", "odd") + '\0' + Chunk("data", "\1\2"), 0},
        {"odd chunk without pad", fmt16 + Chunk("note", "odd") + Chunk("data", "\1\2"), -9},
    };
    TempDir folder;
    LogCapture log;
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        const std::string path = folder.file("header.wav");
        WriteFile(path, entry.bytes);
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
        ASSERT_TRUE(file);
        WaveFormat format;
        WaveDataChunk data;
        EXPECT_EQ(ReadWaveHeader(file.get(), format, data), entry.result);
        if (entry.result == 0) {
            EXPECT_EQ(format.channels, 2);
            EXPECT_EQ(format.sampleRate, 8000u);
            EXPECT_EQ(format.bitsPerSample, 16);
            EXPECT_EQ(data.size, 2u);
            // The two data bytes end each good file, so the header walk must stop exactly two
            // bytes before the end; reading can then begin without a seek.
            EXPECT_EQ(ftello(file.get()), static_cast<off_t>(entry.bytes.size() - 2)) << "stands at the first sample";
        }
    }
}
