/*
 * Works out the sample rate, channel count and length of a compressed recording from its headers,
 * through a callback that reads bytes at an offset. For ISO media, BoxWalk steps along one level
 * of nested boxes, and each reader opens a new walk inside the box it needs, from moov down to the
 * sample entry. Small bodies are copied to memory and parsed there. Track gathers the findings, as
 * its boxes may come in any order, and the length is rescaled at the end to frames at the decoded
 * rate. An AMR file has its frames counted one by one instead.
 */
#include "core/audio/CompressedAudioHeader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

uint32_t Be32(const unsigned char* bytes)
{
    // The casts come before the shifts: a byte promotes to int, and 0x80 << 24 does not fit in
    // one.
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

uint64_t Be64(const unsigned char* bytes)
{
    return static_cast<uint64_t>(Be32(bytes)) << 32 | Be32(bytes + 4);
}

uint16_t Be16(const unsigned char* bytes)
{
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

// Both offsets count from the start of the file, so a box can be read or walked without its
// parent.
struct Box {
    char type[4] = {};
    uint64_t body = 0;     // offset of the first byte after the box header
    uint64_t end = 0;      // offset just past the box

    bool is(std::string_view name) const { return std::string_view(type, 4) == name; }
};

// The boxes between begin and end, in file order; reading stops at the
// first box that does not fit.
class BoxWalk {
public:
    // Keeps a reference to read, not a copy, so the callback must outlive the walk.
    BoxWalk(const ReadBytesAt& read, uint64_t begin, uint64_t end) : read(read), at(begin), end(end) {}

    // Steps over one box: a size of 24 at offset 0 gives body 8 and end 24, and the next header is
    // expected at 24. On false neither the box nor the position has changed.
    bool next(Box& box)
    {
        unsigned char header[16];
        // The test of at > end comes first because the unsigned subtraction would wrap round.
        if (at > end || end - at < 8 || read(at, header, 8) != 8)
            return false;
        uint64_t size = Be32(header);
        uint64_t headerSize = 8;
        // Size 1 says that the real size follows the type as 64 bits; size 0 says that the box
        // fills the rest of the enclosing range.
        if (size == 1) {
            if (end - at < 16 || read(at + 8, header + 8, 8) != 8)
                return false;
            size = Be64(header + 8);
            headerSize = 16;
        } else if (size == 0) {
            size = end - at;
        }
        // The size is compared with the room left, since at + size could overflow. Having at least
        // the header's size, each box moves the walk forward.
        if (size < headerSize || size > end - at)
            return false;
        std::memcpy(box.type, header + 4, 4);
        box.body = at + headerSize;
        box.end = at + size;
        at = box.end;
        return true;
    }

    // The first box of that type, from where the walk stands.
    bool find(std::string_view name, Box& box)
    {
        // The walk ends up behind the box it found, so another call looks for the next one of that
        // type.
        while (next(box)) {
            if (box.is(name))
                return true;
        }
        return false;
    }

private:
    const ReadBytesAt& read;
    uint64_t at;
    uint64_t end;
};

// A box body small enough to hold in memory (the boxes read here are).
std::vector<unsigned char> ReadBody(const ReadBytesAt& read, const Box& box, size_t limit = 4096)
{
    // A body longer than limit is cut without an error; the parsers must notice from the size they
    // get.
    const uint64_t length = std::min<uint64_t>(box.end - box.body, limit);
    std::vector<unsigned char> bytes(static_cast<size_t>(length));
    // A read can come back short, so the vector shrinks to the bytes that arrived.
    if (!bytes.empty())
        bytes.resize(read(box.body, bytes.data(), bytes.size()));
    return bytes;
}

struct Timing {
    uint32_t timescale = 0;
    uint64_t duration = 0;
};

// mvhd and mdhd begin alike: version 1 has 64-bit times.
bool ReadTiming(const std::vector<unsigned char>& body, Timing& timing)
{
    // Version and flags take 4 bytes and the two dates 8 each, which puts the timescale at 20 and
    // the duration at 24. Version 0 has 4-byte dates, hence 12 and 16. Any other version, or a
    // short body, leaves timing as it was.
    if (body.size() >= 32 && body[0] == 1) {
        timing.timescale = Be32(body.data() + 20);
        timing.duration = Be64(body.data() + 24);
        return true;
    }
    if (body.size() >= 20 && body[0] == 0) {
        timing.timescale = Be32(body.data() + 12);
        timing.duration = Be32(body.data() + 16);
        return true;
    }
    return false;
}

// The length the edit list presents, in the movie's timescale: the sum of
// its segments that show media (an empty edit, media time -1, is a pause).
bool ReadEditedDuration(const std::vector<unsigned char>& body, uint64_t& duration)
{
    if (body.size() < 8)
        return false;
    const bool wide = body[0] == 1;
    // Segment duration and media time take 8 or 4 bytes each, and the playback rate 4 more.
    const size_t entrySize = wide ? 20 : 12;
    const uint32_t count = Be32(body.data() + 4);
    // Dividing the room by the entry size avoids an overflow with a huge count. A list cut short
    // by ReadBody fails here too, and the caller then falls back on the media's own duration.
    if (count == 0 || (body.size() - 8) / entrySize < count)
        return false;
    duration = 0;
    for (uint32_t index = 0; index < count; ++index) {
        const unsigned char* entry = body.data() + 8 + index * entrySize;
        const uint64_t segment = wide ? Be64(entry) : Be32(entry);
        // Media time -1 is all ones when read unsigned. Entries of 500 at -1 and 9000 at 1024 add
        // up to 9000.
        const bool empty = wide ? Be64(entry + 8) == UINT64_MAX : Be32(entry + 4) == UINT32_MAX;
        if (!empty)
            duration += segment;
    }
    return true;
}

class BitReader {
public:
    BitReader(const unsigned char* bytes, size_t length) : bytes(bytes), length(length) {}
    // Takes the highest bit of each byte first. When the bytes run out it returns false, with the
    // bits before that already used up.
    bool take(unsigned count, uint32_t& value)
    {
        value = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (bit / 8 >= length)
                return false;
            value = value << 1 | ((bytes[bit / 8] >> (7 - bit % 8)) & 1u);
            ++bit;
        }
        return true;
    }

private:
    const unsigned char* bytes;
    size_t length;
    size_t bit = 0;
};

constexpr std::array<unsigned, 13> kAacRates = { 96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                 22050, 16000, 12000, 11025, 8000,  7350 };

bool ReadAacRate(BitReader& bits, unsigned& rate)
{
    uint32_t index = 0;
    if (!bits.take(4, index))
        return false;
    // Index 15 is an escape: the rate itself follows in 24 bits, and 0 is refused. Indexes 13 and
    // 14 have no rate in the table.
    if (index == 15)
        return bits.take(24, index) && (rate = index) > 0;
    if (index >= kAacRates.size())
        return false;
    rate = kAacRates[index];
    return true;
}

// AudioSpecificConfig: object type, rate, channel configuration, and for
// explicit SBR or PS the rate the decoder delivers.
bool ReadAudioSpecificConfig(const unsigned char* bytes, size_t length, CompressedAudioInfo& info)
{
    // The bytes 0x12 0x10 read as 00010 0100 0010: object type 2, rate index 4 (44100 Hz) and
    // channel configuration 2.
    BitReader bits(bytes, length);
    uint32_t objectType = 0;
    uint32_t channelConfiguration = 0;
    unsigned rate = 0;
    if (!bits.take(5, objectType))
        return false;
    // Type 31 is an escape to a longer form: 6 more bits holding 10 make it type 42.
    if (objectType == 31) {
        if (!bits.take(6, objectType))
            return false;
        objectType += 32;
    }
    if (!ReadAacRate(bits, rate) || !bits.take(4, channelConfiguration))
        return false;
    constexpr uint32_t kSbr = 5;
    constexpr uint32_t kParametricStereo = 29;
    unsigned extensionRate = 0;
    // With SBR the first rate is that of the core, for example 24000 where the decoder delivers
    // 48000. A separate variable keeps the core rate intact if the second one cannot be read.
    if ((objectType == kSbr || objectType == kParametricStereo) && ReadAacRate(bits, extensionRate))
        rate = extensionRate;
    info.sampleRate = rate;
    // Parametric stereo is coded as one channel but decodes to two. Every configuration other than
    // 1 is reported as 2.
    info.channels = channelConfiguration == 1 && objectType != kParametricStereo ? 1 : 2;
    return true;
}

// An MPEG-4 descriptor's tag and its length in 7-bit groups.
bool ReadDescriptor(const std::vector<unsigned char>& bytes, size_t& at, unsigned& tag, size_t& length)
{
    // On success at stands on the first byte of the content and length is known to fit in the
    // bytes left, so callers may index that far.
    if (at >= bytes.size())
        return false;
    tag = bytes[at++];
    length = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= bytes.size())
            return false;
        const unsigned char byte = bytes[at++];
        // The high bit of a byte says that another one follows: 0x81 0x05 gives 1 * 128 + 5 = 133.
        // Four bytes are the most accepted.
        length = length << 7 | (byte & 0x7f);
        if ((byte & 0x80) == 0)
            return length <= bytes.size() - at;
    }
    return false;
}

