/*
 * Replaces a file's content in one step: write a temporary file, sync it, rename it over the
 * target, then sync the folder. Syncing before the rename matters, since otherwise a crash could
 * leave the new name on incomplete data. A failure up to the rename leaves the old file as it was.
 * Results are 0 or a negative errno value.
 */
#include "platform/AtomicFile.h"

#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

int OpenTemporary(const std::string& path)
{
    // O_EXCL refuses an existing name, so a leftover file is noticed instead of being written
    // into.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0 && errno == EEXIST) {
        // Left behind by a process that died while writing.
        ::unlink(path.c_str());
        fd = ::open(path.c_str(), flags, 0666);
    }
    return fd;
}

// write may take less than it was given: if 4 of 10 bytes go out, the loop continues with the
// other 6. A count of 0 becomes an error, as the loop might otherwise never end.
int WriteAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        if (written == 0)
            return -EIO;
        content.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

int SyncAndClose(FileDescriptor& file)
{
    // errno is saved before close can change it, and the descriptor is closed even when the sync
    // failed.
    const int synced = ::fsync(file.get()) == 0 ? 0 : -errno;
    const int closed = file.close();
    return synced != 0 ? synced : closed;
}

// Makes the rename itself durable; a failure here changes nothing for the
// caller, the new content is in place either way.
void SyncFolderOf(const std::string& path)
{
    const size_t separator = path.find_last_of(kPathSeparator);
    // Keeping the separator turns "/name" into "/" and not into an empty path.
    const std::string folder = separator == std::string::npos ? "." : path.substr(0, separator + 1);
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        ::fsync(dir.get());
}

} // namespace

int WriteFileAtomically(const std::string& path, std::string_view content)
{
    // In the target's own folder, because rename cannot move a file between file systems.
    const std::string temporary = path + ".tmp";
    FileDescriptor file(OpenTemporary(temporary));
    if (!file.valid())
        return -errno;

    int result = WriteAll(file.get(), content);
    // Runs after a failed write as well, to close the file; the write's error is the one kept.
    const int closed = SyncAndClose(file);
    if (result == 0)
        result = closed;
    if (result == 0 && !ReplaceFile(temporary, path))
        result = -errno;
    if (result != 0) {
        ::unlink(temporary.c_str());
        return result;
    }
    SyncFolderOf(path);
    return 0;
}
