/*
 * Derives the names of the files kept beside a recording by string work alone, without touching
 * the disk. A recording's path and channel give its transcription file, and that path in turn
 * gives the names for the original and for kept corrections, so they share one folder and stem.
 */
#include "core/transcript/AudioTranscriptionFilename.h"

#include "core/platform/FileSystem.h"
#include "core/transcript/AudioFileChannel.h"

namespace {

// Length of the directory part, separator included; 0 when there is none.
size_t DirectoryLength(const std::string& path)
{
    const size_t separator = path.rfind(kPathSeparator);
    return separator == std::string::npos ? 0 : separator + 1;
}

} // namespace

std::string GetFileBaseName(const std::string& path)
{
    std::string name = path.substr(DirectoryLength(path));
    // Searched after the folder is cut off, so a dot in a folder name does not count: "/a.b/call"
    // gives "call".
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    return name;
}

std::string GetTranscriptionFileName(const std::string& recordingPath, uint8_t channel)
{
    return recordingPath.substr(0, DirectoryLength(recordingPath)) + GetFileBaseName(recordingPath) + "_" +
           GetChannelName(channel) + ".json";
}

namespace {

std::string WithoutJsonExtension(const std::string& path)
{
    constexpr std::string_view kJson = ".json";
    if (path.size() >= kJson.size() && path.compare(path.size() - kJson.size(), kJson.size(), kJson) == 0)
        return path.substr(0, path.size() - kJson.size());
    return path;
}

} // namespace

std::string GetOriginalTranscriptionFileName(const std::string& transcriptionPath)
{
    return WithoutJsonExtension(transcriptionPath) + ".original.json";
}

std::string GetCorrectedTranscriptionFileName(const std::string& transcriptionPath, unsigned number)
{
    // Numbers 0 and 1 both give the unnumbered name.
    const std::string suffix = number <= 1 ? ".corrected.json" : ".corrected-" + std::to_string(number) + ".json";
    return WithoutJsonExtension(transcriptionPath) + suffix;
}
