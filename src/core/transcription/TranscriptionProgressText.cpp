#include "core/transcription/TranscriptionProgressText.h"

#include <cmath>
#include <cstdio>

std::string DurationText(double seconds)
{
    if (!(seconds >= 60))
        return "less than a minute";
    const long minutes = std::lround(seconds / 60);
    char text[48];
    if (minutes < 60)
        std::snprintf(text, sizeof text, "%ld min", minutes);
    else
        std::snprintf(text, sizeof text, "%ld h %02ld min", minutes / 60, minutes % 60);
    return text;
}

std::string TranscriptionProgressText(const TranscriptionScheduler::Progress& progress)
{
    std::string text = "Transcribing " + std::to_string(progress.running) + " at once: " + std::to_string(progress.done)
        + " of " + std::to_string(progress.total) + " done";
    if (progress.failed > 0)
        text += ", " + std::to_string(progress.failed) + " failed";
    if (const std::optional<double> left = progress.secondsLeft())
        text += (*left >= 60 ? ", about " : ", ") + DurationText(*left) + " left";
    return text;
}
