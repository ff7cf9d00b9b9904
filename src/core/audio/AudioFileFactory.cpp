#include "core/audio/AudioFileFactory.h"

#include "core/audio/AudioFileOggOpus.h"
#include "core/audio/AudioFileWavePcm.h"
#include "core/log/Log.h"
#include "core/platform/FileSystem.h"

#include <filesystem>
#include <system_error>

namespace {

// What the reader found, unless the file itself explains more plainly. The
// file is only looked at, never opened again.
std::string DescribeOpenFailure(const std::string& path, const std::string& readerText)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error)
        return error.message();
    if (std::filesystem::is_regular_file(status) && std::filesystem::file_size(path, error) == 0 && !error)
        return "the file is empty";
    return readerText.empty() ? "cannot be read" : readerText;
}

} // namespace

std::unique_ptr<AudioFile> CreateAudioFile(const std::string& path)
{
    std::string reason;
    return CreateAudioFile(path, reason);
}

std::unique_ptr<AudioFile> CreateAudioFile(const std::string& path, std::string& reason)
{
    reason.clear();
    const std::string_view extension = GetFileExtension(path);
    std::unique_ptr<AudioFile> reader;
    if (extension == ".ogg") {
        reader = std::make_unique<AudioFileOggOpus>();
    } else if (extension == ".wav") {
        reader = std::make_unique<AudioFileWavePcm>();
    } else {
        LOG("Unhandled file extension!");
        reason = "not a WAVE or Ogg Opus recording";
        return nullptr;
    }
    if (reader->open(path) != 0) {
        reason = DescribeOpenFailure(path, reader->errorText());
        return nullptr;
    }
    return reader;
}
