#include "core/catalogue/RecordingsFolderWatch.h"

#include "core/catalogue/Catalogue.h"
#include "core/catalogue/RecordingFileName.h"
#include "core/log/Log.h"
#include "core/platform/FileSystem.h"
#include "core/platform/FolderWatcher.h"
#include "core/transcript/AudioFileChannel.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

namespace {

using Clock = std::chrono::steady_clock;
using Change = FolderWatcher::Change;

// How often files still being written are looked at, and how long a burst
// of changes is gathered into one report.
constexpr auto kGrowthCheck = std::chrono::milliseconds(500);
constexpr auto kGatherTime = std::chrono::milliseconds(100);
constexpr auto kGatherPause = std::chrono::milliseconds(20);
// How often a recordings folder that is not there yet is looked for.
constexpr auto kFolderLook = std::chrono::seconds(1);

int64_t WallClockNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The recording a transcription file belongs to, as its path without the
// extension; empty for any other file.
std::string TranscribedRecordingStem(const std::string& path)
{
    if (!path.ends_with(".json"))
        return {};
    for (const uint8_t channel : { MONO, L, R }) {
        const std::string suffix = std::string("_") + GetChannelName(channel) + ".json";
        if (path.size() > suffix.size() && path.ends_with(suffix))
            return path.substr(0, path.size() - suffix.size());
    }
    return {};
}

// The files beside a recording that the list shows something of: its
// notes and its recorder's metadata, written or removed by another
// program.
struct SideFile {
    std::string notesOf;    // the recording's path without the extension, or empty
    std::string metadataOf;
};

// Which recording a JSON file other than a transcription file may belong to.
SideFile SideFileOf(const std::string& path)
{
    constexpr std::string_view kNotes = "_notes.json";
    constexpr std::string_view kJson = ".json";
    SideFile side;
    if (!path.ends_with(kJson) || GetFileNamePart(path).size() <= kJson.size())
        return side;
    if (path.ends_with(kNotes) && GetFileNamePart(path).size() > kNotes.size())
        side.notesOf = path.substr(0, path.size() - kNotes.size());
    side.metadataOf = path.substr(0, path.size() - kJson.size());
    return side;
}

bool IsRecordingPath(const std::string& path)
{
    return IsRecordingFileName(std::string(GetFileNamePart(path)));
}

std::string PollReason(int result, bool forced)
{
    if (forced)
        return "asked for";
    switch (result) {
    case -ENOSPC:
        return "the system's limit of folder watches is reached (fs.inotify.max_user_watches)";
    case -ENOTSUP:
        return "its file system does not report changes (a network drive)";
    default:
        return std::string("it cannot be watched: ") + std::strerror(-result);
    }
}

} // namespace

bool RecordingsFolderChanges::empty() const
{
    return added.empty() && removed.empty() && removedFolders.empty() && resized.empty()
        && transcriptionsChanged.empty() && notesChanged.empty() && metadataChanged.empty() && !lost;
}

// The state of the watch's thread.
class RecordingsFolderWatch::Follower {
public:
    Follower(std::string root, Report report, Options options, std::atomic<bool>& polling, std::atomic<bool>& ready,
        std::atomic<int64_t>& seenUntil)
        : root(std::move(root))
        , report(std::move(report))
        , options(options)
        , pollingFlag(polling)
        , readyFlag(ready)
        , seenUntilNs(seenUntil)
        , watcher(CreateFolderWatcher())
    {
        // Nothing from before the watch began is reported.
        seenUntilNs = FileClockNowNs();
    }

    void run()
    {
        const int result = options.forcePolling ? -ENOTSUP : watcher->start(root, maxDepth());
        if (result != 0) {
            // A folder that is not there yet is watched once it is.
            watchWhenMade = result == -ENOENT;
            startPolling(result);
        } else {
            LOG("Following the recordings folder %s and its subfolders", root.c_str());
        }
        readyFlag = true;
        while (!stopping()) {
            if (pollingFlag)
                pollOnce();
            else
                watchOnce();
            checkGrowing();
            deliver();
            if (checkedAt) {
                publishSeen(*checkedAt);
                checkedAt.reset();
            }
        }
    }

