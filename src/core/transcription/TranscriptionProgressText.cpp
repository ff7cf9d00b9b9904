/*
 * Turns the scheduler's progress counts into the English lines shown to the user.
 * TranscriptionProgressText builds on DurationText for the time left and on UnavailableServersText
 * for resting engines; the functions keep no state and work only on the copy of the counts they
 * are given.
 */
#include "core/transcription/TranscriptionProgressText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string DurationText(double seconds)
{
    // Written as a negation so that NaN, like a negative number, ends here and never reaches
    // lround.
    if (!(seconds >= 60))
        return "less than a minute";
    // Rounded before the unit is chosen: 3599 s becomes 60 minutes and reads "1 h 00 min", not "60
    // min".
    const long minutes = std::lround(seconds / 60);
    char text[48];
    if (minutes < 60)
        std::snprintf(text, sizeof text, "%ld min", minutes);
    else
        std::snprintf(text, sizeof text, "%ld h %02ld min", minutes / 60, minutes % 60);
    return text;
}

std::string UnavailableServersText(const TranscriptionScheduler::Progress& progress)
{
    // Rounded up and at least 1, so 29.2 s reads as 30 and the text never promises a retry in 0 s.
    const long seconds = std::max(1L, std::lround(std::ceil(progress.secondsUntilRetry)));
    return std::to_string(progress.resting) + " of " + std::to_string(progress.engines)
        + (progress.engines == 1 ? " server" : " servers") + " unavailable, trying again in " + std::to_string(seconds)
        + " s";
}

std::string TranscriptionProgressText(const TranscriptionScheduler::Progress& progress)
{
    std::string text = "Transcribing " + std::to_string(progress.running) + " at once: " + std::to_string(progress.done)
        + " of " + std::to_string(progress.total) + " done";
    if (progress.failed > 0)
        text += ", " + std::to_string(progress.failed) + " failed";
    // "about" is left out below 60 s, where DurationText already says "less than a minute".
    if (const std::optional<double> left = progress.secondsLeft())
        text += (*left >= 60 ? ", about " : ", ") + DurationText(*left) + " left";
    if (progress.resting > 0)
        text += "; " + UnavailableServersText(progress);
    return text;
}

std::string BatchEndText(const TranscriptionScheduler::Progress& progress, bool stopped)
{
    const auto count = [](size_t number, const char* one, const char* many) {
        return std::to_string(number) + " " + (number == 1 ? one : many);
    };
    std::string text;
    if (stopped && progress.done == 0 && progress.failed == 0)
        return "Transcription stopped before any recording was transcribed.";
    text = stopped ? "Transcription stopped: transcribed " : "Transcribed ";
    text += count(progress.done, "recording", "recordings");
    if (progress.failed > 0)
        text += ", " + std::to_string(progress.failed) + " failed (see View > Log)";
    return text;
}
