#include "core/platform/FileSystem.h"

#include "core/platform/FileDescriptor.h"
#include "core/platform/Processors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

constexpr size_t kEntriesPerThread = 4096;
constexpr size_t kEntriesPerTask = 1024;

// The names as readdir gives them, one after the other in one block, each
// ended by a NUL, and sorted through small references to them: a sort that
// moved strings around would miss the cache at nearly every comparison.
class NameBlock {
public:
    struct Name {
        // The first sixteen bytes in byte order (zeros past the end), which
        // tell most names apart without looking at the block.
        uint64_t head = 0;
        uint64_t next = 0;
        uint32_t offset = 0;
        uint32_t length = 0;
    };

    void add(std::string_view name)
    {
        Name& added = names.emplace_back();
        added.head = BytesAt(name, 0);
        added.next = BytesAt(name, 8);
        added.offset = static_cast<uint32_t>(text.size());
        added.length = static_cast<uint32_t>(name.size());
        text.append(name).push_back('\0');
    }

    // In byte order of the names, as std::string compares them; a large
    // folder's names are sorted in pieces on several threads, then merged.
    void sort(size_t threads)
    {
        const auto less = [this](const Name& a, const Name& b) {
            if (a.head != b.head)
                return a.head < b.head;
            if (a.next != b.next)
                return a.next < b.next;
            return view(a) < view(b);
        };
        std::vector<std::vector<Name>::iterator> bounds;
        for (size_t piece = 0; piece <= threads; ++piece)
            bounds.push_back(names.begin() + static_cast<std::ptrdiff_t>(names.size() * piece / threads));
        RunOnThreads(threads, [&](size_t piece) { std::sort(bounds[piece], bounds[piece + 1], less); });
        // Each round merges neighbouring runs, two by two.
        for (size_t width = 1; width < threads; width *= 2) {
            const size_t merges = (threads + 2 * width - 1) / (2 * width);
            RunOnThreads(merges, [&](size_t merge) {
                const size_t first = merge * 2 * width;
                if (first + width < threads)
                    std::inplace_merge(bounds[first], bounds[first + width], bounds[std::min(first + 2 * width, threads)], less);
            });
        }
    }

    size_t size() const { return names.size(); }
    std::string_view operator[](size_t index) const { return view(names[index]); }
    // NUL-terminated, for the system calls.
    const char* path(size_t index) const { return text.data() + names[index].offset; }

private:
    static uint64_t BytesAt(std::string_view name, size_t from)
    {
        uint64_t bytes = 0;
        for (size_t i = from; i < from + 8; ++i)
            bytes = bytes << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
        return bytes;
    }

    std::string_view view(const Name& name) const { return std::string_view(text).substr(name.offset, name.length); }

    std::string text;
    std::vector<Name> names;
};

// Names entries [begin, end) after the sorted names and fills in what
// fstatat tells of each; a link is described by what it leads to.
void Describe(int folderFd, const NameBlock& names, std::vector<DirectoryEntry>& entries, size_t begin, size_t end)
{
    for (size_t index = begin; index < end; ++index) {
        DirectoryEntry& entry = entries[index];
        entry.name = names[index];
        struct stat info {};
        bool described = ::fstatat(folderFd, names.path(index), &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (described && S_ISLNK(info.st_mode)) {
            entry.isSymbolicLink = true;
            described = ::fstatat(folderFd, names.path(index), &info, 0) == 0;
        }
        if (!described)
            continue;
        entry.isRegularFile = S_ISREG(info.st_mode);
        entry.isDirectory = S_ISDIR(info.st_mode);
        if (entry.isRegularFile)
            entry.size = static_cast<uint64_t>(info.st_size);
        entry.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        entry.device = static_cast<uint64_t>(info.st_dev);
        entry.inode = static_cast<uint64_t>(info.st_ino);
    }
}

} // namespace

bool ListDirectory(const std::string& folder, const std::function<void(const DirectoryEntry&)>& visit)
{
    std::vector<DirectoryEntry> entries;
    if (!ListDirectory(folder, entries))
        return false;
    for (const DirectoryEntry& entry : entries)
        visit(entry);
    return true;
}