    int maxDepth() const { return options.scan.includeSubfolders ? kMaxFolderDepth : 0; }

    // Whether the scan would list the file: not in a hidden or excluded
    // folder.
    bool follows(const std::string& path) const
    {
        const std::string prefix = WithTrailingSeparator(root);
        if (!path.starts_with(prefix))
            return false;
        for (const std::string& excluded : options.scan.excludedFolders) {
            if (path.starts_with(WithTrailingSeparator(excluded)))
                return false;
        }
        const std::string_view relative = std::string_view(path).substr(prefix.size());
        for (size_t start = 0; start < relative.size();) {
            const size_t end = relative.find(kPathSeparator, start);
            if (end == std::string_view::npos)
                break;
            if (relative[start] == '.')
                return false;
            start = end + 1;
        }
        return true;
    }

    void stop()
    {
        {
            const std::lock_guard guard(lock);
            stopRequested = true;
        }
        wakeUp.notify_all();
        watcher->wake();
    }

private:
    struct Growing {
        int64_t size = -1;
        Clock::time_point lastGrowth;
        bool isNew = true; // not yet reported
        // What was seen until before it began to change.
        int64_t seenBeforeNs = 0;
    };
    struct Stamp {
        uint64_t size = 0;
        int64_t modifiedNs = 0;
        bool operator==(const Stamp&) const = default;
    };

    bool stopping()
    {
        const std::lock_guard guard(lock);
        return stopRequested;
    }

