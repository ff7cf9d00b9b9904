/*
 * Decides by file name alone whether something is a recording, comparing the extension with one
 * fixed list that is shared by all callers.
 */
#include "core/audio/AudioFileTypes.h"

#include "core/platform/FileSystem.h"

#include <algorithm>

const std::vector<std::string>& AudioFileExtensions()
{
    // Built once, on the first call. Entries must stay in lower case, because IsAudioFileName
    // lowers only the letters of the path.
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
    // A folder scan asks this of every entry, so it allocates nothing.
    const std::string_view extension = GetFileExtension(path);
    const auto sameIgnoringCase = [extension](const std::string& known) {
        // The form with both ends also compares lengths, so ".wa" does not match ".wav", while
        // ".WAV" does.
        return std::equal(extension.begin(), extension.end(), known.begin(), known.end(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        });
    };
    const std::vector<std::string>& known = AudioFileExtensions();
    return !extension.empty() && std::any_of(known.begin(), known.end(), sameIgnoringCase);
}
