#include "core/platform/FileSystem.h"
#include "core/platform/Processors.h"
#include "core/catalogue/Catalogue.h"
#include "core/catalogue/RecordingFileName.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <system_error>
#include <thread>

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
    UpdateSearchForms(record);
    return record;
}

unsigned WorkerCount(unsigned threadCount, size_t recordCount)
{
    if (threadCount == 0)
        return ScanThreadCount(recordCount);
    return static_cast<unsigned>(std::min<size_t>(threadCount, std::max<size_t>(recordCount, 1)));
}

// Parsing the transcription files is what makes a scan slow, so the
// records' states are loaded on several threads at once. Each record is
// loaded by exactly one thread, which touches nothing else; every thread
// keeps one file buffer for all the files it reads.
void LoadTranscriptionStates(std::vector<S_RECORD>& found, unsigned threadCount)
{
    std::atomic<size_t> next{0};
    const auto work = [&found, &next] {
        std::string buffer;
        for (size_t index = next.fetch_add(1, std::memory_order_relaxed); index < found.size();
             index = next.fetch_add(1, std::memory_order_relaxed)) {
            LoadTranscriptionState(found[index], buffer);
            LoadNotesState(found[index]);
        }
    };
    const unsigned workers = WorkerCount(threadCount, found.size());
    std::vector<std::jthread> helpers;
    helpers.reserve(workers - 1);
    for (unsigned i = 1; i < workers; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the threads already running share the work
        }
    }
    work();
}

} // namespace

unsigned ScanThreadCount(size_t recordCount)
{
    // The processors this process may run on, not the machine's: under
    // taskset or a cgroup quota more threads only take turns.
    return static_cast<unsigned>(std::min<size_t>(AvailableProcessorCount(), std::max<size_t>(recordCount, 1)));
}

void ReadRecordings(const std::string& folder, std::vector<S_RECORD>& records, const ContactLookup& contactLookup,
                    unsigned threadCount)
{
    const std::string prefix = WithTrailingSeparator(folder);
    std::vector<S_RECORD> found;
    // A folder that cannot be read simply gives no records.
    ListDirectory(prefix, [&](const DirectoryEntry& entry) {
        if (IsRecordingFileName(entry.name))
            found.push_back(MakeRecord(prefix, entry, contactLookup));
    });
    LoadTranscriptionStates(found, threadCount);
    records.reserve(records.size() + found.size());
    std::move(found.begin(), found.end(), std::back_inserter(records));
}

void ReadRecordings(const std::string& folder, std::vector<S_RECORD>& records, const ContactLookup& contactLookup)
{
    ReadRecordings(folder, records, contactLookup, 0);
}
