/*
 * Turns milliseconds into clock text and converts between milliseconds and frames. All the
 * arithmetic is in whole numbers and rounds down, so a conversion there and back can lose a
 * little.
 */
#include "core/audio/PlaybackTime.h"

#include <cstdio>

namespace {

constexpr uint64_t kMsPerSecond = 1000;
constexpr uint64_t kSecondsPerHour = 3600;

std::string Format(uint64_t milliseconds, bool withHours)
{
    const uint64_t seconds = milliseconds / kMsPerSecond;
    char text[32];
    // 83000 ms become "1:23", or "0:01:23" with hours.
    if (withHours)
        std::snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(seconds / kSecondsPerHour),
                      static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(seconds / 60),
                      static_cast<unsigned>(seconds % 60));
    return text;
}

bool NeedsHours(uint64_t milliseconds)
{
    return milliseconds / kMsPerSecond >= kSecondsPerHour;
}

} // namespace

std::string FormatPlaybackTime(uint64_t milliseconds)
{
    return Format(milliseconds, NeedsHours(milliseconds));
}

std::string FormatPlaybackProgress(uint64_t positionMs, uint64_t lengthMs)
{
    // Either time can call for hours, as the position may exceed the length; both then get the
    // same form.
    const bool withHours = NeedsHours(lengthMs) || NeedsHours(positionMs);
    return Format(positionMs, withHours) + " / " + Format(lengthMs, withHours);
}

uint64_t FramesToMilliseconds(uint64_t frames, unsigned sampleRate)
{
    if (sampleRate == 0)
        return 0;
    // Whole seconds first, so that long recordings cannot overflow.
    return frames / sampleRate * kMsPerSecond + frames % sampleRate * kMsPerSecond / sampleRate;
}

uint64_t MillisecondsToFrames(uint64_t milliseconds, unsigned sampleRate)
{
    // 1500 ms at 44100 Hz are 44100 + 500 * 44100 / 1000 = 66150 frames.
    return milliseconds / kMsPerSecond * sampleRate + milliseconds % kMsPerSecond * sampleRate / kMsPerSecond;
}
