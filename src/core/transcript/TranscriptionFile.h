#pragma once

#include "core/log/DeferredLog.h"
#include "core/platform/FileSystem.h"
#include "core/transcript/Transcription.h"

#include <cstdint>
#include <string>

// One transcription file read into the compact form the catalogue keeps,
// with what reading it gave and the lines it is to log. The results and the
// lines are those of ReadJsonFile followed by TranscriptionData::fromJson.
struct TranscriptionFileContent {
    int readResult = 2; // ReadJsonFile's: 0 parsed, 1 error while reading, 2 not JSON
    int dataResult = 0; // TranscriptionData::fromJson's, when parsed
    TranscriptionData data;
    DeferredLog readLog; // what reading and parsing the file logs
    DeferredLog dataLog; // what taking the segments from it logs
    // A cache gave the results without the texts, which follow later.
    bool textsLater = false;

    bool loaded() const { return readResult == 0 && dataResult == 0; }
};

enum class TranscriptionParser {
    Fast, // simdjson, leaving to jsoncpp what it cannot take exactly as jsoncpp does
    Reference, // jsoncpp alone
};

// Reads the file into content, its bytes into buffer (whose storage a caller
// that reads many files keeps and passes again). identity, when given,
// receives the identity of the file that was read; it is left as it is when
// the file could not be opened.
void ReadTranscriptionFile(const std::string& path, TranscriptionFileContent& content, std::string& buffer,
    FileIdentity* identity = nullptr, TranscriptionParser parser = TranscriptionParser::Fast);

// How many transcription files ReadTranscriptionFile has read in this
// process, and how many of them the fast parser left to jsoncpp: what tests
// look at to see which files a scan read.
struct TranscriptionParseCounts {
    uint64_t files = 0;
    uint64_t leftToReference = 0;
};
TranscriptionParseCounts GetTranscriptionParseCounts();
