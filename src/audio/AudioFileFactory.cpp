#include "audio/AudioFileFactory.h"

#include "audio/AudioFileOggOpus.h"
#include "audio/AudioFileWavePcm.h"
#include "log/Log.h"
#include "platform/FileSystem.h"

namespace {

// From the last "." of the file-name part to its end, dot included.
std::string FileExtension(const std::string& path)
{
    const size_t nameStart = path.find_last_of(kPathSeparator);
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (nameStart != std::string::npos && dot < nameStart))
        return {};
    return path.substr(dot);
}

} // namespace

std::unique_ptr<AudioFile> CreateAudioFile(const std::string& path)
{
    const std::string extension = FileExtension(path);
    std::unique_ptr<AudioFile> reader;
    if (extension == ".ogg") {
        reader = std::make_unique<AudioFileOggOpus>();
    } else if (extension == ".wav") {
        reader = std::make_unique<AudioFileWavePcm>();
    } else {
        LOG("Unhandled file extension!");
        return nullptr;
    }
    if (reader->open(path) != 0)
        return nullptr;
    return reader;
}
