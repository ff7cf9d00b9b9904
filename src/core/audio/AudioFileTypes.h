#pragma once

#include <string>
#include <string_view>
#include <vector>

// The extensions of the recordings this application reads, in lower case
// with their dot: ".wav", ".ogg", ".m4a", ...
const std::vector<std::string>& AudioFileExtensions();

// True when the path's extension (from the last "." of its file name) is
// one of AudioFileExtensions(), compared without regard to case: a PBX
// writes ".WAV". The folder scan and the reader factory both decide by it.
bool IsAudioFileName(std::string_view path);

// The path's extension in lower case (".m4a" for "call.M4A"); empty when
// the file name has none.
std::string LowerCaseExtension(std::string_view path);
