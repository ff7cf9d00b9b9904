/*
 * Turns the numbers of a download into the short line the user reads. DescribeDownloadProgress
 * joins the size, rate and time texts and leaves out a part whose number is unknown.
 */
#include "core/models/DownloadProgress.h"

#include <cmath>
#include <cstdio>

int64_t SecondsLeft(const DownloadProgress& progress)
{
    // More bytes done than the total also counts as unknown; the unsigned subtraction below would
    // wrap round otherwise.
    if (progress.bytesTotal == 0 || progress.bytesPerSecond <= 0 || progress.bytesDone > progress.bytesTotal)
        return -1;
    // Rounded up, so that 10 bytes at 4 a second give 3 seconds, and 0 appears only when nothing
    // is left.
    return static_cast<int64_t>(
        std::ceil(static_cast<double>(progress.bytesTotal - progress.bytesDone) / progress.bytesPerSecond));
}

std::string FormatByteSize(uint64_t bytes)
{
    static constexpr const char* kUnits[] = { "KiB", "MiB", "GiB", "TiB" };
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    // The value is cut, not rounded, when printed: 10239 bytes are 9.999 KiB and show as "9.9
    // KiB", not "10.0 KiB".
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // One decimal below 10, so that small steps still show.
    if (value < 10)
        std::snprintf(text, sizeof text, "%.1f %s", std::floor(value * 10) / 10, kUnits[unit]);
    else
        std::snprintf(text, sizeof text, "%.0f %s", std::floor(value), kUnits[unit]);
    return text;
}

std::string FormatDuration(int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    // From an hour up the seconds are dropped: 3905 gives "1 h 5 min".
    const int64_t hours = seconds / 3600;
    const int64_t minutes = seconds % 3600 / 60;
    if (hours > 0)
        return std::to_string(hours) + " h " + std::to_string(minutes) + " min";
    if (minutes > 0)
        return std::to_string(minutes) + " min " + std::to_string(seconds % 60) + " s";
    return std::to_string(seconds) + " s";
}

std::string DescribeDownloadProgress(const DownloadProgress& progress)
{
    std::string text = FormatByteSize(progress.bytesDone);
    if (progress.bytesTotal > 0)
        text += " of " + FormatByteSize(progress.bytesTotal);
    if (progress.bytesPerSecond > 0)
        text += ", " + FormatByteSize(static_cast<uint64_t>(progress.bytesPerSecond)) + "/s";
    const int64_t left = SecondsLeft(progress);
    if (left >= 0)
        text += ", " + FormatDuration(left) + " left";
    return text;
}
