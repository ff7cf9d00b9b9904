#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DeleteFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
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
