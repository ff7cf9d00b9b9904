#pragma once

#include "core/transcription/SpeechRegions.h"

#include <string>
#include <vector>

// One side of a call with speech at known places, made by the real tools:
// espeak-ng speaks each phrase, sox trims the silence around it, puts it at
// its place in a telephone-rate (8 kHz) mono channel of the given length and
// adds line noise under everything (band-limited white noise; a volume of 0
// leaves the silence digital).
struct SpokenPhrase {
    double atSeconds = 0;
    std::string text;
};

// Writes the channel to path; the places where each phrase sounds, in ms,
// go to spoken. False (the tool named on standard error) when a tool fails.
bool MakeSpokenChannel(const std::string& path, double seconds, const std::vector<SpokenPhrase>& phrases,
                       double noiseVolume, std::vector<SpeechRegion>* spoken = nullptr);

// The line noise the tests and benchmarks add: about -45 dB of full scale.
inline constexpr double kLineNoiseVolume = 0.01;

// The regions the detector finds in one channel of a recording after the
// conversion a job makes (written to scratchPath); empty also when the
// recording cannot be read or converted.
std::vector<SpeechRegion> DetectedRegions(const std::string& recording, uint8_t channel, const std::string& scratchPath,
                                          const SpeechDetection& detection = {});
