#pragma once

#include "recordings/Record.h"

#include <cstdint>
#include <optional>
#include <vector>

// A batch of recordings to transcribe: the positions in the catalogue of the
// rows that the filtered view showed when the batch was made. Whether a
// recording still needs a transcription is decided when the batch reaches
// it, so recordings transcribed in the meantime are skipped.
class ListTranscriptionProcess {
public:
    // One step looks at no more than this many entries, so that a batch over
    // a long, mostly transcribed view never stalls the user interface.
    static constexpr int entriesPerStep = 100;

    bool active = false;
    int32_t nextIndex = 0;
    std::vector<uint32_t> positions;

    void begin(const std::vector<uint32_t>& filteredPositions);
    // Ends the batch at once; the positions play no further part.
    void end();

    // Advances over up to entriesPerStep entries and returns the position of
    // the first record that has no transcription yet (the entry is used up).
    // Entries beyond the catalogue are skipped. Ends the batch when a step
    // finds no entry left.
    std::optional<uint32_t> nextToTranscribe(const std::vector<S_RECORD>& records);
};
