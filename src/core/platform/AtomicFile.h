#pragma once

#include <string>
#include <string_view>

// Replaces the file's content as one step: the text goes to a temporary file
// in the same folder, is flushed to the disk and renamed over the file. A
// failure at any point leaves the old file as it was and removes the
// temporary file. 0 on success, otherwise the negated errno of the failing
// step.
int WriteFileAtomically(const std::string& path, std::string_view content);

// How the temporary file's content is flushed to the disk (fsync by
// default): the seam through which a test sees that the flush comes before
// the rename. Returns the one it replaces.
using FileSyncFunction = int (*)(int fd);
FileSyncFunction SetAtomicWriteSync(FileSyncFunction sync);
