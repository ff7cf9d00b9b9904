#include "platform/FileSystem.h"

#include "platform/FileDescriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

bool ListDirectory(const std::string& folder, const std::function<void(const DirectoryEntry&)>& visit)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir)
        return false;
    const int folderFd = ::dirfd(dir.get());
    DirectoryEntry entry;
    while (const dirent* item = ::readdir(dir.get())) {
        const std::string_view name(item->d_name);
        if (name == "." || name == "..")
            continue;
        entry.name.assign(name);
        entry.size = 0;
        entry.isDirectory = false;
        struct stat info {};
        if (::fstatat(folderFd, item->d_name, &info, 0) == 0) {
            entry.isDirectory = S_ISDIR(info.st_mode);
            if (S_ISREG(info.st_mode))
                entry.size = static_cast<uint64_t>(info.st_size);
        }
        visit(entry);
    }
    return true;
}

bool FileExists(const std::string& path)
{
    struct stat info {};
    // Only a regular file counts: opening a FIFO or a device found under a
    // transcription file's name would block or read without end.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool DeleteFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

bool IsReadOnlyFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool ReplaceFile(const std::string& source, const std::string& destination)
{
    return std::rename(source.c_str(), destination.c_str()) == 0;
}

std::string WithTrailingSeparator(const std::string& folder)
{
    if (!folder.empty() && folder.back() == kPathSeparator)
        return folder;
    return folder + kPathSeparator;
}

int ReadWholeFile(const std::string& path, std::string& content)
{
    content.clear();
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return -1;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return -2;
    // Asking for one byte more than the file's size reads a file that has
    // not grown in one call, whose short count marks the end. Files that
    // tell no size (such as those of /proc) are read until read gives 0.
    const size_t knownSize = S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) : 0;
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
        if (count == 0 || (knownSize > 0 && length >= knownSize && static_cast<size_t>(count) < wanted))
            break;
    }
    content.resize(length);
    return 0;
}
