#pragma once

#include "core/transcription/TranscriptionScheduler.h"

#include <string>

// "Transcribing 3 at once: 12 of 240 done, 1 failed, about 1 h 05 min left":
// the failures only when there are some, the time left once it can be
// told ("less than a minute left" at the end).
std::string TranscriptionProgressText(const TranscriptionScheduler::Progress& progress);

// "1 h 05 min", "12 min", "less than a minute".
std::string DurationText(double seconds);
