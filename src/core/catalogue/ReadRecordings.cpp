#include "core/platform/FileSystem.h"
#include "core/platform/Processors.h"
#include "core/catalogue/Catalogue.h"
#include "core/catalogue/CatalogueCache.h"
#include "core/catalogue/RecorderMetadata.h"
#include "core/catalogue/RecordingFileName.h"
#include "core/log/Log.h"
#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/AudioTranscriptionFilename.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

namespace {

using FolderIdentity = std::pair<uint64_t, uint64_t>; // device, inode

struct FolderPaths {
    FolderPaths(std::string path, std::string relative)
        : path(std::move(path))
        , relative(std::move(relative))
    {
    }

    std::string path;      // the whole path, ending in a separator
    std::string relative;  // below the recordings folder, without the separator: S_RECORD::folder
};

// A record as the listing finds it; its name's fields, the metadata, the
// transcription state and the contact name come later, on the scan's
// threads.
struct Found {
    // The record itself stands in the caller's vector.
    S_RECORD* record = nullptr;
    RecordingFileName fields;
    bool hasMetadata = false;
    CompanionFiles companions;
    std::optional<std::string> contact;
    // Its folder's listing, and its own entry there.
    const std::vector<DirectoryEntry>* listing = nullptr;
    size_t entry = 0;
    const FolderPaths* paths = nullptr;
};

class FolderWalk {
public:
    FolderWalk(const std::string& root, const ScanOptions& options, std::vector<S_RECORD>& records,
        std::vector<Found>& found)
        : root(WithTrailingSeparator(root))
        , options(options)
        , records(records)
        , found(found)
    {
        for (const std::string& folder : options.excludedFolders) {
            struct stat info {};
            if (::stat(folder.c_str(), &info) == 0)
                excluded.insert({ static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino) });
        }
        struct stat info {};
        if (::stat(this->root.c_str(), &info) == 0)
            visited.insert({ static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino) });
    }

    // Lists the folders, appending a record for each recording with what
    // its folder's listing tells.
    void run()
    {
        const size_t first = records.size();
        scan(std::string(), 0);
        for (size_t i = 0; i < found.size(); ++i)
            found[i].record = &records[first + i];
    }

    // The folders' listings and paths, which the records point into.
    std::deque<std::vector<DirectoryEntry>> listings;
    std::deque<FolderPaths> folderPaths;

private:
    // relative: the folder below the root, empty or ending in a separator.
    void scan(const std::string& relative, int depth)
    {
        std::vector<DirectoryEntry>& entries = listings.emplace_back();
        // A folder that cannot be read simply gives no records.
        ListDirectory(root + relative, entries);
        const FolderPaths& paths = folderPaths.emplace_back(root + relative,
            relative.empty() ? std::string() : relative.substr(0, relative.size() - 1));
        // Each entry is looked at once; a record is large, so the vectors
        // grow once per folder, not step by step.
        std::vector<std::pair<uint32_t, bool>> wanted; // entry, and whether it is a folder
        size_t recordings = 0;
        for (size_t index = 0; index < entries.size(); ++index) {
            const DirectoryEntry& entry = entries[index];
            if (entry.isDirectory && options.includeSubfolders) {
                wanted.emplace_back(static_cast<uint32_t>(index), true);
            } else if (IsRecordingFileName(entry.name)) {
                wanted.emplace_back(static_cast<uint32_t>(index), false);
                ++recordings;
            }
        }
        records.reserve(records.size() + recordings);
        found.reserve(found.size() + recordings);
        for (const auto& [index, isFolder] : wanted) {
            if (!isFolder)
                add(paths, entries, index);
            // A folder reached twice is listed where the walk first reaches it.
            else if (mayEnter(entries[index], depth))
                scan(relative + entries[index].name + kPathSeparator, depth + 1);
        }
    }

    bool mayEnter(const DirectoryEntry& entry, int depth)
    {
        // A link could lead back up the tree; a hidden folder holds a sync
        // program's old versions or a trash, not calls.
        if (entry.isSymbolicLink || entry.name.front() == '.' || depth + 1 > kMaxFolderDepth)
            return false;
        const FolderIdentity identity { entry.device, entry.inode };
        if (excluded.count(identity) != 0)
            return false;
        return visited.insert(identity).second;
    }

    void add(const FolderPaths& paths, const std::vector<DirectoryEntry>& entries, size_t index)
    {
        const DirectoryEntry& entry = entries[index];
        S_RECORD& record = records.emplace_back();
        record.size = static_cast<int64_t>(entry.size);
        record.modifiedNs = entry.modifiedNs;
        Found& item = found.emplace_back();
        item.listing = &entries;
        item.entry = index;
        item.paths = &paths;
    }

    std::string root;
    const ScanOptions& options;
    std::vector<S_RECORD>& records;
    std::vector<Found>& found;
    std::set<FolderIdentity> excluded;
    std::set<FolderIdentity> visited;
};