// esds: ES_Descriptor (3) → DecoderConfigDescriptor (4) → DecoderSpecificInfo (5).
bool ReadEsds(const std::vector<unsigned char>& body, CompressedAudioInfo& info)
{
    size_t at = 4;  // version and flags
    unsigned tag = 0;
    size_t length = 0;
    if (!ReadDescriptor(body, at, tag, length) || tag != 3 || length < 3)
        return false;
    // The stream's ID takes two bytes and the flags one. The flags announce optional fields that
    // must be skipped in this order: a 2-byte stream dependency, a URL after its length byte, and
    // a 2-byte clock reference.
    const unsigned flags = body[at + 2];
    at += 3;
    if (flags & 0x80)
        at += 2;
    if (flags & 0x40) {
        if (at >= body.size())
            return false;
        at += 1 + body[at];
    }
    if (flags & 0x20)
        at += 2;
    if (!ReadDescriptor(body, at, tag, length) || tag != 4 || length < 13)
        return false;
    // The fixed fields of the decoder configuration take 13 bytes; the descriptor nested in it
    // starts right behind them.
    at += 13;
    if (!ReadDescriptor(body, at, tag, length) || tag != 5)
        return false;
    return ReadAudioSpecificConfig(body.data() + at, length, info);
}

// The first entry of stsd: its type names the codec, the audio sample
// entry its rate; an "esds" inside an "mp4a" entry the exact layout.
bool ReadSampleDescription(const ReadBytesAt& read, const Box& stsd, CompressedAudioInfo& info)
{
    constexpr uint64_t kEntriesStart = 8;        // version, flags, entry count
    constexpr uint64_t kAudioEntryFields = 28;   // SampleEntry and AudioSampleEntry fields
    if (stsd.end - stsd.body < kEntriesStart)
        return false;
    BoxWalk entries(read, stsd.body + kEntriesStart, stsd.end);
    Box entry;
    // The check for 28 bytes also makes sure that the walk behind these fields starts inside the
    // entry.
    if (!entries.next(entry) || entry.end - entry.body < kAudioEntryFields)
        return false;
    // AMR has one fixed rate per type and is mono, so the entry's own fields are not consulted.
    if (entry.is("samr") || entry.is("sawb")) {
        info.sampleRate = entry.is("samr") ? 8000 : 16000;
        info.channels = 1;
        return true;
    }
    if (!entry.is("mp4a"))
        return false;
    unsigned char fields[kAudioEntryFields];
    if (read(entry.body, fields, sizeof fields) != sizeof fields)
        return false;
    info.channels = Be16(fields + 16) == 1 ? 1 : 2;
    // The rate is 16.16 fixed point: 0xAC440000 >> 16 is 44100. Rates above 65535 do not fit, so
    // 96000 Hz can only come from the esds.
    info.sampleRate = Be32(fields + 24) >> 16;
    BoxWalk inside(read, entry.body + kAudioEntryFields, entry.end);
    Box esds;
    if (inside.find("esds", esds)) {
        // Parsed into a separate object, so that a damaged esds leaves the values of the entry in
        // place.
        CompressedAudioInfo configured;
        if (ReadEsds(ReadBody(read, esds), configured))
            info = configured;
    }
    return true;
}

