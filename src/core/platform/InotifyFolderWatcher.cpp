/*
 * Keeps one inotify watch per folder and turns the kernel's records into FolderWatcher events.
 * After a successful start, wait polls the inotify descriptor and the eventfd; readEvents then
 * drains the queue and handle translates each record. The watches map, from watch descriptor to
 * path and depth, ties these together: watchTree fills it, while forgetTree and IN_IGNORED empty
 * it. It has no lock, and wake touches the eventfd alone, which is why wake may come from another
 * thread.
 */
#include "core/platform/InotifyFolderWatcher.h"

#include "core/platform/FileSystem.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

// What a folder's watch listens for. IN_EXCL_UNLINK: a file deleted while
// still open reports nothing more; IN_DONT_FOLLOW: a link to a folder is not
// watched, so that a loop of links cannot grow the tree without end.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE
    | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// File systems whose files other machines change, which inotify never
// hears of (statfs(2) magic numbers).
constexpr long kUnreportedFileSystems[] = {
    0x6969,     // NFS
    0x517B,     // SMB
    0xFF534D42, // CIFS
    0xFE534D42, // SMB2
    0x5346414F, // AFS
    0x73757245, // Coda
    0x01021997, // 9P
    0x00C36400, // Ceph
};

bool IsFolder(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string Join(const std::string& folder, const std::string& name)
{
    return WithTrailingSeparator(folder) + name;
}

} // namespace

std::unique_ptr<FolderWatcher> CreateFolderWatcher()
{
    return std::make_unique<InotifyFolderWatcher>();
}

// Descriptors that cannot be opened are not reported here; start checks both and returns the
// error.
InotifyFolderWatcher::InotifyFolderWatcher()
    : inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    , wakeUp(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

bool InotifyFolderWatcher::ReportsChanges(const std::string& folder)
{
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0)
        return true; // the watch itself will tell what is wrong
    for (const long type : kUnreportedFileSystems) {
        if (static_cast<long>(info.f_type) == type)
            return false;
    }
    return true;
}

int InotifyFolderWatcher::start(const std::string& root, int depth)
{
    if (!inotify.valid())
        return -ENOSPC; // EMFILE: the limit of inotify instances
    if (!wakeUp.valid())
        return -EMFILE;
    if (!ReportsChanges(root))
        return -ENOTSUP;
    maxDepth = depth;
    // Without an events list the files already in the tree are watched but not reported.
    return watchTree(root, 0, nullptr, Change::Created);
}

int InotifyFolderWatcher::watchTree(const std::string& folder, int depth, std::vector<Event>* events, Change change)
{
    // The watch is set before the folder is listed, so a file that appears in between is not
    // missed. It may be told twice, once from the listing and once from its own record.
    const int wd = ::inotify_add_watch(inotify.get(), folder.c_str(), kFolderEvents);
    if (wd < 0) {
        if (errno == ENOSPC)
            return -ENOSPC;
        // A folder that went or may not be read is passed over; only the
        // root's failure stops the watch.
        return depth == 0 ? -errno : 0;
    }
    // inotify returns the same descriptor for a folder it already watches, so this replaces the
    // old path and depth instead of adding a second entry.
    watches[wd] = Watched { folder, depth };
    std::vector<std::string> folders;
    ListDirectory(folder, [&](const DirectoryEntry& entry) {
        const std::string path = Join(folder, entry.name);
        if (entry.isDirectory) {
            // With maxDepth 1, the root (depth 0) takes in its subfolders, and those at depth 1
            // take in no more.
            if (depth < maxDepth && IsFolder(path))
                folders.push_back(path);
        } else if (events) {
            events->push_back(Event { change, path });
        }
    });
    // Subfolders are entered after the listing has ended, not from inside its callback. Below the
    // root the only error passed up is -ENOSPC.
    for (const std::string& below : folders) {
        if (const int result = watchTree(below, depth + 1, events, change); result != 0)
            return result;
    }
    return 0;
}

