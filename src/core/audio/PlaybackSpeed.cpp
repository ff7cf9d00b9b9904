/*
 * Maps any requested speed to an entry of the fixed speed table, then steps along that table or
 * formats the entry as text. The other functions all go through NearestPlaybackSpeed, so none of
 * them works with a speed outside the table.
 */
#include "core/audio/PlaybackSpeed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace {

int IndexOf(double speed)
{
    // The snapped value is a copy of a table entry, so the exact comparison finds it.
    const double wanted = NearestPlaybackSpeed(speed);
    return static_cast<int>(std::find(std::begin(kPlaybackSpeeds), std::end(kPlaybackSpeeds), wanted)
                            - std::begin(kPlaybackSpeeds));
}

} // namespace

double NearestPlaybackSpeed(double speed)
{
    if (!std::isfinite(speed))
        return kNormalPlaybackSpeed;
    // The first of two equally near speeds wins: 1.125 gives 1.0.
    return *std::min_element(std::begin(kPlaybackSpeeds), std::end(kPlaybackSpeeds),
                             [speed](double a, double b) { return std::fabs(a - speed) < std::fabs(b - speed); });
}

double StepPlaybackSpeed(double speed, int steps)
{
    const int last = static_cast<int>(std::size(kPlaybackSpeeds)) - 1;
    return kPlaybackSpeeds[std::clamp(IndexOf(speed) + steps, 0, last)];
}

std::string FormatPlaybackSpeed(double speed)
{
    char text[16];
    std::snprintf(text, sizeof text, "%g\u00d7", NearestPlaybackSpeed(speed));
    return text;
}

std::string WithPlaybackSpeed(const std::string& progress, double speed)
{
    if (NearestPlaybackSpeed(speed) == kNormalPlaybackSpeed)
        return progress;
    return progress + " (" + FormatPlaybackSpeed(speed) + ")";
}