struct Track {
    bool sound = false;
    Timing media;
    bool edited = false;
    uint64_t editedDuration = 0;   // in the movie's timescale
    CompressedAudioInfo info;
};

// Returns whether a usable sample description was found. The handler type is only noted here, as
// hdlr may come after minf; ReadTrack tests both.
bool ReadMedia(const ReadBytesAt& read, const Box& mdia, Track& track)
{
    BoxWalk walk(read, mdia.body, mdia.end);
    Box box;
    bool described = false;
    while (walk.next(box)) {
        if (box.is("mdhd")) {
            ReadTiming(ReadBody(read, box), track.media);
        } else if (box.is("hdlr")) {
            const std::vector<unsigned char> body = ReadBody(read, box);
            // The handler type comes after version and flags and a 4-byte field.
            track.sound = body.size() >= 12 && std::memcmp(body.data() + 8, "soun", 4) == 0;
        } else if (box.is("minf")) {
            Box stbl;
            Box stsd;
            BoxWalk inMinf(read, box.body, box.end);
            if (inMinf.find("stbl", stbl)) {
                BoxWalk inStbl(read, stbl.body, stbl.end);
                described = inStbl.find("stsd", stsd) && ReadSampleDescription(read, stsd, track.info);
            }
        }
    }
    return described;
}

