#pragma once

#include <string>

// The speeds the player offers, slowest first. Every position, seek and
// length stays in the recording's own frames whatever the speed.
inline constexpr double kPlaybackSpeeds[] = { 0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0 };
inline constexpr double kNormalPlaybackSpeed = 1.0;

// The offered speed nearest to speed (1.0 for a value that is not a number).
double NearestPlaybackSpeed(double speed);
// The offered speed steps places faster (positive) or slower (negative)
// than speed, the fastest or slowest at most.
double StepPlaybackSpeed(double speed, int steps);
// "1.5×", "0.75×", "2×"
std::string FormatPlaybackSpeed(double speed);
// "0:12 / 1:05" as it is at the normal speed, "0:12 / 1:05 (1.5×)" at another.
std::string WithPlaybackSpeed(const std::string& progress, double speed);
