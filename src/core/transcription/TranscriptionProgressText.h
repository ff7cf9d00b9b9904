#pragma once

#include "core/transcription/TranscriptionScheduler.h"

#include <string>

// "Transcribing 3 at once: 12 of 240 done, 1 failed, about 1 h 05 min left":
// the failures only when there are some, the time left once it can be
// told ("less than a minute left" at the end).
std::string TranscriptionProgressText(const TranscriptionScheduler::Progress& progress);

// "1 h 05 min", "12 min", "less than a minute".
std::string DurationText(double seconds);

// "1 of 2 servers unavailable, trying again in 30 s": engines resting after
// their server was out; the progress line adds it while there are some.
std::string UnavailableServersText(const TranscriptionScheduler::Progress& progress);

// What a batch did, once it has ended: "Transcribed 28 recordings, 2 failed
// (see View > Log)"; stopped says that the user stopped it.
std::string BatchEndText(const TranscriptionScheduler::Progress& progress, bool stopped);
