#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The user's corrections of a transcript, written into the transcription
// file itself so that everything that reads it reads the corrected text.

// The segment no longer holds the text it was shown with: the file changed
// since (another window, a new transcription), and nothing was written.
inline constexpr int kSegmentChanged = -20000;

// Replaces the text of one segment of a transcription file and leaves every
// other byte of the file as it was. The segment is counted as the segments
// are read (items that are not segments do not count) and must still hold
// expectedText. The first time a file is changed, the file as the engine
// wrote it is kept beside it (GetOriginalTranscriptionFileName); later
// changes leave that copy alone. A leading space, as the engine writes
// before each text, stays. Both files are written atomically. 0,
// kSegmentChanged, or the negated errno of the step that failed.
int CorrectSegmentText(const std::string& transcriptionPath, size_t segmentIndex, const std::string& expectedText,
                       const std::string& newText);

// Whether the transcription file has been corrected (its original is kept).
bool IsCorrectedTranscription(const std::string& transcriptionPath);

// Before a corrected recording is transcribed again: each corrected
// transcription file of the recording is copied to the first free
// GetCorrectedTranscriptionFileName, and the file as the engine wrote it
// takes its place again. The copies made, in keptFiles. 0, or the negated
// errno of the step that failed (the files are then as they were, but for
// copies already made).
int KeepCorrections(const std::string& recordingPath, std::vector<std::string>& keptFiles);
