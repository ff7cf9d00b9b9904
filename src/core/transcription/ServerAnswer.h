#pragma once

#include "core/transcript/Transcription.h"

#include <string>
#include <vector>

// What a speech-to-text server answered to one channel (the verbose JSON of
// whisper.cpp's server and of OpenAI-compatible endpoints: segments with
// start and end in seconds), turned into the speech-to-text program's
// result file, which every reader of transcriptions already knows.
struct ServerAnswer {
    std::vector<Transcription> segments;
    std::string language;

    // 0 and the segments, or -1 and what is wrong with the answer (for the
    // log). An answer without segments and without text is a channel
    // without speech; text without segments is refused, as its words would
    // be lost.
    int parse(const std::string& body, std::string& error);

    // The program's result: "transcription" with "timestamps", "offsets"
    // in milliseconds and "text" per segment, and the "result" language.
    std::string toWhisperJson() const;
};

// "00:01:02,345" for 62 345 ms, as the program writes its timestamps.
std::string FormatWhisperTimestamp(uint32_t milliseconds);