bool ListDirectory(const std::string& folder, std::vector<DirectoryEntry>& entries)
{
    entries.clear();
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir)
        return false;
    NameBlock names;
    while (const dirent* item = ::readdir(dir.get())) {
        const std::string_view name(item->d_name);
        if (name != "." && name != "..")
            names.add(name);
    }
    // Recording names begin with their date and time, so name order is call
    // order; readdir's own order (hash order on ext4) would look random.
    // A stat call costs a few microseconds, which adds up to a second in a
    // folder of a year's calls: a large folder is sorted and described on
    // several threads, each of which also makes its entries' names, so that
    // they stand in memory in the order they are read.
    const size_t wanted = names.size() / kEntriesPerThread;
    const size_t threads = wanted <= 1 ? 1 : std::min<size_t>(AvailableProcessorCount(), wanted);
    names.sort(threads);
    entries.resize(names.size());
    const int folderFd = ::dirfd(dir.get());
    if (threads <= 1) {
        Describe(folderFd, names, entries, 0, entries.size());
        return true;
    }
    std::atomic<size_t> next { 0 };
    RunOnThreads(threads, [&](size_t) {
        for (size_t first = next.fetch_add(kEntriesPerTask); first < entries.size();
             first = next.fetch_add(kEntriesPerTask))
            Describe(folderFd, names, entries, first, std::min(first + kEntriesPerTask, entries.size()));
    });
    return true;
}

std::optional<FileStatus> GetFileStatus(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    FileStatus status;
    status.isRegularFile = S_ISREG(info.st_mode);
    status.isDirectory = S_ISDIR(info.st_mode);
    status.size = status.isRegularFile ? static_cast<uint64_t>(info.st_size) : 0;
    status.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    status.changedNs = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return status;
}

int64_t FileClockNowNs()
{
    // The kernel stamps files from its coarse clock, which may stand up to
    // a tick behind the precise one.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool FileExists(const std::string& path)
{
    struct stat info {};
    // Only a regular file counts: opening a FIFO or a device found under a
    // transcription file's name would block or read without end.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

FileIdentity IdentityOf(const struct stat& info)
{
    FileIdentity identity;
    identity.size = static_cast<uint64_t>(info.st_size);
    identity.modifiedNs = int64_t { info.st_mtim.tv_sec } * 1000000000 + info.st_mtim.tv_nsec;
    identity.inode = static_cast<uint64_t>(info.st_ino);
    return identity;
}

} // namespace

bool GetRegularFileIdentity(const std::string& path, FileIdentity& identity)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    identity = IdentityOf(info);
    return true;
}

bool DeleteFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

bool PathEntryExists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool IsSymbolicLink(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

int CreateNewFile(const std::string& path)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool IsReadOnlyFile(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
        && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

namespace {

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// The copy is flushed to the disk before it may take the destination's place.
bool CopyFileContent(const std::string& source, int outFd)
{
    const FileDescriptor in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid())
        return false;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || !WriteAll(outFd, buffer, static_cast<size_t>(got)))
            return false;
        if (got == 0)
            return ::fsync(outFd) == 0;
    }
}

// A new file beside the destination, named after it with a random part: a
// name nobody can have prepared, and a link planted there is never opened.
int CreatePartFile(const std::string& destination, std::string& partPath)
{
    const size_t separator = destination.find_last_of(kPathSeparator);
    const std::string folder = separator == std::string::npos ? std::string() : destination.substr(0, separator + 1);
    const std::string name = separator == std::string::npos ? destination : destination.substr(separator + 1);
    std::string pattern = folder + "." + name + ".XXXXXX.part";
    const int fd = ::mkostemps(pattern.data(), 5, O_CLOEXEC);
    if (fd >= 0) {
        ::fchmod(fd, 0644);
        partPath = pattern;
    }
    return fd;
}

