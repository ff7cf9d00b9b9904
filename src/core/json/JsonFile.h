#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

// Reads a JSON file and parses it with comments allowed, keeping the bytes
// of its strings as they are: 0 parsed, 1 an error while reading or parsing,
// 2 not JSON (a missing or empty file included), 3 larger than maxBytes (not
// read). Logs nothing; buffer is the storage for the file's bytes, kept by
// callers that read many files.
// When the file has text that is not JSON, parseError receives the parser's
// message on one line ("Line 3, Column 5: Missing ',' or '}' in object
// declaration"); otherwise it is cleared.
int ParseJsonFile(const std::string& path, Json::Value& root, std::string& buffer, uint64_t maxBytes = UINT64_MAX,
    std::string* parseError = nullptr);
int ParseJsonFile(const std::string& path, Json::Value& root, std::string* parseError = nullptr);

// Parses text as ParseJsonFile parses a file's bytes: 0 parsed, 1 an error
// while parsing, 2 not JSON; parseError as there.
int ParseJsonText(const std::string& text, Json::Value& root, std::string* parseError = nullptr);

// The text of a JSON file as this application writes one: indented with
// tabs, UTF-8 as it is, ending with a newline.
std::string FormatJsonFile(const Json::Value& root);
