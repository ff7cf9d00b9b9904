/*
 * Reads 16-bit PCM out of RIFF WAVE files through a stdio stream. open walks the chunks up to the
 * samples, checks the format and fixes the byte range from dataStart to dataEnd, which bounds
 * every later read. No separate frame counter is kept: the stream's own offset is the place in the
 * recording, and frameAt turns it into frames. seek therefore only moves the stream, and the
 * position follows with the next read.
 */
#include "core/audio/AudioFileWavePcm.h"

#include "core/log/Log.h"
#include "core/platform/FileSystem.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <bit>
#include <cinttypes>
#include <cstring>
#include <limits>

namespace {

// 64-bit file offsets, so files over 4 GiB are walked and read correctly.
int64_t Tell(std::FILE* file)
{
#ifdef _WIN32
    return _ftelli64(file);
#else
    static_assert(sizeof(off_t) >= 8, "64-bit file offsets are needed");
    return ftello(file);
#endif
}

bool SeekTo(std::FILE* file, int64_t offset, int whence)
{
#ifdef _WIN32
    return _fseeki64(file, offset, whence) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), whence) == 0;
#endif
}

// A short read counts as failure, so the field readers built on this never use half-filled bytes.
bool ReadBytes(std::FILE* file, uint8_t* bytes, size_t length)
{
    return std::fread(bytes, 1, length, file) == length;
}

bool ReadU16(std::FILE* file, uint16_t& value)
{
    uint8_t bytes[2];
    if (!ReadBytes(file, bytes, sizeof bytes))
        return false;
    // The low byte comes first: 0x44 0xAC gives 0xAC44, which is 44100.
    value = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    return true;
}

bool ReadU32(std::FILE* file, uint32_t& value)
{
    uint8_t bytes[4];
    if (!ReadBytes(file, bytes, sizeof bytes))
        return false;
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

struct ChunkId {
    char text[4] = {};
    // Compares exactly four bytes without a terminator, so expected needs at least four
    // characters, as in "fmt " with its trailing space.
    bool is(const char* expected) const { return std::memcmp(text, expected, sizeof text) == 0; }
};

bool ReadId(std::FILE* file, ChunkId& id)
{
    return ReadBytes(file, reinterpret_cast<uint8_t*>(id.text), sizeof id.text);
}

struct ChunkHeader {
    ChunkId id;
    uint32_t size = 0;
};

bool ReadChunkHeader(std::FILE* file, ChunkHeader& header)
{
    return ReadId(file, header.id) && ReadU32(file, header.size);
}

// Moves forward without reading; moving past the end of the file is allowed
// here, the next read then fails.
bool Skip(std::FILE* file, uint64_t bytes)
{
    return SeekTo(file, static_cast<int64_t>(bytes), SEEK_CUR);
}

// The calls must keep the order of the fields in the file. Together they take 2 + 2 + 4 + 4 + 2 +
// 2 = 16 bytes, the amount kMinimumFormatSize asks for.
bool ReadFormatFields(std::FILE* file, WaveFormat& format)
{
    const bool tag = ReadU16(file, format.formatTag);
    const bool channels = ReadU16(file, format.channels);
    const bool rate = ReadU32(file, format.sampleRate);
    const bool byteRate = ReadU32(file, format.byteRate);
    const bool align = ReadU16(file, format.blockAlign);
    const bool bits = ReadU16(file, format.bitsPerSample);
    return tag && channels && rate && byteRate && align && bits;
}

void LittleEndianToHost([[maybe_unused]] int16_t* samples, [[maybe_unused]] size_t count)
{
    if constexpr (std::endian::native == std::endian::big) {
        // Rotating 16 bits by 8 swaps the two bytes, so 0x3412 becomes 0x1234. On a little-endian
        // host the samples are already right and nothing is done.
        for (size_t i = 0; i < count; ++i)
            samples[i] = static_cast<int16_t>(std::rotl(static_cast<uint16_t>(samples[i]), 8));
    }
}

constexpr uint32_t kMinimumFormatSize = 16;
constexpr uint32_t kFormatSizeWithExtraSize = 18;
constexpr uint16_t kFormatPcm = 1;
constexpr unsigned kBytesPerSample = 2;
constexpr uint32_t kUnknownDataSize = 0xFFFFFFFF;

} // namespace

