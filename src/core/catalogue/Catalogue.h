#pragma once

#include "core/platform/FileSystem.h"   // GetFileExtension, the key of the extension column
#include "core/catalogue/Record.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Gives the contact name for a recording's number, or none.
using ContactLookup = std::function<std::optional<std::string>(const std::string& number)>;

// Appends one record per recording file of the folder, in the folder's
// enumeration order, each with its contact name and transcription state.
// The contact lookup runs on the calling thread; the transcription states
// are loaded on one thread per processor this process may use.
void ReadRecordings(const std::string& folder, std::vector<S_RECORD>& records, const ContactLookup& contactLookup = {});

// The same on threadCount threads, the calling one included; 0 means
// ScanThreadCount.
void ReadRecordings(const std::string& folder, std::vector<S_RECORD>& records, const ContactLookup& contactLookup,
                    unsigned threadCount);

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

// Whether a sorts before b by the column (0-8) in the direction.
bool CompareRecords(const S_RECORD& a, const S_RECORD& b, int column, bool descending);

// Stable sort of the catalogue itself.
void SortRecords(std::vector<S_RECORD>& records, int column, bool descending);
