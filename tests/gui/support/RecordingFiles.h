#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Recording folders for the window tests, laid out as the phone system
// writes them: <date>_<time>_<direction>_<number in Base64>.<ext>.
struct Segment {
    uint32_t from = 0; // ms
    uint32_t to = 0; // ms
    std::string text;
};

// Base64 with "-" and "," for 62 and 63, as the file names carry numbers.
std::string EncodeFileNameBase64(const std::string& number);

// "20240131_154502_1_MTIz.wav" from ("20240131", "154502", "1", "123", ".wav").
std::string RecordingName(const std::string& date, const std::string& time, const std::string& direction,
    const std::string& number, const std::string& extension);

// The speech-to-text program's JSON output for the segments (with the
// members the application ignores, as the program writes them).
std::string WhisperJson(const std::vector<Segment>& segments);

// The folder "recordings" beside the executable, created when missing.
std::string RecordingsFolder();

// Writes a recording of exactly size bytes (a WAVE header, then silence)
// into the recordings folder and returns its full path.
std::string WriteRecording(const std::string& name, size_t size = 1024);

// A real recording made by sox: one second of tone, 8 kHz mono WAVE.
std::string SoxRecording(const std::string& name);

// Writes the transcription file of a recording for a channel ("MONO", "L", "R").
std::string WriteTranscription(
    const std::string& recordingPath, const std::string& channel, const std::vector<Segment>& segments);
