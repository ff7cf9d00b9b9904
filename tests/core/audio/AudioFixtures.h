#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Audio files for the reader tests, made at test time by the real tools.
// Every helper fails the calling test (gtest ADD_FAILURE) when a tool fails.

// sox synthesises seconds of a frequency sweep per channel (each channel a
// different one, so a swap or an offset shows) as a 16-bit file; soxType
// picks sox's writer ("wav", "wavpcm", ...), bits the sample width, gainDb
// the level.
void MakeSoxWave(const std::string& path, unsigned rate, unsigned channels, double seconds,
                 const std::string& soxType = "wav", unsigned bits = 16, double gainDb = -3.0);

// The samples sox itself decodes from a file (`sox file -t raw -`).
std::vector<int16_t> SoxSamples(const std::string& path);

// opusenc encodes a WAVE file; serial keeps the streams of a chained file apart.
void MakeOpus(const std::string& wavePath, const std::string& opusPath, int serial);

// opusdec's decode at 48000 Hz, stereo, without dither.
std::vector<int16_t> OpusdecStereoSamples(const std::string& opusPath);

// Little-endian byte helpers for hand-built and patched headers.
std::string Le16(uint16_t value);
std::string Le32(uint32_t value);
void PutLe32(std::string& bytes, size_t offset, uint32_t value);
uint32_t GetLe32(const std::string& bytes, size_t offset);
std::string Chunk(const std::string& id, const std::string& body);   // id, size, body (no pad)

// A canonical 44-byte header of 16-bit PCM.
std::string PcmHeader(uint16_t channels, uint32_t rate, uint32_t dataSize);

std::vector<int16_t> ToSamples(const std::string& bytes);
