#pragma once

#include "core/transcription/SpeechRegionMap.h"
#include "core/transcription/SpeechRegions.h"

#include <atomic>
#include <string>
#include <vector>

class AudioFile;

// The steps between a channel's 16 kHz mono WAVE file and the engine when
// only the speech is transcribed: finding the regions, writing them end to
// end with a pause between each two, and taking the engine's times back to
// the recording's own.

// Reads the channel (16 kHz mono) from its start and finds its speech
// regions: 0, -1 when it cannot be read at that rate, 1 when stopFlag was
// set meanwhile.
int FindSpeechRegions(AudioFile& channel, const SpeechDetection& detection, const std::atomic<bool>& stopFlag,
                      std::vector<SpeechRegion>& regions);

// Writes the regions of the channel end to end, pauseMs of silence between
// each two, as a 16 kHz mono WAVE file at outputPath (replaced, never
// through a link): 0 written, -1 on a failure, 1 when stopFlag was set.
int WriteSpeechOnlyWave(AudioFile& channel, const std::vector<SpeechRegion>& regions, uint32_t pauseMs,
                        const std::string& outputPath, const std::atomic<bool>& stopFlag);

// Rewrites a result file of the engine's (the program's JSON) with each
// segment's offsets and timestamps taken through the map: 0, or -1 when it
// cannot be read or written.
int MapResultTimes(const std::string& resultPath, const SpeechRegionMap& map);

// A result with no segment, as the program writes for a channel where
// nobody speaks: 0, or -1 when it cannot be written.
int WriteEmptyResult(const std::string& resultPath);
