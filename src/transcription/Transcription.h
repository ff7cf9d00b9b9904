#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

// One transcribed segment: start and end in milliseconds, UTF-8 text.
struct Transcription {
    uint32_t from = 0;
    uint32_t to = 0;
    std::string text;

    int fromJson(const Json::Value& item);
};

// The segments of one channel, in the order of the file's array.
struct TranscriptionData {
    std::vector<Transcription> transcription;

    int fromJson(const Json::Value& root);
};

// A transcription file above this size is refused unread, as damaged: a
// ten-hour call's result is about 20 MB, and parsing a huge file would hold
// the scan and its memory for seconds.
inline constexpr uint64_t kMaxTranscriptionFileBytes = 64ull * 1024 * 1024;

// Reads and parses a transcription file: 0 parsed, 1 error while reading (a
// file above kMaxTranscriptionFileBytes included), 2 not JSON.
int ReadJsonFile(const std::string& path, Json::Value& root);

// The same, reading the file's bytes into buffer, whose storage a caller
// that reads many files keeps and passes again.
int ReadJsonFile(const std::string& path, Json::Value& root, std::string& buffer);
