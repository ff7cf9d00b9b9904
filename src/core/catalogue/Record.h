#pragma once

#include "core/notes/RecordingNotes.h"
#include "core/platform/FileSystem.h"
#include "core/transcript/Transcription.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The direction codes of a record.
inline constexpr int8_t kDirectionUnknown = 0;     // the name tells none
inline constexpr int8_t kDirectionIncoming = 1;
inline constexpr int8_t kDirectionOutgoing = 2;
inline constexpr int8_t kDirectionConference = 3;
inline constexpr int8_t kDirectionOther = 4;       // the recorder names one that is neither (an internal call)

// One recording of the catalogue.
struct S_RECORD {
    std::string fileName;       // full path
    int8_t direction = 0;       // a direction code above
    std::string timestamp;      // "YYYY-MM-DD HH:MM:SS" as the recorder wrote it (the call's local time), or empty
    std::string number;         // decoded remote number or address
    std::string contactName;
    int64_t size = 0;           // bytes; 64-bit so that 2 GiB and more show and sum correctly

    // The folder below the recordings folder ("2024/03/05"), empty at its top.
    std::string folder;
    // The UTC offset the recorder wrote beside the time.
    bool hasUtcOffset = false;
    int16_t utcOffsetMinutes = 0;
    // The call's time on this machine's clock, what the list sorts by; empty
    // when that is timestamp itself. For a name that tells no time it is the
    // file's modification time (timeFromFile), which the list then shows.
    std::string localTime;
    bool timeFromFile = false;
    int64_t modifiedNs = 0;     // the file's modification time, nanoseconds since the epoch
    int64_t durationMs = -1;    // the recording's length; -1 while not known

    TranscriptionData localTranscription;   // MONO, or L of a stereo recording
    TranscriptionData remoteTranscription;  // R of a stereo recording
    bool hasMonoTranscription = false;
    bool hasStereoTranscription = false;
    // L or R (AudioFileChannel) when that is the only side of a stereo
    // recording with a transcription file, else 0. Half a pair is no
    // transcription (neither flag, nothing of it searched); the list says
    // "one side".
    int8_t transcribedSide = 0;
    // The versions of the files the transcription state was loaded from:
    // the MONO or L file, and the R file.
    FileIdentity localFile;
    FileIdentity remoteFile;
    // The sides (kLocalTextsLater, kRemoteTextsLater) whose transcript
    // texts a listing left for later (FillLaterTexts): the flags and the
    // files' identities above are already true, the texts are still empty.
    uint8_t textsLater = 0;
    // Why its transcription failed in this session (empty: it did not, or
    // it has succeeded since).
    std::string transcriptionFailure;

    // Upper-case forms of number and contactName for the filter, kept beside
    // them so a keystroke in the filter box allocates nothing per record.
    std::string numberUpper;
    std::string contactNameUpper;
    std::string folderUpper;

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

inline constexpr uint8_t kLocalTextsLater = 1;
inline constexpr uint8_t kRemoteTextsLater = 2;

// The text the list sorts the Timestamp column by.
inline const std::string& SortTime(const S_RECORD& record)
{
    return record.localTime.empty() ? record.timestamp : record.localTime;
}

// Fills numberUpper, contactNameUpper and folderUpper from number, contactName and folder.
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
class TranscriptionFileCache;

// What loading transcription states took: the files read, and those whose
// content came from the cache.
struct TranscriptionLoadCounts {
    size_t filesRead = 0;
    size_t filesFromCache = 0;

    TranscriptionLoadCounts& operator+=(const TranscriptionLoadCounts& other)
    {
        filesRead += other.filesRead;
        filesFromCache += other.filesFromCache;
        return *this;
    }
};

// The same, taking each file's content from the cache when the file is
// unchanged and keeping what is read in it; counts, when given, add up
// where the contents came from.
int LoadTranscriptionState(
    S_RECORD& record, std::string& buffer, TranscriptionFileCache* cache, TranscriptionLoadCounts* counts = nullptr);

// What the listing of a recording's folder found beside it, so that loading
// its state asks the file system only for the files that are there: the
// identities of its transcription files (regular files only), and whether
// the engine's originals of corrected ones and a notes file stand there.
struct CompanionFiles {
    std::optional<FileIdentity> mono;
    std::optional<FileIdentity> left;
    std::optional<FileIdentity> right;
    bool monoOriginal = false;
    bool leftOriginal = false;
    bool rightOriginal = false;
    bool notes = false;
};

// LoadTranscriptionState with the files the listing found.
int LoadTranscriptionState(S_RECORD& record, const CompanionFiles& listed, std::string& buffer,
    TranscriptionFileCache* cache, TranscriptionLoadCounts* counts = nullptr);

// LoadNotesState with what the listing found: no notes file is read when
// none was listed.
int LoadNotesState(S_RECORD& record, const CompanionFiles& listed);
