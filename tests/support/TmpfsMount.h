#pragma once

#include <string>

// A tmpfs mounted on a folder for the object's lifetime, in a mount
// namespace of this process only, so that the mount vanishes with the
// process even when a test dies half-way. Needs root: ok() tells whether
// the mount is there, and a test without it skips.
//
// The namespace belongs to the thread that made the first mount and to the
// threads and processes it starts afterwards, so tests mount before they
// start any worker.
class TmpfsMount {
public:
    TmpfsMount(const std::string& folder, const std::string& options);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool ok() const { return mounted; }
    bool makeReadOnly();
    bool makeWritable();

private:
    std::string folder;
    bool mounted = false;
};

// Writes the file until the file system holding it has no byte left.
void FillFileSystem(const std::string& path);
