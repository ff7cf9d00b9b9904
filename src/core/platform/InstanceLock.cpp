#include "core/platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The lock file, a regular file of its own: never a link's target, never a
// FIFO or device to block on. -1 with errno set.
int OpenLockFile(const std::string& path, int extraFlags)
{
    const int fd
        = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | extraFlags, 0644);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = ELOOP;
        return -1;
    }
    return fd;
}

} // namespace

InstanceLock::Result InstanceLock::acquire(const std::string& path)
{
    lockFile.reset();
    int fd = OpenLockFile(path, 0);
    // A link (or a FIFO, a device) at the lock's name is replaced by a file:
    // the link itself goes, never what it leads to.
    if (fd < 0 && (errno == ELOOP || errno == ENXIO) && ::unlink(path.c_str()) == 0)
        fd = OpenLockFile(path, O_EXCL);
    lockFile.emplace(fd);
    if (!lockFile->valid()) {
        lastError = -errno;
        lockFile.reset();
        return Result::Failed;
    }
    int locked = 0;
    do
        locked = ::flock(lockFile->get(), LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        lastError = -errno;
        lockFile.reset();
        return lastError == -EWOULDBLOCK ? Result::HeldElsewhere : Result::Failed;
    }
    lastError = 0;
    return Result::Acquired;
}
