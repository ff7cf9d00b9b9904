#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A stretch of a channel where someone speaks, in milliseconds from the
// channel's start, end excluded.
struct SpeechRegion {
    uint32_t fromMs = 0;
    uint32_t toMs = 0;

    bool operator==(const SpeechRegion&) const = default;
};

// How speech is told from the silence and the line noise around it. The
// defaults suit telephone calls; the settings file may change them.
struct SpeechDetection {
    // Only the regions go to the engine; off: the whole channel does.
    bool skipSilence = true;
    // A frame this far above the noise floor around it is speech.
    double aboveNoiseDb = 10;
    // A frame quieter than this (dB of full scale) is never speech.
    double minimumDbfs = -55;
    // Regions closer than this are one region (the hangover that keeps
    // the pauses between words inside it).
    uint32_t mergeGapMs = 600;
    // Added before and after each region.
    uint32_t padMs = 200;
    // A region with less speech than this is a click or a bang, left out.
    uint32_t minimumSpeechMs = 120;
    // The silence put between two regions in what the engine gets, so
    // that it hears a pause.
    uint32_t pauseMs = 300;

    // What a job does when its owner says nothing: the whole channel.
    static SpeechDetection WholeChannel()
    {
        SpeechDetection detection;
        detection.skipSilence = false;
        return detection;
    }
};

// Finds the speech regions of one 16 kHz mono channel, fed in order in
// pieces of any size. Each 10 ms frame's level is held against a noise
// floor that follows the channel: in every second, the level that a tenth
// of its frames stay under, and the floor of a frame is the lowest of those
// within four seconds of it. Frames well above
// the floor are speech; what is closer than the merge gap joins, regions
// with too little speech are dropped, and the rest are padded.
class SpeechRegions {
public:
    static constexpr unsigned kSampleRate = 16000;
    static constexpr unsigned kFrameMs = 10;
    static constexpr unsigned kFrameSamples = kSampleRate / 1000 * kFrameMs;

    explicit SpeechRegions(const SpeechDetection& detection);

    void add(const int16_t* samples, size_t count);
    // The regions of everything fed so far, in order, apart from each other
    // and within the channel's length.
    std::vector<SpeechRegion> regions() const;
    // The length of what was fed.
    uint32_t lengthMs() const;

private:
    std::vector<double> noiseFloors() const;
    std::vector<std::pair<size_t, size_t>> speechRuns(const std::vector<double>& floors) const;

    SpeechDetection detection;
    // Level of each whole frame, dB of full scale.
    std::vector<float> levels;
    double partialEnergy = 0;
    unsigned partialSamples = 0;
    uint64_t sampleCount = 0;
};

// The total length of regions.
uint32_t SpeechMs(const std::vector<SpeechRegion>& regions);
