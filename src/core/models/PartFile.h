#pragma once

#include "core/platform/FileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The file a download grows in ("<name>.part"). It is only ever appended
// to, so that its size always tells where a later attempt goes on.
class PartFile {
public:
    // Opens or creates the file for appending: 0, or the negative errno.
    // Only a regular file is appended to; a link, FIFO, device or empty
    // folder under that name is replaced by a new, empty file.
    int open(const std::string& path);
    bool isOpen() const { return file.has_value(); }
    const std::string& path() const { return filePath; }
    uint64_t size() const { return bytes; }

    // Appends all of data; on failure what was written stays counted in
    // size(): 0, or the negative errno.
    int append(const char* data, size_t length);
    // Empties the file, to start over: 0, or the negative errno.
    int truncate();
    // Writes the file to the disk and closes it: 0, or the negative errno.
    int finish();

private:
    std::string filePath;
    std::optional<FileDescriptor> file;
    uint64_t bytes = 0;
};
