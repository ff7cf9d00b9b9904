#pragma once

#include <cstddef>
#include <string>

// What the first bytes of a file say it holds, whatever its name says.
enum class AudioFormat {
    Unknown,
    WavePcm16,     // RIFF WAVE, 16-bit PCM, mono or stereo: the native reader's
    WaveOther,     // RIFF/RF64 WAVE with any other data (µ-law, A-law, GSM 6.10, ADPCM, 8/24-bit, float, ...)
    OggOpus,
    OggVorbis,
    OggFlac,
    Flac,
    Mp3,
    Mp4,           // ISO media: M4A (AAC), 3GP (AMR or AAC)
    Amr,           // "#!AMR" or "#!AMR-WB" storage format
};

// Reads the format from the bytes a file begins with (its first 4 KiB
// suffice; fewer are read as far as they go).
AudioFormat ProbeAudioFormat(const unsigned char* bytes, size_t length);

// The same for a file, opened as recordings are opened; Unknown when it
// cannot be read.
AudioFormat ProbeAudioFile(const std::string& path);

// How many bytes ProbeAudioFile looks at.
inline constexpr size_t kAudioProbeBytes = 4096;
