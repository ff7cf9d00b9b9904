#pragma once

#include "core/audio/AudioFile.h"

#include <memory>
#include <string>

// Chooses the reader by the exact, lower-case extension of the file name
// (".wav" or ".ogg") and hands it back opened; null when the extension is
// not handled or the file does not open (the reason is logged).
std::unique_ptr<AudioFile> CreateAudioFile(const std::string& path);

// The same; on failure reason tells the user why, in words such as "not an
// Ogg Opus file" or "the file is empty".
std::unique_ptr<AudioFile> CreateAudioFile(const std::string& path, std::string& reason);
