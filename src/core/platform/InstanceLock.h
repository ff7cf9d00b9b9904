#pragma once

#include "core/platform/FileDescriptor.h"

#include <optional>
#include <string>

// One running copy per application folder: an exclusive lock on a file in
// the folder, held for the life of the object (the life of the process in
// practice). The lock is flock on a descriptor that children do not
// inherit, so it goes with the process however the process ends: a file
// left behind after a crash or a SIGKILL blocks nobody.
class InstanceLock {
public:
    enum class Result {
        Acquired,
        HeldElsewhere,   // another process holds it
        Failed,          // the file cannot be opened or locked; error() tells
    };

    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Creates the file when missing and takes the lock without waiting. A
    // link (never followed), FIFO or device at the path is replaced by a
    // new file first.
    Result acquire(const std::string& path);
    // The negated errno of a failed acquire.
    int error() const { return lastError; }

private:
    std::optional<FileDescriptor> lockFile;
    int lastError = 0;
};
