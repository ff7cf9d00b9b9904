#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Tells what changes in a folder and its subfolders, down to a depth, as the
// operating system reports it. Folders that appear later are watched as
// well. Used from one thread, except wake.
class FolderWatcher {
public:
    enum class Change : uint8_t {
        Created,       // a file was created; it may still be written
        Written,       // a file's content changed
        Closed,        // a file that was open for writing was closed
        MovedIn,       // a file was renamed into a watched folder: it is whole
        Removed,       // a file was deleted or renamed away
        FolderRemoved, // a folder was deleted or renamed away, with what it held
        Lost,          // the system dropped changes: what the tree holds is unknown
    };
    struct Event {
        Change change;
        std::string path;
    };

    virtual ~FolderWatcher() = default;

    // Watches root and the folders below it down to maxDepth levels (0: the
    // root alone). 0; -ENOSPC when the system's limit of watches is reached;
    // -ENOTSUP when the folder lies on a file system whose changes are not
    // reported (a network file system); another negative errno otherwise.
    virtual int start(const std::string& root, int maxDepth) = 0;

    // Waits up to timeout for changes and appends them to events, in the
    // order they happened; a folder that appeared adds its files as Created
    // (a new folder) or MovedIn (a folder renamed into the tree). 0, or a
    // negative errno when the watch cannot go on (-ENOSPC: a new folder met
    // the limit of watches).
    virtual int wait(std::vector<Event>& events, std::chrono::milliseconds timeout) = 0;

    // Makes a wait on another thread return at once.
    virtual void wake() = 0;
};

// The watcher of this operating system.
std::unique_ptr<FolderWatcher> CreateFolderWatcher();
