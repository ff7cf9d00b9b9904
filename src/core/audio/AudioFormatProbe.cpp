#include "core/audio/AudioFormatProbe.h"

#include "core/platform/FileDescriptor.h"
#include "core/platform/FileSystem.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

class Bytes {
public:
    Bytes(const unsigned char* data, size_t length) : data(data), length(length) {}

    bool has(size_t offset, std::string_view text) const
    {
        return offset <= length && text.size() <= length - offset && std::memcmp(data + offset, text.data(), text.size()) == 0;
    }
    bool fits(size_t offset, size_t count) const { return offset <= length && count <= length - offset; }
    unsigned at(size_t offset) const { return data[offset]; }
    uint32_t le16(size_t offset) const { return at(offset) | at(offset + 1) << 8; }
    uint32_t le32(size_t offset) const { return le16(offset) | le16(offset + 2) << 16; }

private:
    const unsigned char* data;
    size_t length;
};

constexpr uint16_t kWaveFormatPcm = 1;

// The "fmt " chunk decides between the native reader and libsndfile; it
// normally follows the RIFF header, but other chunks may come first.
AudioFormat ProbeWave(const Bytes& bytes)
{
    size_t offset = 12;
    while (bytes.fits(offset, 8)) {
        const uint32_t size = bytes.le32(offset + 4);
        if (bytes.has(offset, "fmt ")) {
            if (!bytes.fits(offset + 8, 16))
                return AudioFormat::WaveOther;
            const uint32_t tag = bytes.le16(offset + 8);
            const uint32_t channels = bytes.le16(offset + 10);
            const uint32_t bits = bytes.le16(offset + 22);
            const bool native = tag == kWaveFormatPcm && bits == 16 && (channels == 1 || channels == 2);
            return native ? AudioFormat::WavePcm16 : AudioFormat::WaveOther;
        }
        if (bytes.has(offset, "data"))
            break;
        offset += 8 + static_cast<size_t>(size) + (size & 1u);
    }
    // No format within reach: the native reader tells what is wrong.
    return AudioFormat::WavePcm16;
}

// The first packet of an Ogg stream names its codec. It starts after the
// page header (27 bytes) and its segment table.
AudioFormat ProbeOgg(const Bytes& bytes)
{
    constexpr size_t kSegmentCount = 26;
    if (!bytes.fits(kSegmentCount, 1))
        return AudioFormat::Unknown;
    const size_t packet = 27 + bytes.at(kSegmentCount);
    if (bytes.has(packet, "OpusHead"))
        return AudioFormat::OggOpus;
    if (bytes.has(packet, "\x01vorbis"))
        return AudioFormat::OggVorbis;
    if (bytes.has(packet, "\x7f" "FLAC"))
        return AudioFormat::OggFlac;
    return AudioFormat::Unknown;
}

// An ID3v2 tag: ten header bytes and a size in seven-bit bytes; the audio
// frames follow.
size_t SkipId3(const Bytes& bytes)
{
    if (!bytes.has(0, "ID3") || !bytes.fits(0, 10))
        return 0;
    const size_t size = (bytes.at(6) & 0x7f) << 21 | (bytes.at(7) & 0x7f) << 14 | (bytes.at(8) & 0x7f) << 7 |
                        (bytes.at(9) & 0x7f);
    const bool footer = (bytes.at(5) & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
}

// An MPEG audio frame header of layer III (MPEG 1, 2 or 2.5), with a valid
// bit rate and sample rate.
bool IsMp3Frame(const Bytes& bytes, size_t offset)
{
    if (!bytes.fits(offset, 4))
        return false;
    const unsigned b1 = bytes.at(offset + 1);
    const unsigned b2 = bytes.at(offset + 2);
    const bool sync = bytes.at(offset) == 0xff && (b1 & 0xe0) == 0xe0;
    const bool version = (b1 & 0x18) != 0x08;
    const bool layer3 = (b1 & 0x06) == 0x02;
    const bool bitRate = (b2 & 0xf0) != 0xf0 && (b2 & 0xf0) != 0;
    const bool sampleRate = (b2 & 0x0c) != 0x0c;
    return sync && version && layer3 && bitRate && sampleRate;
}

} // namespace

AudioFormat ProbeAudioFormat(const unsigned char* data, size_t length)
{
    const Bytes bytes(data, length);
    if ((bytes.has(0, "RIFF") || bytes.has(0, "RF64")) && bytes.has(8, "WAVE"))
        return bytes.has(0, "RIFF") ? ProbeWave(bytes) : AudioFormat::WaveOther;
    if (bytes.has(0, "OggS"))
        return ProbeOgg(bytes);
    if (bytes.has(0, "fLaC"))
        return AudioFormat::Flac;
    if (bytes.has(0, "#!AMR\n") || bytes.has(0, "#!AMR-WB\n"))
        return AudioFormat::Amr;
    if (bytes.has(4, "ftyp"))
        return AudioFormat::Mp4;
    const size_t afterTag = SkipId3(bytes);
    if (afterTag > 0 && !bytes.fits(afterTag, 4))
        return AudioFormat::Mp3;  // a tag longer than the probe: what follows it is out of sight
    if (IsMp3Frame(bytes, afterTag))
        return AudioFormat::Mp3;
    return AudioFormat::Unknown;
}

AudioFormat ProbeAudioFile(const std::string& path)
{
    const FileDescriptor file(OpenRegularFile(path));
    if (!file.valid())
        return AudioFormat::Unknown;
    std::array<unsigned char, kAudioProbeBytes> bytes;
    size_t length = 0;
    while (length < bytes.size()) {
        const ssize_t got = ::pread(file.get(), bytes.data() + length, bytes.size() - length, static_cast<off_t>(length));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        length += static_cast<size_t>(got);
    }
    return ProbeAudioFormat(bytes.data(), length);
}
