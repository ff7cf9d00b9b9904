#pragma once

#include <cstdint>
#include <string>

// The file-name part of a path, without its last extension
// ("/calls/a.b.wav" gives "a.b").
std::string GetFileBaseName(const std::string& path);

// The transcription file of one channel of a recording, in the recording's
// folder: "/calls/x.wav" and L give "/calls/x_L.json".
std::string GetTranscriptionFileName(const std::string& recordingPath, uint8_t channel);
