#pragma once

#include <cstdint>

// The channels of a recording: the only one of a mono recording, or the
// local side (L) and the remote party (R) of a stereo one.
enum AudioFileChannel : uint8_t { MONO = 0, L = 1, R = 2 };

// "MONO", "L", "R"; "???" for any other value.
const char* GetChannelName(uint8_t channel);