// The files beside a recording all begin with its base name, and the
// entries are in byte order of their names: they stand together right after
// the base name, found without asking the file system again.
void FindCompanions(const std::string& name, const std::vector<DirectoryEntry>& entries, Found& item)
{
    const std::string_view base = std::string_view(name).substr(0, name.rfind('.'));
    auto entry = std::lower_bound(entries.begin(), entries.end(), base,
        [](const DirectoryEntry& a, std::string_view b) { return a.name < b; });
    CompanionFiles& found = item.companions;
    for (; entry != entries.end() && entry->name.starts_with(base); ++entry) {
        const std::string_view suffix = std::string_view(entry->name).substr(base.size());
        const auto identity = [&entry]() -> std::optional<FileIdentity> {
            if (!entry->isRegularFile)
                return std::nullopt;
            return FileIdentity { entry->size, entry->modifiedNs, entry->inode };
        };
        if (suffix == "_MONO.json")
            found.mono = identity();
        else if (suffix == "_L.json")
            found.left = identity();
        else if (suffix == "_R.json")
            found.right = identity();
        else if (suffix == "_MONO.original.json")
            found.monoOriginal = entry->isRegularFile;
        else if (suffix == "_L.original.json")
            found.leftOriginal = entry->isRegularFile;
        else if (suffix == "_R.original.json")
            found.rightOriginal = entry->isRegularFile;
        else if (suffix == "_notes.json")
            found.notes = true;
        // Our own recorder writes no metadata.
        else if (suffix == ".json")
            item.hasMetadata = !item.fields.ownScheme;
    }
}

void ApplyMetadata(Found& item, std::string& buffer)
{
    if (!item.hasMetadata)
        return;
    const std::string path = RecorderMetadataPath(item.record->fileName);
    std::string error;
    if (ReadRecorderMetadata(path, item.fields, buffer, error) != 0)
        LOG("Recorder's metadata %s not used: %s; the file name's fields are used", path.c_str(), error.c_str());
}

void FillTimes(S_RECORD& record, const RecordingFileName& fields)
{
    record.timestamp = fields.timestamp;
    record.direction = fields.direction;
    record.number = fields.number;
    record.hasUtcOffset = fields.hasUtcOffset;
    record.utcOffsetMinutes = fields.utcOffsetMinutes;
    if (record.timestamp.empty()) {
        // Sorting by time still makes sense: the file's own time stands in.
        record.localTime = LocalClockTimeOf(record.modifiedNs);
        record.timeFromFile = true;
    } else if (record.hasUtcOffset) {
        record.localTime = LocalClockTime(record.timestamp, record.utcOffsetMinutes);
    }
}

unsigned WorkerCount(unsigned threadCount, size_t recordCount)
{
    if (threadCount == 0)
        return ScanThreadCount(recordCount);
    return static_cast<unsigned>(std::min<size_t>(threadCount, std::max<size_t>(recordCount, 1)));
}

// Runs work(item, buffer) for every item on workers threads, the calling
// one included; each item is taken by exactly one thread, which touches
// nothing else, and every thread keeps one file buffer for all its files.
template <typename Item, typename Work>
void ForEachOnThreads(std::vector<Item>& items, unsigned workers, const Work& work)
{
    std::atomic<size_t> next { 0 };
    RunOnThreads(workers, [&items, &next, &work](size_t worker) {
        std::string buffer;
        for (size_t index = next.fetch_add(1, std::memory_order_relaxed); index < items.size();
             index = next.fetch_add(1, std::memory_order_relaxed))
            work(items[index], buffer, static_cast<unsigned>(worker));
    });
}

// The contact name from the contacts file wins when it names the number;
// otherwise the name the recorder wrote.
void FillContact(Found& item)
{
    S_RECORD& record = *item.record;
    record.contactName = item.contact ? std::move(*item.contact) : std::move(item.fields.name);
    UpdateSearchForms(record);
}

