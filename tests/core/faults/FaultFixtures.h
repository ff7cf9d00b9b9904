#pragma once

#include "FakeWhisper.h"
#include "LogCapture.h"
#include "ProgramJobRun.h"

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Shared by the fault tests: results shaped like the speech-to-text
// program's, and one job run from start to end.

constexpr auto kFaultJobTimeout = std::chrono::seconds(60);

// A result as the program writes it, with segments of textLength bytes of
// words each; it parses and loads.
std::string WhisperResult(size_t segments, size_t textLength = 40);

// What a successful run of the fake program leaves as a transcription file.
std::string FakeResult();

// Recordings made by sox for the jobs: 8 kHz mono and stereo, and 16 kHz
// mono (which the program reads as it is).
enum class RecordingKind { mono8k, stereo8k, mono16k, oggMono };
std::string MakeRecording(RecordingKind kind, const std::string& path, double seconds = 1.0);
const char* KindName(RecordingKind kind);
inline void PrintTo(RecordingKind kind, std::ostream* out)
{
    *out << KindName(kind);
}
