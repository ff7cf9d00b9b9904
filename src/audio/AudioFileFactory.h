#pragma once

#include "audio/AudioFile.h"

#include <memory>
#include <string>

// Chooses the reader by the exact, lower-case extension of the file name
// (".wav" or ".ogg") and hands it back opened; null when the extension is
// not handled or the file does not open (the reason is logged).
std::unique_ptr<AudioFile> CreateAudioFile(const std::string& path);
