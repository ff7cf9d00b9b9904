#pragma once

#include <unistd.h>

#include <cerrno>

// Owns a POSIX file descriptor and closes it when it goes away.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd; }
    bool valid() const { return fd >= 0; }

    // Closes now, so that the error of the last write-back can be seen:
    // 0, or the negative errno.
    int close()
    {
        const int result = ::close(fd);
        fd = -1;
        return result == 0 ? 0 : -errno;
    }

private:
    int fd;
};