void InotifyFolderWatcher::forgetTree(const std::string& folder)
{
    // The trailing separator keeps siblings apart: forgetting "/a/b" drops "/a/b/c" but not
    // "/a/bc". Watches of a renamed folder must go, as they follow the folder itself and would
    // keep reporting under its old path.
    const std::string prefix = WithTrailingSeparator(folder);
    for (auto watch = watches.begin(); watch != watches.end();) {
        if (watch->second.path == folder || watch->second.path.starts_with(prefix)) {
            ::inotify_rm_watch(inotify.get(), watch->first);
            watch = watches.erase(watch);
        } else {
            ++watch;
        }
    }
}

void InotifyFolderWatcher::wake()
{
    // An eventfd takes 8-byte values and adds them up, so a wake sent before the wait begins still
    // ends that wait.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeUp.get(), &one, sizeof one);
}

int InotifyFolderWatcher::wait(std::vector<Event>& events, std::chrono::milliseconds timeout)
{
    std::array<pollfd, 2> sources { pollfd { inotify.get(), POLLIN, 0 }, pollfd { wakeUp.get(), POLLIN, 0 } };
    const int ready = ::poll(sources.data(), sources.size(), static_cast<int>(timeout.count()));
    // A signal ends the wait early, as if nothing had changed.
    if (ready < 0)
        return errno == EINTR ? 0 : -errno;
    if (sources[1].revents & POLLIN) {
        // Reading sets the counter back to zero, so several wakes count as one. Left unread, it
        // would make each later poll return at once.
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(wakeUp.get(), &count, sizeof count);
    }
    if (sources[0].revents & POLLIN)
        return readEvents(events);
    return 0;
}

int InotifyFolderWatcher::readEvents(std::vector<Event>& events)
{
    // The records are read in place through a pointer to inotify_event, hence the alignment.
    alignas(struct inotify_event) std::array<char, 64 * 1024> buffer;
    for (;;) {
        const ssize_t length = ::read(inotify.get(), buffer.data(), buffer.size());
        // The descriptor does not block, so EAGAIN means that the queue is empty and is the normal
        // way out.
        if (length < 0)
            return errno == EAGAIN || errno == EINTR ? 0 : -errno;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer.data() + offset);
            if (const int result = handle(*event, events); result != 0)
                return result;
            // Records differ in size: len counts the name with its padding. A 16-byte header with
            // a len of 16 puts the next record 32 bytes on.
            offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
}

int InotifyFolderWatcher::handle(const struct inotify_event& event, std::vector<Event>& events)
{
    // Must come before the lookup: an overflow record belongs to no watch (its wd is -1) and would
    // be dropped there.
    if (event.mask & IN_Q_OVERFLOW) {
        events.push_back(Event { Change::Lost, {} });
        return 0;
    }
    const auto watched = watches.find(event.wd);
    if (watched == watches.end())
        return 0; // a folder forgotten a moment ago
    // The kernel has removed the watch, for instance because its folder was deleted. The number is
    // dead, so its entry goes too.
    if (event.mask & IN_IGNORED) {
        watches.erase(watched);
        return 0;
    }
    // A record without a name is about the watched folder itself, not something in it.
    if (event.len == 0)
        return 0;
    const std::string path = Join(watched->second.path, event.name);
    const int depth = watched->second.depth + 1;
    if (event.mask & IN_ISDIR) {
        if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
            // A folder below the depth limit has no watches to forget, but its removal is still
            // reported.
            forgetTree(path);
            events.push_back(Event { Change::FolderRemoved, path });
        } else if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && depth <= maxDepth) {
            const Change change = (event.mask & IN_MOVED_TO) ? Change::MovedIn : Change::Created;
            // The new folder may already hold files and subfolders, whose creation came before any
            // watch on it; watchTree lists them as it goes.
            return watchTree(path, depth, &events, change);
        }
        return 0;
    }
    if (event.mask & IN_CREATE)
        events.push_back(Event { Change::Created, path });
    if (event.mask & IN_MODIFY)
        events.push_back(Event { Change::Written, path });
    if (event.mask & IN_CLOSE_WRITE)
        events.push_back(Event { Change::Closed, path });
    if (event.mask & IN_MOVED_TO)
        events.push_back(Event { Change::MovedIn, path });
    if (event.mask & (IN_DELETE | IN_MOVED_FROM))
        events.push_back(Event { Change::Removed, path });
    return 0;
}
