#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// What the headers of a file that the ffmpeg program decodes tell about
// its first audio stream, read without decoding anything.
struct CompressedAudioInfo {
    unsigned sampleRate = 0;   // Hz, of the decoded samples
    int channels = 0;          // 1 or 2 (more are mixed down to 2)
    uint64_t frames = 0;       // the stream's length at sampleRate, as the headers say
};

// Reads up to length bytes at offset into bytes; the count read (0 at the end).
using ReadBytesAt = std::function<size_t(uint64_t offset, unsigned char* bytes, size_t length)>;

// ISO media (M4A, 3GP, MP4): the boxes moov / trak / mdia (mdhd, hdlr,
// minf / stbl / stsd) and the edit list of the first sound track, for AAC
// ("mp4a") and AMR ("samr", "sawb"). 0, or -1 when no such track is found.
int ReadIsoMediaAudioInfo(const ReadBytesAt& read, uint64_t fileSize, CompressedAudioInfo& info);

// AMR-NB or AMR-WB storage format ("#!AMR\n", "#!AMR-WB\n"): mono, 8000 or
// 16000 Hz, 20 ms a frame; the frames are counted from their headers.
// 0, or -1 when the file does not start so.
int ReadAmrAudioInfo(const ReadBytesAt& read, uint64_t fileSize, CompressedAudioInfo& info);
