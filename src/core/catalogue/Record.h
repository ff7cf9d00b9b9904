#pragma once

#include "core/notes/RecordingNotes.h"
#include "core/transcript/Transcription.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One recording of the catalogue.
struct S_RECORD {
    std::string fileName;       // full path
    int8_t direction = 0;       // 0 unknown, 1 incoming, 2 outgoing
    std::string timestamp;      // "YYYY-MM-DD HH:MM:SS" or empty
    std::string number;         // decoded remote number or address
    std::string contactName;
    int64_t size = 0;           // bytes; 64-bit so that 2 GiB and more show and sum correctly

    TranscriptionData localTranscription;   // MONO, or L of a stereo recording
    TranscriptionData remoteTranscription;  // R of a stereo recording
    bool hasMonoTranscription = false;
    bool hasStereoTranscription = false;
    // Why its transcription failed in this session (empty: it did not, or
    // it has succeeded since).
    std::string transcriptionFailure;

    // Upper-case forms of number and contactName for the filter, kept beside
    // them so a keystroke in the filter box allocates nothing per record.
    std::string numberUpper;
    std::string contactNameUpper;

    // From the notes file beside the recording: its note, its tags as the
    // user wrote them, and both in upper case for the filter, the tags as
    // "\nBILLING\nURGENT\n" so that "tag:" finds a whole tag. A damaged
    // notes file leaves them empty and says why.
    std::string note;
    std::vector<std::string> tags;
    std::string notesUpper;
    std::string tagsUpper;
    std::string notesProblem;
    // A transcription file of the recording was corrected by the user (the
    // engine's own is kept beside it).
    bool transcriptCorrected = false;

    // The texts the filter searches: the segments' texts joined, each after
    // one space, in lower case (UTF-8).
    std::string_view localText() const { return localTranscription.searchText(); }
    std::string_view remoteText() const { return remoteTranscription.searchText(); }
};

// Fills numberUpper and contactNameUpper from number and contactName.
void UpdateSearchForms(S_RECORD& record);

// Loads the transcription state of the record from its transcription files:
// 0 loaded, -1 none or damaged (the flags tell).
int LoadTranscriptionState(S_RECORD& record);

// The same, reading the files through buffer, whose storage a caller that
// loads many records keeps and passes again.
int LoadTranscriptionState(S_RECORD& record, std::string& buffer);

// Takes the note and tags of the notes into the record, and their forms
// for the filter.
void SetRecordNotes(S_RECORD& record, const RecordingNotes& notes);

// Reads the record's notes file: 0, or -1 when it is damaged (notesProblem
// then says why). No file is no notes.
int LoadNotesState(S_RECORD& record);
