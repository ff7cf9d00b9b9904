/*
 * Gives the fuzz targets a scratch file, rewritten on each call, and a quiet logger. The process
 * id in the name keeps parallel fuzzing processes apart.
 */
#include "FuzzInput.h"

#include "core/log/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

const std::string& WriteFuzzInput(const uint8_t* data, size_t size, const char* extension)
{
    static const std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    // Callers receive a reference to this string, so the next call changes the path they hold.
    static std::string path;
    path = folder + "/vellowin-fuzz-" + std::to_string(getpid()) + extension;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot write the fuzz input file");
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    ::close(fd);
    return path;
}

void SilenceLog()
{
    CLog::instance()->setFile("");
    CLog::instance()->setCallback(nullptr, nullptr);
}
