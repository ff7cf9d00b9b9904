#pragma once

#include <cstdint>
#include <string>

// The times a player shows: "1:23", and "1:02:03" from an hour on.
std::string FormatPlaybackTime(uint64_t milliseconds);

// "1:23 / 5:40": the position in the form the length needs, so that the
// text keeps its width while the position moves.
std::string FormatPlaybackProgress(uint64_t positionMs, uint64_t lengthMs);

// Frames at the sample rate as milliseconds, rounded down; 0 for a rate of 0.
uint64_t FramesToMilliseconds(uint64_t frames, unsigned sampleRate);
// Milliseconds as frames at the sample rate, rounded down.
uint64_t MillisecondsToFrames(uint64_t milliseconds, unsigned sampleRate);
