/*
 * Keeps one piece for each non-empty region, with its start on both time lines and its length. The
 * constructor lays the pieces out in the order given, and both lookups find a piece by binary
 * search, so the regions must come in ascending order. They differ in a pause: a start goes
 * forward, an end goes back.
 */
#include "core/transcription/SpeechRegionMap.h"

#include <algorithm>

SpeechRegionMap::SpeechRegionMap(const std::vector<SpeechRegion>& regions, uint32_t pauseMs)
{
    // Regions 1000-2000 and 5000-5500 with a pause of 300 begin at 0 and 1300 here.
    uint32_t position = 0;
    for (const SpeechRegion& region : regions) {
        if (region.toMs <= region.fromMs)
            continue;
        if (!pieces.empty())
            position += pauseMs;
        pieces.push_back({ region.fromMs, position, region.toMs - region.fromMs });
        position += region.toMs - region.fromMs;
    }
}

uint32_t SpeechRegionMap::shortenedMs() const
{
    return pieces.empty() ? 0 : pieces.back().shortenedMs + pieces.back().lengthMs;
}

// Needs at least one piece; both callers return early on an empty map.
const SpeechRegionMap::Piece& SpeechRegionMap::pieceAt(uint32_t shortenedMs) const
{
    const auto after = std::upper_bound(pieces.begin(), pieces.end(), shortenedMs,
                                        [](uint32_t time, const Piece& piece) { return time < piece.shortenedMs; });
    return after == pieces.begin() ? pieces.front() : *(after - 1);
}

uint32_t SpeechRegionMap::startInRecording(uint32_t shortenedMs) const
{
    if (pieces.empty())
        return shortenedMs;
    const Piece& piece = pieceAt(shortenedMs);
    if (shortenedMs < piece.shortenedMs + piece.lengthMs)
        return piece.recordingMs + (shortenedMs - piece.shortenedMs);
    if (&piece != &pieces.back())
        return (&piece + 1)->recordingMs;
    return piece.recordingMs + piece.lengthMs;
}

uint32_t SpeechRegionMap::endInRecording(uint32_t shortenedMs) const
{
    if (pieces.empty())
        return shortenedMs;
    const Piece& piece = pieceAt(shortenedMs);
    // With those regions, 1100 is held to 1000 and gives 2000, while startInRecording gives 5000.
    const uint32_t within = std::min(shortenedMs - piece.shortenedMs, piece.lengthMs);
    return piece.recordingMs + within;
}
