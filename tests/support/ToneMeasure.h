#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Measures of a mono tone: how long it sounds and at what frequency.

// Frames inside 10 ms windows whose level is above silence: the length of
// the sound, not counting the silence a busy machine may leave between parts.
size_t SoundingFrames(const std::vector<int16_t>& samples, unsigned sampleRate);
// The frequency of the sound between from and to (frames), from its zero
// crossings; 0 when it does not sound there.
double ToneFrequency(const std::vector<int16_t>& samples, unsigned sampleRate, size_t from, size_t to);
// Where the sound starts: the first frame above silence, or npos.
size_t FirstSoundingFrame(const std::vector<int16_t>& samples);
