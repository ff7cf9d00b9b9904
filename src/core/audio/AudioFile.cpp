/*
 * Holds the steps that readers share when they open a file: clearing what the last file left and
 * keeping the reason for a failure.
 */
#include "core/audio/AudioFile.h"

#include "core/log/Log.h"
#include "core/platform/FileSystem.h"

#include <cerrno>
#include <cstring>

AudioFile::~AudioFile() = default;

void AudioFile::beginOpen(const std::string& path)
{
    fileNameValue = path;
    eofValue = false;
    errorTextValue.clear();
}

int AudioFile::openRegularFile(const std::string& path)
{
    const int fd = OpenRegularFile(path);
    // Tested before the general failure below, which takes its reason from errno.
    if (fd == -2) {
        setErrorText(kNotRegularFileText);
        LOG("Failed to open %s: not a regular file", path.c_str());
        return -1;
    }
    if (fd < 0) {
        setErrorText(std::string("cannot be read (") + std::strerror(errno) + ")");
        LOG("Failed to open %s", path.c_str());
        return -1;
    }
    return fd;
}
