/*
 * Scans a folder and appends one S_RECORD for each file whose name is that of a recording; what
 * the list already holds stays. The file name supplies timestamp, direction and number, the lookup
 * supplies the contact name, and the transcription is loaded last because its path is derived from
 * record.fileName.
 */
#include "platform/FileSystem.h"
#include "recordings/Catalogue.h"
#include "recordings/RecordingFileName.h"

namespace {

S_RECORD MakeRecord(const std::string& folder, const DirectoryEntry& entry, const ContactLookup& contactLookup)
{
    S_RECORD record;
    record.fileName = folder + entry.name;
    RecordingFileName fields = ParseRecordingFileName(entry.name);
    record.timestamp = std::move(fields.timestamp);
    record.direction = fields.direction;
    record.number = std::move(fields.number);
    record.size = static_cast<int64_t>(entry.size);
    if (contactLookup) {
        if (std::optional<std::string> name = contactLookup(record.number))
            record.contactName = std::move(*name);
    }
    // Has to follow the contact lookup, since it derives the upper-case search texts from number
    // and contactName.
    UpdateSearchForms(record);
    return record;
}

} // namespace

void ReadRecordings(const std::string& folder, std::vector<S_RECORD>& records, const ContactLookup& contactLookup)
{
    const std::string prefix = WithTrailingSeparator(folder);
    std::string buffer;
    // A folder that cannot be read simply gives no records.
    ListDirectory(prefix, [&](const DirectoryEntry& entry) {
        if (!IsRecordingFileName(entry.name))
            return;
        S_RECORD record = MakeRecord(prefix, entry, contactLookup);
        // The result is ignored on purpose: a recording without a usable transcription is listed
        // too.
        LoadTranscriptionState(record, buffer);
        records.push_back(std::move(record));
    });
}
