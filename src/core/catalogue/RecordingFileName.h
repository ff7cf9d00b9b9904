#pragma once

#include <cstdint>
#include <string>

// What a recording's file name tells about the call:
// YYYYMMDD_HHMMSS_direction_number[_anything][.anything].ext, the number
// in Base64 with the file-name alphabet.
struct RecordingFileName {
    std::string timestamp;  // "YYYY-MM-DD HH:MM:SS", empty when the name has no date and time
    int8_t direction = 0;   // 0 unknown, 1 incoming ("1"), 2 outgoing ("0")
    std::string number;     // decoded bytes up to the first zero byte
};

// True when the entry name's extension (from its last ".") is one that the
// readers take (AudioFileExtensions), in any letter case.
bool IsRecordingFileName(const std::string& entryName);

// Reads the fields of an entry name; names that do not follow the scheme
// give whatever the rules make of them.
RecordingFileName ParseRecordingFileName(const std::string& entryName);
