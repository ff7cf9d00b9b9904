/*
 * Works out where the program's own file, its helper programs and its data live, and creates the
 * data folder. Two notions of the executable's folder run side by side: GetExecutableDir gives way
 * to the override, while GetExecutableFileDir always follows the real file.
 * ChooseApplicationFolder only picks a folder; PrepareApplicationFolder creates it, and
 * SetExecutableDirOverride directs later lookups to a folder.
 */
#include "core/platform/ApplicationPaths.h"

#include "core/platform/FileSystem.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// Guards executableDirOverride, which is copied out under the lock.
std::mutex overrideLock;
std::string executableDirOverride;

std::string ReadExecutablePath()
{
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink adds no terminating zero and reports the length, so the text is cut to that length;
    // on failure the path is empty.
    if (length <= 0)
        return {};
    path.resize(static_cast<size_t>(length));
    return path;
}

} // namespace

std::string GetExecutablePath()
{
    // Read once, at the first call; every later call returns the same path.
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
    // Stops at one character so that "/" itself survives.
    while (folder.size() > 1 && folder.back() == kPathSeparator)
        folder.pop_back();
    std::lock_guard<std::mutex> guard(overrideLock);
    executableDirOverride = folder;
}

std::string GetExecutablePathWithExtension(const std::string& extension)
{
    std::string name(GetFileNamePart(GetExecutablePath()));
    const size_t dot = name.find_last_of('.');
    // A dot in first place is part of the name, not the start of an extension: ".tool" stays
    // whole, while "tool.exe" becomes "tool".
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return GetExecutableDir() + kPathSeparator + name + extension;
}

namespace {

#ifndef VELLOWIN_PROGRAMS_FROM_BIN
#define VELLOWIN_PROGRAMS_FROM_BIN ""
#endif

// stat follows symbolic links, so a link to a folder counts as a folder.
bool IsDirectory(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string FolderOf(const std::string& path)
{
    const size_t separator = path.find_last_of(kPathSeparator);
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r returns 0 even when the user has no entry, hence the check of found. pw_dir
    // points into buffer, so it is copied into the returned string before the buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::string DataHome()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == kPathSeparator)
        return data;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.local/share";
}

// Puts the current folder in front of a relative path and drops trailing separators. "." and ".."
// inside the path are not resolved, and when getcwd fails the path stays relative.
std::string Absolute(const std::string& path)
{
    std::string folder = path;
    if (!folder.empty() && folder.front() != kPathSeparator) {
        std::string current(4096, '\0');
        if (::getcwd(current.data(), current.size()))
            folder = std::string(current.c_str()) + kPathSeparator + folder;
    }
    while (folder.size() > 1 && folder.back() == kPathSeparator)
        folder.pop_back();
    return folder;
}

int MakeFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0755) == 0)
        return 0;
    // Trying mkdir first and then accepting an existing folder also covers another process
    // creating it at the same moment. A plain file of that name gives -ENOTDIR.
    if (errno == EEXIST)
        return IsDirectory(path) ? 0 : -ENOTDIR;
    return -errno;
}

} // namespace

std::string GetExecutableFileDir()
{
    return FolderOf(GetExecutablePath());
}

// The folder the relative path leads to from executableDir, with each
// leading ".." taken off the end of executableDir ("/usr/bin" and
// "../libexec/vellowin" give "/usr/libexec/vellowin").
std::string GetInstalledProgramsDir(const std::string& executableDir)
{
    std::string relative = VELLOWIN_PROGRAMS_FROM_BIN;
    if (relative.empty() || executableDir.empty())
        return {};
    std::string base = executableDir;
    // Each turn takes one "../" off the relative path and one folder off base, ending when base
    // has no separator left.
    while (relative.starts_with("../") && base.find(kPathSeparator) != std::string::npos) {
        relative.erase(0, 3);
        base = FolderOf(base);
    }
    return base + kPathSeparator + relative;
}

std::string GetInstalledProgramsDir()
{
    return GetInstalledProgramsDir(GetExecutableFileDir());
}

std::vector<std::string> GetProgramSearchFolders()
{
    std::vector<std::string> folders;
    for (const std::string& folder : { GetExecutableDir(), GetExecutableFileDir(), GetInstalledProgramsDir() }) {
        // Without an override the first two folders are the same, so this check keeps one of them.
        if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    return folders;
}

ApplicationFolder ChooseApplicationFolder(const std::string& commandLineFolder, const std::string& executableDir)
{
    using Origin = ApplicationFolder::Origin;
    if (!commandLineFolder.empty())
        return { Absolute(commandLineFolder), Origin::CommandLine };
    const std::string programs = GetInstalledProgramsDir(executableDir);
    // An installed copy is never portable, even when the user may write to its folder, as root
    // may.
    const bool installed = !programs.empty() && IsDirectory(programs);
    // Creating files in a folder takes both write and search permission on it.
    if (!installed && !executableDir.empty() && ::access(executableDir.c_str(), W_OK | X_OK) == 0)
        return { executableDir, Origin::Portable };
    const std::string data = DataHome();
    return { data.empty() ? std::string() : data + kPathSeparator + "vellowin", Origin::PerUser };
}

const char* DescribeOrigin(ApplicationFolder::Origin origin)
{
    switch (origin) {
    case ApplicationFolder::Origin::CommandLine:
        return "given on the command line";
    case ApplicationFolder::Origin::Portable:
        return "the executable's folder (portable)";
    case ApplicationFolder::Origin::PerUser:
        return "the per-user data folder";
    }
    return "";
}

// Can be run again on a finished folder: MakeFolder accepts what exists. The first failure ends
// the work, and parents made before it stay.
int PrepareApplicationFolder(const std::string& folder)
{
    if (folder.empty())
        return -ENOENT;
    // Each missing parent in turn, as mkdir -p does.
    for (size_t separator = folder.find(kPathSeparator, 1); separator != std::string::npos;
         separator = folder.find(kPathSeparator, separator + 1)) {
        if (const int made = MakeFolder(folder.substr(0, separator)); made != 0)
            return made;
    }
    if (const int made = MakeFolder(folder); made != 0)
        return made;
    return MakeFolder(folder + kPathSeparator + "recordings");
}
