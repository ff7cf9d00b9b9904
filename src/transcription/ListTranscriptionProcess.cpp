/*
 * Walks a stored list of catalogue positions in bounded steps, handing out one recording without a
 * transcription at a time.
 */
#include "transcription/ListTranscriptionProcess.h"

void ListTranscriptionProcess::begin(const std::vector<uint32_t>& filteredPositions)
{
    positions = filteredPositions;
    nextIndex = 0;
    active = true;
}

void ListTranscriptionProcess::end()
{
    active = false;
}

std::optional<uint32_t> ListTranscriptionProcess::nextToTranscribe(const std::vector<S_RECORD>& records)
{
    if (!active)
        return std::nullopt;
    for (int looked = 0; looked < entriesPerStep; ++looked) {
        if (nextIndex < 0 || static_cast<size_t>(nextIndex) >= positions.size()) {
            active = false;
            break;
        }
        const uint32_t position = positions[static_cast<size_t>(nextIndex++)];
        if (position < records.size() && !records[position].hasMonoTranscription
            && !records[position].hasStereoTranscription)
            return position;
    }
    // Nothing returned while active is still true means that the step used up its entries, and the
    // next call goes on from there.
    return std::nullopt;
}