// Each result is reset first, so a failed walk leaves no values from an earlier file. open relies
// on the numbering of the codes: -1 and -2 are reported as not being a WAVE file, lower ones as a
// damaged header.
int ReadWaveHeader(std::FILE* file, WaveFormat& format, WaveDataChunk& data)
{
    format = WaveFormat{};
    data = WaveDataChunk{};

    ChunkHeader riff;
    if (!ReadChunkHeader(file, riff))
        return -1;
    if (!riff.id.is("RIFF")) {
        LOG("RIFF id not matching");
        return -1;
    }
    ChunkId formType;
    if (!ReadId(file, formType))
        return -1;
    if (!formType.is("WAVE")) {
        LOG("WAVE id not matching");
        return -2;
    }

    ChunkHeader fmt;
    if (!ReadChunkHeader(file, fmt))
        return -1;
    if (!fmt.id.is("fmt ")) {
        LOG("fmt id not matching");
        return -3;
    }
    if (fmt.size < kMinimumFormatSize)
        return -4;
    if (!ReadFormatFields(file, format))
        return -5;
    // A chunk of 16 bytes ends with the fields already read. One of 40 bytes holds 16, then 2 for
    // the extra size, then 22 extra bytes to skip.
    if (fmt.size >= kFormatSizeWithExtraSize) {
        if (!ReadU16(file, format.extraSize))
            return -6;
        if (format.extraSize > 0 && !Skip(file, format.extraSize))
            return -7;
    }

    // Each round takes at least the 8 header bytes, so the walk moves forward until it finds the
    // data chunk or a header can no longer be read, which gives -8.
    for (;;) {
        ChunkHeader chunk;
        if (!ReadChunkHeader(file, chunk))
            return -8;
        // The RIFF size is the upper bound for each chunk, the data chunk included: a data size of
        // 0xFFFFFFFF gets through only when the RIFF size has that value too.
        if (chunk.size > riff.size) {
            LOG("chunk size too large (%u > %u)", chunk.size, riff.size);
            return -9;
        }
        if (chunk.id.is("data")) {
            // The stream now stands just behind the chunk header, at the first sample; open takes
            // its offset from there.
            data.size = chunk.size;
            return 0;
        }
        // RIFF keeps chunks on even offsets: an odd-sized chunk is followed
        // by one pad byte, which belongs to no chunk.
        const uint64_t padded = static_cast<uint64_t>(chunk.size) + (chunk.size & 1u);
        if (!Skip(file, padded))
            return -10;
    }
}

AudioFileWavePcm::~AudioFileWavePcm()
{
    close();
}

int AudioFileWavePcm::open(const std::string& path)
{
    beginOpen(path);
    close();
    // An empty range until open gets to the end, so reading after a failure finds no samples.
    dataStart = 0;
    dataEnd = 0;

    const int fd = OpenRegularFile(path);
    if (fd == -2) {
        setErrorText(kNotRegularFileText);
        LOG("Failed to open %s: not a regular file", path.c_str());
        return -1;
    }
    if (fd >= 0) {
        file.reset(::fdopen(fd, "rb"));
        // Without a stream nobody owns the descriptor, so it is closed here; the :: is needed
        // because the member close hides the system call.
        if (!file)
            ::close(fd);
    }
    if (!file) {
        setErrorText(std::string("cannot be read (") + std::strerror(errno) + ")");
        LOG("Failed to open %s", path.c_str());
        return -1;
    }
    // On failure the file stays open until close or destruction; read then
    // meets the end at once since no data range is known.
    WaveDataChunk data;
    if (const int headerResult = ReadWaveHeader(file.get(), format, data); headerResult != 0) {
        setErrorText(headerResult >= -2 ? "not a WAVE file" : "damaged WAVE header");
        return -1;
    }
    if (const int formatResult = checkFormat(); formatResult != 0)
        return formatResult;

    const int64_t start = Tell(file.get());
    // The file's size is found by going to its end, and the stream must then return to start,
    // where the first read continues.
    if (start < 0 || !SeekTo(file.get(), 0, SEEK_END)) {
        setErrorText("cannot be read");
        return -1;
    }
    const int64_t fileSize = Tell(file.get());
    if (fileSize < start || !SeekTo(file.get(), start, SEEK_SET)) {
        setErrorText("cannot be read");
        return -1;
    }

    // A data chunk of a plausible size ends the samples, so a chunk written
    // after the data is not played as noise. A size of 0, one larger than
    // the file holds, or 0xFFFFFFFF (what writers put when the true size
    // does not fit, as in files over 4 GiB) comes from a header that was
    // never finalised: the samples then run to the end of the file.
    const uint64_t available = static_cast<uint64_t>(fileSize - start);
    // With samples starting at 44 in a file of 1044 bytes, 1000 are available: a size of 600 ends
    // the range at 644, whereas 0 or 5000 lets it run to 1044.
    const bool sizeKnown = data.size != 0 && data.size != kUnknownDataSize && data.size <= available;
    const uint64_t length = sizeKnown ? data.size : available;
    dataStart = static_cast<uint64_t>(start);
    dataEnd = dataStart + length;

    setTotalFrames(frameAt(dataEnd));
    LOG("File %s: channels = %u, srate = %u, total PCM frames %" PRIu64, path.c_str(),
        static_cast<unsigned>(format.channels), static_cast<unsigned>(format.sampleRate), totalFrames());
    setPosition(0);
    return 0;
}

