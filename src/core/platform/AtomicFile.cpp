#include "core/platform/AtomicFile.h"

#include "core/platform/FileDescriptor.h"
#include "core/platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

// A new file beside the target with a random part in its name, so that
// two processes never write the same one and nothing planted under a
// name can be opened in its place.
int OpenTemporary(const std::string& path, std::string& temporary)
{
    temporary = path + ".XXXXXX.tmp";
    const int fd = ::mkostemps(temporary.data(), 4, O_CLOEXEC);
    if (fd >= 0)
        ::fchmod(fd, 0644);
    return fd;
}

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

std::atomic<FileSyncFunction> syncFunction { &::fsync };

int SyncAndClose(FileDescriptor& file)
{
    const int synced = syncFunction.load()(file.get()) == 0 ? 0 : -errno;
    const int closed = file.close();
    return synced != 0 ? synced : closed;
}

// Makes the rename itself durable; a failure here changes nothing for the
// caller, the new content is in place either way.
void SyncFolderOf(const std::string& path)
{
    const size_t separator = path.find_last_of(kPathSeparator);
    const std::string folder = separator == std::string::npos ? "." : path.substr(0, separator + 1);
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        ::fsync(dir.get());
}

} // namespace

FileSyncFunction SetAtomicWriteSync(FileSyncFunction sync)
{
    return syncFunction.exchange(sync != nullptr ? sync : &::fsync);
}

int WriteFileAtomically(const std::string& path, std::string_view content)
{
    std::string temporary;
    FileDescriptor file(OpenTemporary(path, temporary));
    if (!file.valid())
        return -errno;

    int result = WriteAll(file.get(), content);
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