// What the names and the recorders' metadata tell, on several threads.
void ReadNames(std::vector<Found>& found, const ScanOptions& options, unsigned workers)
{
    ForEachOnThreads(found, workers, [&options](Found& item, std::string& buffer, unsigned) {
        const std::string& name = (*item.listing)[item.entry].name;
        S_RECORD& record = *item.record;
        record.fileName.reserve(item.paths->path.size() + name.size());
        record.fileName.append(item.paths->path).append(name);
        record.folder = item.paths->relative;
        item.fields = options.scheme.read(name);
        FindCompanions(name, *item.listing, item);
        ApplyMetadata(item, buffer);
        FillTimes(*item.record, item.fields);
    });
}

// Parsing the transcription files is what makes a scan slow, so the
// records' states are loaded on several threads at once.
TranscriptionLoadCounts LoadFiles(std::vector<Found>& found, const ScanOptions& options, unsigned workers)
{
    std::vector<TranscriptionLoadCounts> counts(workers);
    ForEachOnThreads(found, workers, [&options, &counts](Found& item, std::string& buffer, unsigned worker) {
        LoadTranscriptionState(*item.record, item.companions, buffer, options.cache, &counts[worker]);
        LoadNotesState(*item.record, item.companions);
        FillContact(item);
    });
    TranscriptionLoadCounts total;
    for (const TranscriptionLoadCounts& part : counts)
        total += part;
    return total;
}

const char* Plural(size_t count, const char* one, const char* many)
{
    return count == 1 ? one : many;
}

void LogListing(std::span<const S_RECORD> found, double seconds, const TranscriptionLoadCounts& counts)
{
    const size_t transcribed = static_cast<size_t>(std::count_if(found.begin(), found.end(), [](const S_RECORD& record) {
        return record.hasMonoTranscription || record.hasStereoTranscription;
    }));
    LOG("Listed %zu %s (%zu transcribed) in %.2f s: %zu transcription %s read%s", found.size(),
        Plural(found.size(), "recording", "recordings"), transcribed, seconds, counts.filesRead,
        Plural(counts.filesRead, "file", "files"), counts.filesFromCache > 0 ? ", the rest from the cache" : "");
}

} // namespace

unsigned ScanThreadCount(size_t recordCount)
{
    // The processors this process may run on, not the machine's: under
    // taskset or a cgroup quota more threads only take turns.
    return static_cast<unsigned>(std::min<size_t>(AvailableProcessorCount(), std::max<size_t>(recordCount, 1)));
}

void ReadRecordings(const std::string& folder, std::vector<S_RECORD>& records, const ContactLookup& contactLookup,
                    const ScanOptions& options)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<Found> found;
    std::optional<FolderWalk> walk;
    // The cache reads its database while the folder is listed: one waits
    // for the disk and the kernel's stat calls, the other for SQLite.
    {
        std::jthread reader;
        if (options.cache) {
            try {
                reader = std::jthread([&options] { options.cache->beginListing(options.textsLater); });
            } catch (const std::system_error&) {
                options.cache->beginListing(options.textsLater);
            }
        }
        walk.emplace(folder, options, records, found);
        walk->run();
    }
    const unsigned workers = WorkerCount(options.threadCount, found.size());
    ReadNames(found, options, workers);
    // The lookup is the caller's, asked on this thread only.
    if (contactLookup)
        for (Found& item : found)
            item.contact = contactLookup(item.record->number);
    const TranscriptionLoadCounts counts = LoadFiles(found, options, workers);
    if (options.cache)
        options.cache->endListing();
    if (options.cache)
        LogListing(std::span(records).subspan(records.size() - found.size()),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), counts);
}

void ReadRecordings(const std::string& folder, std::vector<S_RECORD>& records, const ContactLookup& contactLookup,
                    unsigned threadCount)
{
    ScanOptions options;
    options.threadCount = threadCount;
    ReadRecordings(folder, records, contactLookup, options);
}

