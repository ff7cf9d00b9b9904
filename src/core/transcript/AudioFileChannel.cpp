/*
 * Turns a channel number into the name that transcription file names carry.
 */
#include "core/transcript/AudioFileChannel.h"

const char* GetChannelName(uint8_t channel)
{
    switch (channel) {
    case MONO:
        return "MONO";
    case L:
        return "L";
    case R:
        return "R";
    default:
        return "???";
    }
}
