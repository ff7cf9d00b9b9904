#pragma once

#include "core/catalogue/Catalogue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class FolderWatcher;

// What changed in the recordings folder since the last report.
struct RecordingsFolderChanges {
    // New recordings, once complete, in the order they became complete;
    // with their transcription state, without contact names.
    std::vector<S_RECORD> added;
    // Recordings (full paths) deleted or renamed away.
    std::vector<std::string> removed;
    // Folders that went with every recording in them.
    std::vector<std::string> removedFolders;
    // Recordings whose content changed, with their new size.
    std::vector<std::pair<std::string, int64_t>> resized;
    // Recordings whose transcription files changed, named by their path
    // without the extension ("/calls/x" for "/calls/x.wav").
    std::vector<std::string> transcriptionsChanged;
    // Recordings whose notes file ("/calls/x_notes.json") or recorder's
    // metadata ("/calls/x.json") was written or removed, by their path
    // without the extension as above. A name that may be either
    // ("x_notes.json") is in both.
    std::vector<std::string> notesChanged;
    std::vector<std::string> metadataChanged;
    // Changes were missed: only a full scan knows the folder now.
    bool lost = false;
    // Every change made before this time (nanoseconds since the epoch) was
    // in an earlier report.
    int64_t seenBeforeNs = 0;

    bool empty() const;
};

// Follows the recordings folder and its subfolders on a thread of its own
// and reports what changed. A new file is reported once it is complete:
// closed after writing, renamed into the folder, or no longer growing for
// the quiet time. Changes come from the operating system's folder watch;
// where there is none (a network file system, the limit of watches
// reached), from a light check of names and sizes every poll interval,
// which the log tells once.
class RecordingsFolderWatch {
public:
    struct Options {
        std::chrono::milliseconds pollInterval = std::chrono::seconds(30);
        std::chrono::milliseconds quietTime = std::chrono::seconds(10);
        // Which files are recordings and how their records are made, as
        // for the scan: subfolders (down to kMaxFolderDepth, hidden and
        // excluded ones left out) only when it includes them.
        ScanOptions scan;
        // Checks the folder as where the system reports no changes.
        bool forcePolling = false;
    };
    // Called on the watch's thread; it must return quickly.
    using Report = std::function<void(RecordingsFolderChanges)>;

    RecordingsFolderWatch(std::string folder, Report report);
    RecordingsFolderWatch(std::string folder, Report report, Options options);
    // Stops the thread and waits for it; no report comes after.
    ~RecordingsFolderWatch();
    RecordingsFolderWatch(const RecordingsFolderWatch&) = delete;
    RecordingsFolderWatch& operator=(const RecordingsFolderWatch&) = delete;

    const std::string& folder() const { return root; }
    // True once the watch has fallen back to checking the folder.
    bool polling() const { return pollingFlag.load(); }
    // True once the folder is watched or its first check is done: from
    // then on every change is reported.
    bool ready() const { return readyFlag.load(); }
    // The time (nanoseconds since the epoch, on the clock that stamps the
    // files' status changes) before which every change of the folder has
    // been reported, a file still being written counting as changed when
    // it began: what arrives after it is new to whoever took the reports.
    int64_t seenUntil() const { return seenUntilNs.load(); }

private:
    class Follower;

    const std::string root;
    std::atomic<bool> pollingFlag { false };
    std::atomic<bool> readyFlag { false };
    std::atomic<int64_t> seenUntilNs { 0 };
    std::unique_ptr<Follower> follower;
    std::jthread thread;
};
