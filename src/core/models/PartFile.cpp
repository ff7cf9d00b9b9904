#include "core/models/PartFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Appends to a regular file only: never through a link (whose target would
// be emptied and overwritten), never blocking on a FIFO or a device.
int OpenForAppending(const std::string& path, int extraFlags)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | extraFlags, 0644);
    if (fd < 0)
        return -errno;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -EINVAL;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    return fd;
}

// A link, a FIFO without a reader, or anything else that is not a regular
// file under the part's name.
bool IsNotARegularFile(int error)
{
    return error == -ELOOP || error == -ENXIO || error == -EINVAL || error == -EISDIR || error == -ETXTBSY
        || error == -EOPNOTSUPP;
}

} // namespace

int PartFile::open(const std::string& path)
{
    file.reset();
    filePath = path;
    bytes = 0;
    int fd = OpenForAppending(path, 0);
    if (fd < 0 && IsNotARegularFile(fd)) {
        // What stands there is not a part this application wrote: it goes
        // (a link itself, never its target) and a new file takes its name.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT && ::rmdir(path.c_str()) != 0)
            return fd;
        fd = OpenForAppending(path, O_EXCL);
    }
    if (fd < 0)
        return fd;
    file.emplace(fd);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
        const int error = errno;
        file.reset();
        return -error;
    }
    bytes = static_cast<uint64_t>(end);
    return 0;
}

int PartFile::append(const char* data, size_t length)
{
    if (!file)
        return -EBADF;
    while (length > 0) {
        const ssize_t written = ::write(file->get(), data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        if (written == 0)
            return -EIO;
        // A short write without an error: the next call tells why.
        bytes += static_cast<uint64_t>(written);
        data += written;
        length -= static_cast<size_t>(written);
    }
    return 0;
}

int PartFile::truncate()
{
    if (!file)
        return -EBADF;
    if (::ftruncate(file->get(), 0) != 0)
        return -errno;
    bytes = 0;
    return 0;
}

int PartFile::finish()
{
    if (!file)
        return -EBADF;
    int result = ::fsync(file->get()) == 0 ? 0 : -errno;
    const int closed = file->close();
    file.reset();
    return result != 0 ? result : closed;
}
