#pragma once

#include "core/platform/FileDescriptor.h"
#include "core/platform/FolderWatcher.h"

#include <string>
#include <unordered_map>

// Linux's FolderWatcher: one inotify(7) watch per folder, since inotify does
// not look into subfolders, and an eventfd that wakes a wait.
class InotifyFolderWatcher : public FolderWatcher {
public:
    InotifyFolderWatcher();

    int start(const std::string& root, int maxDepth) override;
    int wait(std::vector<Event>& events, std::chrono::milliseconds timeout) override;
    void wake() override;

    // True when the folder lies on a file system whose changes inotify
    // reports: not one whose files other machines change (NFS, SMB, ...).
    static bool ReportsChanges(const std::string& folder);

private:
    struct Watched {
        std::string path;
        int depth = 0;
    };

    // Watches the folder and those below it; with report, their files are
    // added to events as change.
    int watchTree(const std::string& folder, int depth, std::vector<Event>* events, Change change);
    void forgetTree(const std::string& folder);
    int readEvents(std::vector<Event>& events);
    int handle(const struct inotify_event& event, std::vector<Event>& events);

    FileDescriptor inotify;
    FileDescriptor wakeUp;
    int maxDepth = 0;
    std::unordered_map<int, Watched> watches;
};
