#include "core/platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

InstanceLock::Result InstanceLock::acquire(const std::string& path)
{
    lockFile.reset();
    lockFile.emplace(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644));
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
