#pragma once

#include "core/catalogue/Record.h"

#include <cstdint>
#include <string>
#include <vector>

// One block of a transcript as the dialogue shows it: a segment with the
// side that spoke it.
struct DialogueBlock {
    uint32_t from = 0;   // ms
    uint32_t to = 0;     // ms
    uint8_t channel = 0; // AudioFileChannel: MONO, L or R
    std::string text;    // UTF-8 as the transcription file holds it
};

// The record's segments in the order the dialogue shows them: a mono
// transcription in file order; a stereo one merged by end time, the remote
// side first on equal end times, the rest of one side in its own order
// once the other is exhausted. Empty without a transcription state.
std::vector<DialogueBlock> BuildDialogue(const S_RECORD& record);

// The remote party as the dialogue names it: the contact name, else the
// number (which may be empty).
std::string PartyName(const S_RECORD& record);

// The block being heard at a time: of the blocks that span it, the one that
// started last (the first of them in dialogue order on a tie); between
// blocks the one that started last before it; -1 before the first start.
int BlockAtTime(const std::vector<DialogueBlock>& blocks, uint64_t milliseconds);
