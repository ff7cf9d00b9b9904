/*
 * Picks a reader by the file name's extension, opens it and hands over its ownership; a reader
 * that fails to open is destroyed here, so callers never get an unopened one.
 */
#include "audio/AudioFileFactory.h"

#include "audio/AudioFileOggOpus.h"
#include "audio/AudioFileWavePcm.h"
#include "log/Log.h"
#include "platform/FileSystem.h"

std::unique_ptr<AudioFile> CreateAudioFile(const std::string& path)
{
    const std::string_view extension = GetFileExtension(path);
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