// Returns 0 for a format read can deliver. The rest of the class counts on 2 bytes per sample and
// on 1 or 2 channels, so a wider choice here needs changes in frameAt, readSamples and seek as
// well.
int AudioFileWavePcm::checkFormat()
{
    if (format.formatTag != kFormatPcm) {
        LOG("Expecting WAVE PCM format, found: %u", static_cast<unsigned>(format.formatTag));
        setErrorText("a compressed WAVE file; only PCM can be played");
        return -2;
    }
    if (format.channels != 1 && format.channels != 2) {
        LOG("Expecting 1 or 2 channels in WAVE file, found %u", static_cast<unsigned>(format.channels));
        setErrorText(std::to_string(format.channels) + " channels; only mono and stereo can be played");
        return -3;
    }
    if (format.sampleRate == 0 || format.sampleRate > kHighestSampleRate) {
        LOG("Wave: a sample rate of %u Hz is a damaged header", static_cast<unsigned>(format.sampleRate));
        setErrorText("damaged WAVE header");
        return -5;
    }
    if (format.bitsPerSample != 16) {
        LOG("Wave: expecting 16 bits per sample, found %u", static_cast<unsigned>(format.bitsPerSample));
        setErrorText(std::to_string(format.bitsPerSample) + "-bit samples; only 16-bit can be played");
        return -4;
    }
    return 0;
}

int AudioFileWavePcm::close()
{
    if (!file)
        return -1;
    file.reset();
    return 0;
}

uint64_t AudioFileWavePcm::frameAt(uint64_t offset) const
{
    // The channel count can be 0 after a failed open, which leaves the file open, and would then
    // be a division by zero.
    if (format.channels == 0 || offset <= dataStart)
        return 0;
    // Rounds down, so an incomplete last frame is not counted: 1002 bytes of stereo are 501
    // samples and 250 frames.
    return (offset - dataStart) / kBytesPerSample / format.channels;
}

size_t AudioFileWavePcm::readSamples(int16_t* destination, size_t wanted)
{
    const int64_t offset = Tell(file.get());
    if (offset < 0 || static_cast<uint64_t>(offset) >= dataEnd)
        return 0;
    // Keeps the read inside the data range and drops an odd last byte: with 5 bytes left, 2
    // samples are read, and the next call finds 1 byte, which makes 0 samples and so the end.
    const uint64_t left = (dataEnd - static_cast<uint64_t>(offset)) / kBytesPerSample;
    const size_t asked = static_cast<size_t>(std::min<uint64_t>(wanted, left));
    if (asked == 0)
        return 0;
    const size_t got = std::fread(destination, kBytesPerSample, asked, file.get());
    LittleEndianToHost(destination, got);
    return got;
}

int AudioFileWavePcm::read(int16_t* buffer, unsigned& count)
{
    const unsigned asked = count;
    unsigned delivered = 0;
    if (!file)
        setEof(true);
    // The end is noticed only when a read yields nothing, so a request that takes exactly the last
    // samples does not yet set eof.
    while (delivered < asked && !eof()) {
        const size_t got = readSamples(buffer + delivered, asked - delivered);
        if (got > 0) {
            delivered += static_cast<unsigned>(got);
        } else {
            LOG("End of wave file");
            setEof(true);
        }
    }
    // The unfilled part becomes silence, while count tells how many samples are real; the result
    // is 0 at the end of the file too.
    std::fill(buffer + delivered, buffer + asked, int16_t{0});
    count = delivered;
    if (file) {
        if (const int64_t offset = Tell(file.get()); offset >= 0)
            setPosition(frameAt(static_cast<uint64_t>(offset)));
    }
    return 0;
}

int AudioFileWavePcm::seek(uint64_t frame)
{
    if (!file)
        return -1;
    LOG("Wave: seek to %" PRIu64, frame);
    setEof(false);
    // A frame beyond the end is accepted: the next read meets the end at once.
    constexpr uint64_t kLargestOffset = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    const uint64_t bytesPerFrame = uint64_t{kBytesPerSample} * format.channels;
    uint64_t offset = kLargestOffset;
    // After a failed open the format may have no channels; this test must precede the division
    // below.
    if (bytesPerFrame == 0)
        offset = dataStart;
    else if (frame <= (kLargestOffset - dataStart) / bytesPerFrame)
        offset = dataStart + frame * bytesPerFrame;
    return SeekTo(file.get(), static_cast<int64_t>(offset), SEEK_SET) ? 0 : -1;
}
