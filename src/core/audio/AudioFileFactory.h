#pragma once

#include "core/audio/AudioFile.h"

#include <memory>
#include <string>

// Hands back the reader of a recording, opened; null when its extension is
// not one of AudioFileExtensions() (compared without regard to case) or the
// file does not open (the reason is logged). The file's first bytes choose
// the reader, so a recording whose extension misleads (Vorbis in ".ogg",
// Opus in ".wav") still plays; only a file they do not name is given to the
// reader of its extension, which tells what is wrong with it.
std::unique_ptr<AudioFile> CreateAudioFile(const std::string& path);

// The same; on failure reason tells the user why, in words such as "not an
// Ogg Opus file", "the file is empty" or "Playing .m4a files needs the
// ffmpeg program (package ffmpeg)".
std::unique_ptr<AudioFile> CreateAudioFile(const std::string& path, std::string& reason);

// A recording's length in seconds from its headers, without decoding it
// (the formats that keep no length are walked frame by frame, never
// decoded) and without any outside program: 0, or -1 when the file is not
// a recording that can be read (the reason is logged).
int ReadAudioDuration(const std::string& path, double& seconds);