// A rename cannot leave its file system, and the recordings folder may be
// a mount of its own. The file is then copied to a temporary file beside
// the destination, which replaces the destination in one rename; the
// source goes last. On failure errno tells the failing step.
bool CopyAcrossFileSystems(const std::string& source, const std::string& destination)
{
    std::string temporary;
    FileDescriptor out(CreatePartFile(destination, temporary));
    if (!out.valid())
        return false;
    if (!CopyFileContent(source, out.get()) || out.close() != 0
        || std::rename(temporary.c_str(), destination.c_str()) != 0) {
        const int failure = errno;
        ::unlink(temporary.c_str());
        errno = failure;
        return false;
    }
    ::unlink(source.c_str());
    return true;
}

} // namespace

bool ReplaceFile(const std::string& source, const std::string& destination)
{
    if (std::rename(source.c_str(), destination.c_str()) == 0)
        return true;
    return errno == EXDEV && CopyAcrossFileSystems(source, destination);
}

std::string_view GetFileNamePart(std::string_view path)
{
    const size_t separator = path.find_last_of(kPathSeparator);
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string_view GetFileExtension(std::string_view path)
{
    const std::string_view name = GetFileNamePart(path);
    const size_t dot = name.find_last_of('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::string WithTrailingSeparator(const std::string& folder)
{
    if (!folder.empty() && folder.back() == kPathSeparator)
        return folder;
    return folder + kPathSeparator;
}

int OpenRegularFile(const std::string& path)
{
    // O_NONBLOCK makes the open of a FIFO return at once; for a regular file
    // it changes nothing, and it is cleared again all the same.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0
        || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -2;
    }
    return fd;
}

int ReadWholeFile(const std::string& path, std::string& content, uint64_t maxBytes)
{
    return ReadWholeFile(path, content, maxBytes, nullptr);
}

int ReadWholeFile(const std::string& path, std::string& content, uint64_t maxBytes, FileIdentity* identity)
{
    content.clear();
    const int opened = OpenRegularFile(path);
    if (opened == -1)
        return -1;
    if (opened < 0)
        return -2;
    const FileDescriptor file(opened);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return -2;
    if (identity)
        *identity = IdentityOf(info);
    if (static_cast<uint64_t>(info.st_size) > maxBytes)
        return -3;
    // Asking for one byte more than the file's size reads a file that has
    // not grown in one call, whose short count marks the end. Files that
    // tell no size (such as those of /proc) are read until read gives 0.
    const size_t knownSize = static_cast<size_t>(info.st_size);
    size_t capacity = knownSize > 0 ? knownSize + 1 : 4096;
    size_t length = 0;
    for (;;) {
        if (length == capacity)
            capacity *= 2;
        content.resize(capacity);
        const size_t wanted = capacity - length;
        const ssize_t count = ::read(file.get(), content.data() + length, wanted);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            content.clear();
            return -2;
        }
        length += static_cast<size_t>(count);
        // A file that grows while it is read stays within the limit too.
        if (length > maxBytes) {
            content.clear();
            return -3;
        }
        if (count == 0 || (knownSize > 0 && length >= knownSize && static_cast<size_t>(count) < wanted))
            break;
    }
    content.resize(length);
    return 0;
}

int RenameWithoutReplacing(const std::string& source, const std::string& destination)
{
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -errno;
    // A file system without RENAME_NOREPLACE: a second link, then the old
    // name goes; link never replaces either.
    if (::link(source.c_str(), destination.c_str()) != 0)
        return -errno;
    ::unlink(source.c_str());
    return 0;
}

int RemoveFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 ? 0 : -errno;
}

int CheckFolderWritable(const std::string& folder)
{
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : -errno;
}

std::string GetFolderPart(const std::string& path)
{
    const size_t separator = path.find_last_of(kPathSeparator);
    if (separator == std::string::npos)
        return ".";
    return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

std::string FindProgramOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (!path || name.empty() || name.find(kPathSeparator) != std::string::npos)
        return {};
    std::string_view rest(path);
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // An empty entry is the current folder, which is never searched here.
        if (folder.empty() || folder.front() != kPathSeparator)
            continue;
        const std::string candidate = WithTrailingSeparator(std::string(folder)) + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}
