#pragma once

#include "core/platform/FileSystem.h"   // GetFileExtension, the key of the extension column
#include "core/catalogue/Record.h"
#include "core/catalogue/RecordingFileName.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Gives the contact name for a recording's number, or none.
using ContactLookup = std::function<std::optional<std::string>(const std::string& number)>;

class CatalogueCache;

// How a recordings folder is scanned.
struct ScanOptions {
    // Into the subfolders too, at most kMaxFolderDepth levels deep; links to
    // folders and folders whose names begin with "." are passed over.
    bool includeSubfolders = false;
    NamingScheme scheme;
    // Folders never listed, such as the application's own temporary files
    // and models when the recordings folder holds them.
    std::vector<std::string> excludedFolders;
    // 0: ScanThreadCount.
    unsigned threadCount = 0;
    // The listing the application makes: each transcription file is taken
    // from the cache when it has not changed, and one log line says what
    // the listing did ("Listed 100000 recordings (100000 transcribed) in
    // 0.84 s: 12 transcription files read, the rest from the cache").
    CatalogueCache* cache = nullptr;
    // With the cache: a first listing leaves the texts of the unchanged
    // files' transcripts for later (FillLaterTexts), so that the list
    // stands without waiting for them.
    bool textsLater = false;
};

inline constexpr int kMaxFolderDepth = 8;

// Appends one record per audio file of the folder (and its subfolders when
// the options say so), folders and files in byte order of their names; each
// with the fields its name (and its recorder's metadata file, when one
// stands beside it) gives, its contact name and its transcription state. A
// damaged metadata file is logged and the name's fields are used.
void ReadRecordings(const std::string& folder, std::vector<S_RECORD>& records, const ContactLookup& contactLookup,
                    const ScanOptions& options);

// Appends one record per recording file of the folder, in the folder's
// enumeration order, each with its contact name and transcription state.
// The contact lookup runs on the calling thread; the transcription states
// are loaded on one thread per processor this process may use.
void ReadRecordings(const std::string& folder, std::vector<S_RECORD>& records, const ContactLookup& contactLookup = {});

// The same on threadCount threads, the calling one included; 0 means
// ScanThreadCount.
void ReadRecordings(const std::string& folder, std::vector<S_RECORD>& records, const ContactLookup& contactLookup,
                    unsigned threadCount);

// The record of one file below the recordings folder, as a scan with the
// options makes it, with the recorder's contact name only (the contacts file
// is asked by the caller); none when the file is not a recording (or is
// gone).
std::optional<S_RECORD> ReadRecording(const std::string& folder, const std::string& path, const ScanOptions& options);

// Reads a listed record's time, direction, number and the recorder's contact
// name again from its name and its recorder's metadata, as a scan would
// (after the metadata file was written or removed); the contacts file is
// asked by the caller.
void ReadRecordingFields(S_RECORD& record, const ScanOptions& options);

// Gives the records of a listing made with ScanOptions::textsLater the
// texts it left for later: waits until the cache has read them, and reads
// again the files of those it could not give (changed or gone meanwhile).
void FillLaterTexts(std::vector<S_RECORD>& records, CatalogueCache& cache);

// The same through the cache (ScanOptions::cache), on threadCount threads.
void ReadRecordings(const std::string& folder, std::vector<S_RECORD>& records, const ContactLookup& contactLookup,
                    CatalogueCache& cache, unsigned threadCount = 0);

// The threads a scan of that many recordings runs on by default: one per
// processor this process may run on (affinity mask, cgroup quota), at most
// one per recording.
unsigned ScanThreadCount(size_t recordCount);

// A filter text taken apart: each word "tag:billing" names a tag that a
// record must have (case does not matter); the rest is searched as typed
// (the spaces around a removed word go with it).
struct FilterQuery {
    std::string text;
    std::vector<std::string> tags;
};
FilterQuery ParseFilterQuery(const std::string& text);

// The filtered view: positions into records, in catalogue order. A large
// catalogue is searched on several threads, which only read the records.
std::vector<uint32_t> ApplyFilter(const std::vector<S_RECORD>& records, const std::string& text, int8_t mode);

// The words around the first place where the filter text matched the
// record's transcript in the mode (local text first), "…the invoice is
// overdue since…"; empty when it matched no transcript text.
std::string FilterMatchSnippet(const S_RECORD& record, const std::string& text, int8_t mode);

// Whether a sorts before b by the column (0-10: the list's columns) in the direction.
bool CompareRecords(const S_RECORD& a, const S_RECORD& b, int column, bool descending);

// Stable sort of the catalogue itself.
void SortRecords(std::vector<S_RECORD>& records, int column, bool descending);

// Where the records of a catalogue went when it changed: moved[old
// position] is the new one (kGone for a record that left), added the
// positions of the new records, in the order they were given.
struct CataloguePositions {
    static constexpr uint32_t kGone = UINT32_MAX;
    std::vector<uint32_t> moved;
    std::vector<uint32_t> added;
};

// Puts new records into a catalogue sorted by the column (-1: unsorted),
// each behind the records it does not sort before, in one pass.
CataloguePositions MergeRecords(std::vector<S_RECORD>& records, std::vector<S_RECORD> added, int column, bool descending);

// Takes the records whose erase flag is set out of the catalogue, in one
// pass.
CataloguePositions EraseRecords(std::vector<S_RECORD>& records, const std::vector<bool>& erase);
