#include "core/audio/AudioFileFactory.h"

#include "core/audio/AudioFileFfmpeg.h"
#include "core/audio/AudioFileOggOpus.h"
#include "core/audio/AudioFileSndfile.h"
#include "core/audio/AudioFileTypes.h"
#include "core/audio/AudioFileWavePcm.h"
#include "core/audio/AudioFormatProbe.h"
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

// Headerless GSM 6.10 tells nothing about itself: only its name says it.
constexpr AudioFormat kRawGsm = AudioFormat::Unknown;

std::unique_ptr<AudioFile> ReaderFor(AudioFormat format, const std::string& extension)
{
    switch (format) {
    case AudioFormat::WavePcm16:
        return std::make_unique<AudioFileWavePcm>();
    case AudioFormat::OggOpus:
        return std::make_unique<AudioFileOggOpus>();
    case AudioFormat::WaveOther:
    case AudioFormat::OggVorbis:
    case AudioFormat::OggFlac:
    case AudioFormat::Flac:
    case AudioFormat::Mp3:
        return std::make_unique<AudioFileSndfile>();
    case AudioFormat::Mp4:
        return std::make_unique<AudioFileFfmpeg>(AudioFileFfmpeg::Container::IsoMedia);
    case AudioFormat::Amr:
        return std::make_unique<AudioFileFfmpeg>(AudioFileFfmpeg::Container::Amr);
    case AudioFormat::Unknown:
        break;
    }
    return extension == ".gsm" ? std::make_unique<AudioFileSndfile>(true) : nullptr;
}

// The reader a file's extension stands for, when its first bytes name no
// format that is read here.
AudioFormat FormatOfExtension(const std::string& extension)
{
    if (extension == ".wav")
        return AudioFormat::WavePcm16;
    if (extension == ".ogg" || extension == ".oga" || extension == ".opus")
        return AudioFormat::OggOpus;
    if (extension == ".flac")
        return AudioFormat::Flac;
    if (extension == ".mp3")
        return AudioFormat::Mp3;
    if (extension == ".m4a" || extension == ".3gp")
        return AudioFormat::Mp4;
    if (extension == ".amr" || extension == ".awb")
        return AudioFormat::Amr;
    return kRawGsm;
}

// Chooses and makes the reader, unopened; null with the reason when the
// file is no recording that is read here.
std::unique_ptr<AudioFile> ChooseReader(const std::string& path, std::string& reason)
{
    if (!IsAudioFileName(path)) {
        LOG("Unhandled file extension!");
        reason = "not an audio recording";
        return nullptr;
    }
    const std::string extension = LowerCaseExtension(path);
    const AudioFormat content = ProbeAudioFile(path);
    const AudioFormat chosen = content != AudioFormat::Unknown ? content : FormatOfExtension(extension);
    if (std::unique_ptr<AudioFile> reader = ReaderFor(chosen, extension))
        return reader;
    LOG("No reader for %s", path.c_str());
    reason = "not an audio recording that can be played";
    return nullptr;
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
    std::unique_ptr<AudioFile> reader = ChooseReader(path, reason);
    if (!reader)
        return nullptr;
    if (reader->open(path) != 0) {
        reason = DescribeOpenFailure(path, reader->errorText());
        return nullptr;
    }
    return reader;
}

int ReadAudioDuration(const std::string& path, double& seconds)
{
    seconds = 0;
    std::string reason;
    const std::unique_ptr<AudioFile> reader = ChooseReader(path, reason);
    if (!reader)
        return -1;
    // A decoder program is not needed for what the headers tell.
    auto* const headersOnly = dynamic_cast<AudioFileFfmpeg*>(reader.get());
    const int opened = headersOnly ? headersOnly->openHeaders(path) : reader->open(path);
    if (opened != 0 || reader->sampleRate() == 0)
        return -1;
    seconds = static_cast<double>(reader->totalFrames()) / reader->sampleRate();
    return 0;
}
