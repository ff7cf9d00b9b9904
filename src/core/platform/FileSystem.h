#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The platform's path separator, and the helpers of the file system that
// the catalogue and the transcription job need.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

struct DirectoryEntry {
    std::string name;      // entry name without its folder
    uint64_t size = 0;     // bytes; 0 for what is not a regular file
    bool isRegularFile = false;
    bool isDirectory = false;
    // A symbolic link: the other members describe what it leads to.
    bool isSymbolicLink = false;
    int64_t modifiedNs = 0;    // modification time, nanoseconds since the epoch
    uint64_t device = 0;       // with inode, names the file or folder itself
    uint64_t inode = 0;
};

struct FileStatus {
    uint64_t size = 0;
    int64_t modifiedNs = 0; // since the epoch
    // When the file's status last changed (written, renamed, copied into
    // place), which no program can set back; since the epoch.
    int64_t changedNs = 0;
    bool isRegularFile = false;
    bool isDirectory = false;
};

// What stands at the path, links followed; none when nothing does.
std::optional<FileStatus> GetFileStatus(const std::string& path);

// Now, on the clock that stamps files' times (nanoseconds since the epoch):
// a file changed from now on has a status-change time no earlier. It runs
// in coarser steps than the system clock.
int64_t FileClockNowNs();

// Calls visit for every entry of folder ("." and ".." left out), in byte
// order of their names, as NTFS lists a folder; a link is described by what
// it leads to and marked as a link. False when the folder cannot be read.
bool ListDirectory(const std::string& folder, const std::function<void(const DirectoryEntry&)>& visit);

// The same into entries (which it replaces); a large folder's entries are
// described on several threads at once.
bool ListDirectory(const std::string& folder, std::vector<DirectoryEntry>& entries);

// True when a regular file of that name exists (a folder, FIFO or device
// does not count).
bool FileExists(const std::string& path);

// What tells one version of a file from another without reading it: its
// size, its modification time to the nanosecond and its inode (a file put
// in place by a rename has a new one).
struct FileIdentity {
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

// FileExists that also gives the file's identity; identity is left as it
// is when the path is no regular file.
bool GetRegularFileIdentity(const std::string& path, FileIdentity& identity);

bool DeleteFile(const std::string& path);

// True when anything stands at the path itself: a file, a folder, or a
// symbolic link (also one that leads nowhere). Decides removals, which
// must never look through a link.
bool PathEntryExists(const std::string& path);
bool IsSymbolicLink(const std::string& path);

// Creates a new, empty regular file for writing (owner only): refused when
// anything, a link included, already stands at the path. The descriptor,
// or -1 with errno set.
int CreateNewFile(const std::string& path);

// True for a file that nobody may write to (no write permission at all):
// the counterpart of a read-only file attribute. A link counts as itself,
// never as what it leads to.
bool IsReadOnlyFile(const std::string& path);

// Renames source to destination, replacing the destination atomically when
// it exists (a link standing there is replaced, never followed); across
// file systems the file is copied to a new file of a unique name beside
// the destination, which is then renamed over it, and the source removed.
// False on failure; nothing is then changed.
bool ReplaceFile(const std::string& source, const std::string& destination);

// The file-name part of a path: what follows its last separator.
std::string_view GetFileNamePart(std::string_view path);

// The extension of a path's file name, from its last "." with the dot
// (".wav"); empty when the file name has none.
std::string_view GetFileExtension(std::string_view path);

// The folder ends with exactly one separator.
std::string WithTrailingSeparator(const std::string& folder);

// Reads the whole file into content, normally in one read call, reusing
// content's storage: 0 read; -1 the file could not be opened; -2 it was
// opened but could not be read (not a regular file: a folder, a FIFO, a
// device; a read error); -3 it holds more than maxBytes, found before a byte
// is read. Content is empty on failure.
int ReadWholeFile(const std::string& path, std::string& content, uint64_t maxBytes = UINT64_MAX);

// The same, giving the identity of the file that was opened: the version
// whose bytes content then holds (when it is not being written meanwhile).
int ReadWholeFile(const std::string& path, std::string& content, uint64_t maxBytes, FileIdentity* identity);

// Opens a file for reading when it is a regular file, without ever
// blocking: a FIFO or a device under a recording's name would make a plain
// open wait for a writer, or a read go on for ever. The descriptor (the
// caller closes it); -1 it could not be opened (errno tells why); -2 it is
// not a regular file.
int OpenRegularFile(const std::string& path);

// Renames source to destination only when nothing has that name yet (never
// replaces): 0 renamed, otherwise the negated errno (-EEXIST when the name is
// taken).
int RenameWithoutReplacing(const std::string& source, const std::string& destination);

// Removes the file for good: 0 removed, otherwise the negated errno.
int RemoveFile(const std::string& path);

// Whether entries of the folder may be removed or added by this process:
// 0 yes, otherwise the negated errno (-EROFS, -EACCES).
int CheckFolderWritable(const std::string& folder);

// The folder part of a path, without its trailing separator ("." for a bare
// file name).
std::string GetFolderPart(const std::string& path);

// The first folder of the PATH environment variable that holds an
// executable regular file of that name: the program's full path, or empty
// when no folder has it.
std::string FindProgramOnPath(const std::string& name);
