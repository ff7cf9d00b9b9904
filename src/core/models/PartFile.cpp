#include "core/models/PartFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int PartFile::open(const std::string& path)
{
    file.reset();
    filePath = path;
    bytes = 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return -errno;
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