// Looks at all the boxes before it decides, so the edit list counts whether it comes before or
// after mdia.
bool ReadTrack(const ReadBytesAt& read, const Box& trak, Track& track)
{
    BoxWalk walk(read, trak.body, trak.end);
    Box box;
    bool described = false;
    while (walk.next(box)) {
        if (box.is("mdia")) {
            described = ReadMedia(read, box, track);
        } else if (box.is("edts")) {
            Box elst;
            BoxWalk inEdts(read, box.body, box.end);
            // 65536 bytes hold up to 5460 short entries or 3276 wide ones.
            if (inEdts.find("elst", elst))
                track.edited = ReadEditedDuration(ReadBody(read, elst, 1 << 16), track.editedDuration);
        }
    }
    return described && track.sound;
}

uint64_t Rescale(uint64_t value, uint64_t to, uint64_t from)
{
    // 90061 units of 1/1000 s at 44100 Hz make 90 * 44100 + 61 * 44100 / 1000 = 3971690. A scale
    // of 0, as left by an unread header, gives 0.
    if (from == 0)
        return 0;
    // Whole units first, so that long files do not overflow.
    return value / from * to + value % from * to / from;
}

} // namespace

int ReadIsoMediaAudioInfo(const ReadBytesAt& read, uint64_t fileSize, CompressedAudioInfo& info)
{
    info = CompressedAudioInfo {};
    BoxWalk top(read, 0, fileSize);
    Box moov;
    // Media data in front of moov costs only a read of its header.
    if (!top.find("moov", moov))
        return -1;
    Timing movie;
    BoxWalk inMoov(read, moov.body, moov.end);
    Box box;
    while (inMoov.next(box)) {
        if (box.is("mvhd")) {
            // The edit list counts in this timescale, so it is used only if mvhd came before the
            // track.
            ReadTiming(ReadBody(read, box), movie);
            continue;
        }
        // Made anew for each box, so nothing of a rejected video track carries over.
        Track track;
        if (!box.is("trak") || !ReadTrack(read, box, track))
            continue;
        // Sound tracks usually have their sample rate as timescale, which serves when the entry
        // gives none.
        if (track.info.sampleRate == 0)
            track.info.sampleRate = track.media.timescale;
        if (track.info.sampleRate == 0)
            return -1;
        info = track.info;
        // An edited duration of 9000 at a movie timescale of 1000 gives 396900 frames at 44100 Hz.
        if (track.edited && movie.timescale > 0)
            info.frames = Rescale(track.editedDuration, info.sampleRate, movie.timescale);
        else
            info.frames = Rescale(track.media.duration, info.sampleRate, track.media.timescale);
        return 0;
    }
    return -1;
}

int ReadAmrAudioInfo(const ReadBytesAt& read, uint64_t fileSize, CompressedAudioInfo& info)
{
    info = CompressedAudioInfo {};
    constexpr std::string_view kNarrow = "#!AMR\n";
    constexpr std::string_view kWide = "#!AMR-WB\n";
    unsigned char magic[9] = {};
    const size_t got = read(0, magic, sizeof magic);
    const std::string_view start(reinterpret_cast<const char*>(magic), got);
    // The two signatures differ at the sixth character, so neither can pass for the other.
    const bool wide = start.substr(0, kWide.size()) == kWide;
    if (!wide && start.substr(0, kNarrow.size()) != kNarrow)
        return -1;
    // Each frame's first byte holds its type, which fixes its size.
    static constexpr std::array<uint8_t, 16> kNarrowSizes = { 13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1 };
    static constexpr std::array<uint8_t, 16> kWideSizes = { 18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 1, 1, 1, 1, 1, 1 };
    const std::array<uint8_t, 16>& sizes = wide ? kWideSizes : kNarrowSizes;

    std::vector<unsigned char> chunk(1 << 16);
    uint64_t chunkStart = 0;
    size_t chunkLength = 0;
    uint64_t frames = 0;
    for (uint64_t at = wide ? kWide.size() : kNarrow.size(); at < fileSize; ++frames) {
        // Reads a new chunk from the frame's own offset once the next header lies outside the
        // current one. Only header bytes are looked at, so a frame may straddle two chunks.
        if (at < chunkStart || at >= chunkStart + chunkLength) {
            chunkStart = at;
            chunkLength = read(at, chunk.data(), chunk.size());
            if (chunkLength == 0)
                break;
        }
        // Bits 3 to 6 hold the type: 0x3C gives 7, which is 32 bytes in the narrow table. The
        // sizes include the header byte and are at least 1, so the loop always advances.
        at += sizes[(chunk[static_cast<size_t>(at - chunkStart)] >> 3) & 0x0f];
    }
    info.sampleRate = wide ? 16000 : 8000;
    info.channels = 1;
    // 20 ms are a fiftieth of a second: 160 samples at 8000 Hz, 320 at 16000.
    info.frames = frames * (info.sampleRate / 50);
    return 0;
}
