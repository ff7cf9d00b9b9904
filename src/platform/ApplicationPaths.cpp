/*
 * Locates the running executable through /proc/self/exe and derives its folder and the files
 * beside it. The override replaces the folder but not the executable's name, and a mutex guards it
 * because it can change while other threads read it.
 */
#include "platform/ApplicationPaths.h"

#include "platform/FileSystem.h"

#include <unistd.h>

#include <mutex>

namespace {

std::mutex overrideLock;
std::string executableDirOverride;

std::string ReadExecutablePath()
{
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0)
        return {};
    // readlink adds no terminating zero, so its count is what sets the length.
    path.resize(static_cast<size_t>(length));
    return path;
}

} // namespace

std::string GetExecutablePath()
{
    // Read once, on the first call; later calls return the same text.
    static const std::string path = ReadExecutablePath();
    return path;
}

std::string GetExecutableDir()
{
    {
        std::lock_guard<std::mutex> guard(overrideLock);
        if (!executableDirOverride.empty())
            return executableDirOverride;
    }
    const std::string path = GetExecutablePath();
    const size_t separator = path.find_last_of(kPathSeparator);
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

void SetExecutableDirOverride(const std::string& dir)
{
    std::string folder = dir;
    // Stopping at one character keeps the root folder "/" from becoming empty, which would remove
    // the override.
    while (folder.size() > 1 && folder.back() == kPathSeparator)
        folder.pop_back();
    std::lock_guard<std::mutex> guard(overrideLock);
    executableDirOverride = folder;
}

std::string GetExecutablePathWithExtension(const std::string& extension)
{
    std::string name(GetFileNamePart(GetExecutablePath()));
    const size_t dot = name.find_last_of('.');
    // A dot in first place belongs to the name, so ".tool" is not cut down to nothing.
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return GetExecutableDir() + kPathSeparator + name + extension;
}
