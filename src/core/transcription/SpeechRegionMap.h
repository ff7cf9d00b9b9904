#pragma once

#include "core/transcription/SpeechRegions.h"

#include <cstdint>
#include <vector>

// Where the speech regions of a channel stand in the shortened audio that
// the engine hears (the regions end to end, a pause between each two) and
// in the recording, so that the engine's times can be taken back to the
// recording's own. An empty map leaves every time as it is.
class SpeechRegionMap {
public:
    SpeechRegionMap() = default;
    SpeechRegionMap(const std::vector<SpeechRegion>& regions, uint32_t pauseMs);

    // A segment's start: a time inside a pause goes to the start of the
    // region after it; one past the end goes to the end of the last region.
    uint32_t startInRecording(uint32_t shortenedMs) const;
    // A segment's end: a time inside a pause goes to the end of the region
    // before it, so that a segment covers no silence that was left out.
    uint32_t endInRecording(uint32_t shortenedMs) const;

    bool empty() const { return pieces.empty(); }
    // The length of the shortened audio.
    uint32_t shortenedMs() const;

private:
    struct Piece {
        uint32_t recordingMs;
        uint32_t shortenedMs;
        uint32_t lengthMs;
    };
    // The last piece that begins at or before the time.
    const Piece& pieceAt(uint32_t shortenedMs) const;

    std::vector<Piece> pieces;
};
