/*
 * Makes, names and clears away the scratch files of transcription runs. A caller joins the folder
 * from PrepareTemporaryFolder with a name from TemporaryFileName and gives the path to a
 * TemporaryFile, which deletes the file when it goes. The process id put into the name is read
 * back by RemoveTranscriptionLeftovers, which uses it to tell the files of ended processes from
 * those still in use.
 */
#include "core/transcription/TemporaryFile.h"

#include "core/log/Log.h"
#include "core/platform/ApplicationPaths.h"
#include "core/platform/FileDescriptor.h"
#include "core/platform/FileSystem.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kFolderName = "tmp";
constexpr std::string_view kPrefix = "tmp_";

std::string FolderPath()
{
    return GetExecutableDir() + kPathSeparator + kFolderName;
}

// The process id in "tmp_<pid>_...", or 0 for any other name.
pid_t ProcessOfName(std::string_view name)
{
    if (name.substr(0, kPrefix.size()) != kPrefix)
        return 0;
    name.remove_prefix(kPrefix.size());
    pid_t pid = 0;
    // "tmp_412_3_L.wav" gives 412 with end on the underscore. "tmp_L.wav" has no digits and
    // "tmp_412" has nothing after them, so both give 0.
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '_')
        return 0;
    return pid;
}

bool ProcessIsAlive(pid_t pid)
{
    // Signal 0 sends nothing and only checks that the process exists; EPERM means that it does,
    // but under another user.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

std::string PrepareTemporaryFolder()
{
    const std::string folder = FolderPath();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        LOG("Transcription: cannot create folder %s (%s)", folder.c_str(), std::strerror(errno));
        return {};
    }
    struct stat info {};
    // mkdir accepts whatever already has the name (EEXIST), so the check comes here; lstat reports
    // a link as a link instead of following it.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        LOG("Transcription: %s is not a folder of this user, temporary files are not put there", folder.c_str());
        return {};
    }
    return folder;
}

std::string TemporaryFileName(unsigned job, const char* channel, const char* extension)
{
    return std::string(kPrefix) + std::to_string(::getpid()) + "_" + std::to_string(job) + "_" + channel + extension;
}

void RemoveTranscriptionLeftovers()
{
    const std::string folder = FolderPath();
    std::vector<std::string> leftovers;
    ListDirectory(folder, [&](const DirectoryEntry& entry) {
        const pid_t pid = ProcessOfName(entry.name);
        // from_chars also reads negative numbers, which kill would take for a process group; pid >
        // 0 keeps them out.
        if (pid > 0 && !entry.isDirectory && !ProcessIsAlive(pid))
            leftovers.push_back(folder + kPathSeparator + entry.name);
    });
    for (const char* channel : { "MONO", "L", "R" })
        for (const char* extension : { ".wav", ".wav.json" })
            leftovers.push_back(GetExecutableDir() + kPathSeparator + "tmp_" + channel + extension);
    for (const std::string& path : leftovers) {
        if (!PathEntryExists(path))
            continue;
        if (DeleteFile(path))
            LOG("Transcription: removed left-over temporary file %s", path.c_str());
        else
            LOG("Transcription: failed to remove left-over temporary file %s", path.c_str());
    }
}

TemporaryFile::TemporaryFile(std::string path) : filePath(std::move(path))
{
    FileDescriptor file(CreateNewFile(filePath));
    made = file.valid();
    if (!made)
        LOG("Transcription: failed to create temporary file %s (%s)", filePath.c_str(), std::strerror(errno));
}

TemporaryFile::~TemporaryFile()
{
    // A file that stood there before was not made by this object and stays.
    if (made)
        ::unlink(filePath.c_str());
}
