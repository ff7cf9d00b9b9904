#include "core/audio/AudioFile.h"

AudioFile::~AudioFile() = default;

void AudioFile::beginOpen(const std::string& path)
{
    fileNameValue = path;
    eofValue = false;
    errorTextValue.clear();
}
