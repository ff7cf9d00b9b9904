#pragma once

#include <cstdint>
#include <string>

// The file-name part of a path, without its last extension
// ("/calls/a.b.wav" gives "a.b").
std::string GetFileBaseName(const std::string& path);

// The transcription file of one channel of a recording, in the recording's
// folder: "/calls/x.wav" and L give "/calls/x_L.json".
std::string GetTranscriptionFileName(const std::string& recordingPath, uint8_t channel);

// The transcription file as the engine wrote it, kept the first time the
// user corrects it: "/calls/x_L.json" gives "/calls/x_L.original.json".
std::string GetOriginalTranscriptionFileName(const std::string& transcriptionPath);

// Where the corrections of a transcription file are kept when the
// recording is transcribed again: "/calls/x_L.json" gives
// "/calls/x_L.corrected.json", or "x_L.corrected-2.json" for the second
// time (number 2) and so on.
std::string GetCorrectedTranscriptionFileName(const std::string& transcriptionPath, unsigned number = 1);
