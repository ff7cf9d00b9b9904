#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

// Reads a JSON file and parses it with comments allowed, keeping the bytes
// of its strings as they are: 0 parsed, 1 an error while reading or parsing,
// 2 not JSON (a missing or empty file included), 3 larger than maxBytes (not
// read). Logs nothing; buffer is the storage for the file's bytes, kept by
// callers that read many files.
int ParseJsonFile(const std::string& path, Json::Value& root, std::string& buffer, uint64_t maxBytes = UINT64_MAX);
int ParseJsonFile(const std::string& path, Json::Value& root);

// Parses text as ParseJsonFile parses a file's bytes: 0 parsed, 1 an error
// while parsing, 2 not JSON.
int ParseJsonText(const std::string& text, Json::Value& root);
