#include "core/audio/AudioFileTypes.h"

#include "core/platform/FileSystem.h"

#include <algorithm>

const std::vector<std::string>& AudioFileExtensions()
{
    static const std::vector<std::string> extensions = {
        ".wav", ".ogg", ".oga", ".opus", ".flac", ".mp3", ".m4a", ".3gp", ".amr", ".awb", ".gsm",
    };
    return extensions;
}

std::string LowerCaseExtension(std::string_view path)
{
    std::string extension(GetFileExtension(path));
    // Extensions are compared as ASCII: a letter outside it never matches.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return extension;
}

bool IsAudioFileName(std::string_view path)
{
    const std::string extension = LowerCaseExtension(path);
    const std::vector<std::string>& known = AudioFileExtensions();
    return std::find(known.begin(), known.end(), extension) != known.end();
}