    // Waits for the system's changes and gathers a burst of them.
    void watchOnce()
    {
        std::vector<FolderWatcher::Event> events;
        const auto timeout = growing.empty() ? std::chrono::milliseconds(60000) : kGrowthCheck;
        // When nothing waits, every change before now has been reported.
        const int64_t now = FileClockNowNs();
        int result = watcher->wait(events, std::chrono::milliseconds(0));
        if (result == 0 && events.empty() && !stopping()) {
            publishSeen(now);
            result = watcher->wait(events, std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
        }
        const Clock::time_point gatherEnd = Clock::now() + kGatherTime;
        while (result == 0 && !events.empty() && Clock::now() < gatherEnd && !stopping()) {
            const size_t before = events.size();
            result = watcher->wait(events, kGatherPause);
            if (events.size() == before)
                break;
        }
        for (const FolderWatcher::Event& event : events)
            handle(event);
        if (result != 0)
            startPolling(result);
    }

    void handle(const FolderWatcher::Event& event)
    {
        if (event.change == Change::Lost) {
            changes.lost = true;
            return;
        }
        if (!follows(event.path))
            return;
        if (event.change == Change::FolderRemoved) {
            const std::string prefix = WithTrailingSeparator(event.path);
            std::erase_if(growing, [&](const auto& entry) { return entry.first.starts_with(prefix); });
            changes.removedFolders.push_back(event.path);
            return;
        }
        const bool written
            = event.change == Change::Closed || event.change == Change::MovedIn || event.change == Change::Removed;
        if (const std::string stem = TranscribedRecordingStem(event.path); !stem.empty()) {
            if (written)
                transcribed.insert(stem);
            return;
        }
        if (event.path.ends_with(".json")) {
            if (written)
                sideFileChanged(event.path);
            return;
        }
        if (!IsRecordingPath(event.path))
            return;
        switch (event.change) {
        case Change::Created:
            growing[event.path] = Growing { -1, {}, true, seenUntilNs.load() };
            break;
        case Change::Written:
            // A recording of the list written again is reported once done.
            if (!growing.contains(event.path))
                growing[event.path] = Growing { -1, {}, false, seenUntilNs.load() };
            break;
        case Change::Closed:
            complete(event.path);
            break;
        case Change::MovedIn:
            growing.erase(event.path);
            add(event.path);
            break;
        case Change::Removed:
            remove(event.path);
            break;
        default:
            break;
        }
    }

    void complete(const std::string& path)
    {
        const auto found = growing.find(path);
        const bool isNew = found != growing.end() && found->second.isNew;
        if (found != growing.end())
            growing.erase(found);
        if (isNew) {
            add(path);
        } else if (const std::optional<FileStatus> status = GetFileStatus(path)) {
            changes.resized.emplace_back(path, static_cast<int64_t>(status->size));
        }
    }

    void sideFileChanged(const std::string& path)
    {
        SideFile side = SideFileOf(path);
        if (!side.notesOf.empty())
            notes.insert(std::move(side.notesOf));
        if (!side.metadataOf.empty())
            metadata.insert(std::move(side.metadataOf));
    }

    // A name that came and went (or went and came) within one report is
    // told by its last change only.
    void add(const std::string& path)
    {
        std::erase(changes.removed, path);
        if (std::optional<S_RECORD> record = ReadRecording(root, path, options.scan))
            changes.added.push_back(std::move(*record));
    }

    void remove(const std::string& path)
    {
        const auto found = growing.find(path);
        const bool wasNew = found != growing.end() && found->second.isNew;
        if (found != growing.end())
            growing.erase(found);
        const size_t added = std::erase_if(changes.added, [&](const S_RECORD& record) { return record.fileName == path; });
        if (!wasNew || added != 0)
            changes.removed.push_back(path);
    }

    // Files still being written: complete once they have not grown for the
    // quiet time (a writer that never closes).
    void checkGrowing()
    {
        const Clock::time_point now = Clock::now();
        std::vector<std::string> quiet;
        for (auto& [path, file] : growing) {
            const std::optional<FileStatus> status = GetFileStatus(path);
            if (!status)
                continue; // its removal is on the way
            const auto size = static_cast<int64_t>(status->size);
            if (size != file.size) {
                file.size = size;
                // The file's own time tells a writer that stopped before it
                // was first seen.
                const auto age = std::chrono::nanoseconds(std::max<int64_t>(WallClockNs() - status->modifiedNs, 0));
                file.lastGrowth = std::max(file.lastGrowth, now - std::chrono::duration_cast<Clock::duration>(age));
                if (file.lastGrowth > now)
                    file.lastGrowth = now;
            }
            if (now - file.lastGrowth >= options.quietTime)
                quiet.push_back(path);
        }
        for (const std::string& path : quiet)
            complete(path);
    }

    // The time before which everything has been reported, once the report
    // of what came before it is out: a file still being written counts from
    // before it began.
    void publishSeen(int64_t timeNs)
    {
        for (const auto& [path, file] : growing)
            timeNs = std::min(timeNs, file.seenBeforeNs);
        seenUntilNs = timeNs;
    }

    void startPolling(int result)
    {
        pollingFlag = true;
        LOG("Checking the recordings folder %s every %g s for changes: %s", root.c_str(),
            std::chrono::duration<double>(options.pollInterval).count(), PollReason(result, options.forcePolling).c_str());
        checkedAt = FileClockNowNs();
        known = listTree();
        nextPoll = Clock::now() + options.pollInterval;
    }

    // Sleeps until the next check of the folder or of a growing file.
    void pollOnce()
    {
        Clock::time_point wakeAt = growing.empty() ? nextPoll : std::min(nextPoll, Clock::now() + kGrowthCheck);
        if (watchWhenMade)
            wakeAt = std::min(wakeAt, Clock::now() + kFolderLook);
        {
            std::unique_lock guard(lock);
            wakeUp.wait_until(guard, wakeAt, [this] { return stopRequested; });
            if (stopRequested)
                return;
        }
        if (watchWhenMade && watchMadeFolder())
            return;
        if (Clock::now() < nextPoll)
            return;
        checkedAt = FileClockNowNs();
        std::unordered_map<std::string, Stamp> now = listTree();
        compare(known, now);
        known = std::move(now);
        nextPoll = Clock::now() + options.pollInterval;
    }

    // The folder has appeared: watched from now on, and what it holds
    // already is new.
    bool watchMadeFolder()
    {
        const std::optional<FileStatus> status = GetFileStatus(root);
        if (!status || !status->isDirectory)
            return false;
        watchWhenMade = false;
        if (watcher->start(root, maxDepth()) != 0)
            return false;
        pollingFlag = false;
        LOG("Following the recordings folder %s and its subfolders", root.c_str());
        compare(known, listTree());
        known.clear();
        return true;
    }

    void compare(const std::unordered_map<std::string, Stamp>& before, const std::unordered_map<std::string, Stamp>& after)
    {
        for (const auto& [path, stamp] : after) {
            const auto old = before.find(path);
            if (old != before.end() && old->second == stamp)
                continue;
            if (const std::string stem = TranscribedRecordingStem(path); !stem.empty())
                transcribed.insert(stem);
            else if (path.ends_with(".json"))
                sideFileChanged(path);
            else if (!growing.contains(path))
                growing[path] = Growing { -1, {}, old == before.end(), seenUntilNs.load() };
        }
        for (const auto& [path, stamp] : before) {
            if (after.contains(path))
                continue;
            if (const std::string stem = TranscribedRecordingStem(path); !stem.empty())
                transcribed.insert(stem);
            else if (path.ends_with(".json"))
                sideFileChanged(path);
            else
                remove(path);
        }
    }

    // The recordings and transcription files of the tree, with their sizes
    // and times.
    std::unordered_map<std::string, Stamp> listTree() const
    {
        std::unordered_map<std::string, Stamp> files;
        listFolder(WithTrailingSeparator(root), 0, files);
        return files;
    }

    void listFolder(const std::string& folder, int depth, std::unordered_map<std::string, Stamp>& files) const
    {
        std::vector<std::string> folders;
        ListDirectory(folder, [&](const DirectoryEntry& entry) {
            std::string path = folder + entry.name;
            if (entry.isDirectory) {
                if (depth < maxDepth() && !IsSymbolicLink(path) && entry.name.front() != '.')
                    folders.push_back(path + kPathSeparator);
                return;
            }
            // Recordings, and the JSON files beside them: transcriptions,
            // notes, metadata.
            if (!IsRecordingFileName(entry.name) && !entry.name.ends_with(".json"))
                return;
            if (!follows(path))
                return;
            const std::optional<FileStatus> status = GetFileStatus(path);
            if (status && status->isRegularFile)
                files.emplace(std::move(path), Stamp { status->size, status->modifiedNs });
        });
        for (const std::string& below : folders)
            listFolder(below, depth + 1, files);
    }

    void deliver()
    {
        changes.transcriptionsChanged.assign(transcribed.begin(), transcribed.end());
        changes.notesChanged.assign(notes.begin(), notes.end());
        changes.metadataChanged.assign(metadata.begin(), metadata.end());
        transcribed.clear();
        notes.clear();
        metadata.clear();
        if (changes.empty())
            return;
        changes.seenBeforeNs = seenUntilNs.load();
        report(std::move(changes));
        changes = {};
    }

    const std::string root;
    const Report report;
    const Options options;
    std::atomic<bool>& pollingFlag;
    std::atomic<bool>& readyFlag;
    std::atomic<int64_t>& seenUntilNs;
    const std::unique_ptr<FolderWatcher> watcher;

    std::mutex lock;
    std::condition_variable wakeUp;
    bool stopRequested = false;

    std::unordered_map<std::string, Growing> growing;
    std::set<std::string> transcribed;
    std::set<std::string> notes;
    std::set<std::string> metadata;
    RecordingsFolderChanges changes;
    std::unordered_map<std::string, Stamp> known;
    Clock::time_point nextPoll;
    bool watchWhenMade = false;
    // When the folder check whose report is on its way began.
    std::optional<int64_t> checkedAt;
};

RecordingsFolderWatch::RecordingsFolderWatch(std::string folder, Report report)
    : RecordingsFolderWatch(std::move(folder), std::move(report), Options {})
{
}

RecordingsFolderWatch::RecordingsFolderWatch(std::string folder, Report report, Options options)
    : root(std::move(folder))
    , follower(std::make_unique<Follower>(root, std::move(report), options, pollingFlag, readyFlag, seenUntilNs))
    , thread([this] { follower->run(); })
{
}

RecordingsFolderWatch::~RecordingsFolderWatch()
{
    follower->stop();
    if (thread.joinable())
        thread.join();
}