std::optional<S_RECORD> ReadRecording(const std::string& folder, const std::string& path, const ScanOptions& options)
{
    const std::string root = WithTrailingSeparator(folder);
    const std::string name(GetFileNamePart(path));
    if (!path.starts_with(root) || !IsRecordingFileName(name))
        return std::nullopt;
    const std::optional<FileStatus> status = GetFileStatus(path);
    if (!status || !status->isRegularFile)
        return std::nullopt;
    S_RECORD record;
    Found item;
    item.record = &record;
    item.record->fileName = path;
    const std::string relative = path.substr(root.size(), path.size() - root.size() - name.size());
    item.record->folder = relative.empty() ? std::string() : relative.substr(0, relative.size() - 1);
    item.record->size = static_cast<int64_t>(status->size);
    item.record->modifiedNs = status->modifiedNs;
    item.fields = options.scheme.read(name);
    item.hasMetadata = !item.fields.ownScheme && FileExists(RecorderMetadataPath(path));
    std::string buffer;
    ApplyMetadata(item, buffer);
    FillTimes(*item.record, item.fields);
    LoadTranscriptionState(*item.record, buffer);
    LoadNotesState(*item.record);
    FillContact(item);
    return record;
}

void ReadRecordingFields(S_RECORD& record, const ScanOptions& options)
{
    S_RECORD read;
    Found item;
    item.record = &read;
    item.fields = options.scheme.read(std::string(GetFileNamePart(record.fileName)));
    item.record->fileName = record.fileName;
    item.record->modifiedNs = record.modifiedNs;
    item.hasMetadata = !item.fields.ownScheme && FileExists(RecorderMetadataPath(record.fileName));
    std::string buffer;
    ApplyMetadata(item, buffer);
    FillTimes(*item.record, item.fields);
    FillContact(item);
    record.timestamp = std::move(item.record->timestamp);
    record.direction = item.record->direction;
    record.number = std::move(item.record->number);
    record.hasUtcOffset = item.record->hasUtcOffset;
    record.utcOffsetMinutes = item.record->utcOffsetMinutes;
    record.localTime = std::move(item.record->localTime);
    record.timeFromFile = item.record->timeFromFile;
    record.contactName = std::move(item.record->contactName);
    UpdateSearchForms(record);
}

namespace {

bool TakeLaterText(const CatalogueCache::LaterTexts& texts, const std::string& path, const FileIdentity& identity,
    TranscriptionData& data)
{
    const auto found = texts.find(path);
    if (found == texts.end() || !(found->second.identity == identity))
        return false;
    data = found->second.data;  // shared: a WAVE and an Ogg recording of one name share their files
    return true;
}

bool TakeLaterTexts(S_RECORD& record, const CatalogueCache::LaterTexts& texts)
{
    if (record.hasMonoTranscription)
        return TakeLaterText(texts, GetTranscriptionFileName(record.fileName, MONO), record.localFile,
            record.localTranscription);
    return ((record.textsLater & kLocalTextsLater) == 0
               || TakeLaterText(texts, GetTranscriptionFileName(record.fileName, L), record.localFile,
                   record.localTranscription))
        && ((record.textsLater & kRemoteTextsLater) == 0
            || TakeLaterText(texts, GetTranscriptionFileName(record.fileName, R), record.remoteFile,
                record.remoteTranscription));
}

} // namespace

void FillLaterTexts(std::vector<S_RECORD>& records, CatalogueCache& cache)
{
    if (!cache.hasLaterTexts())
        return;
    const CatalogueCache::LaterTexts texts = cache.takeLaterTexts();
    std::vector<S_RECORD*> loadAgain;
    for (S_RECORD& record : records) {
        if (record.textsLater == 0)
            continue;
        if (TakeLaterTexts(record, texts))
            record.textsLater = 0;
        else
            loadAgain.push_back(&record);
    }
    // All of them when the database could not be read meanwhile.
    ForEachOnThreads(loadAgain, WorkerCount(0, loadAgain.size()),
        [&cache](S_RECORD* record, std::string& buffer, unsigned) { LoadTranscriptionState(*record, buffer, &cache); });
}

void ReadRecordings(const std::string& folder, std::vector<S_RECORD>& records, const ContactLookup& contactLookup,
                    CatalogueCache& cache, unsigned threadCount)
{
    ScanOptions options;
    options.threadCount = threadCount;
    options.cache = &cache;
    ReadRecordings(folder, records, contactLookup, options);
}

void ReadRecordings(const std::string& folder, std::vector<S_RECORD>& records, const ContactLookup& contactLookup)
{
    ReadRecordings(folder, records, contactLookup, 0u);
}
