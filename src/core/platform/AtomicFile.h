#pragma once

#include <string>
#include <string_view>

// Replaces the file's content as one step: the text goes to a temporary file
// in the same folder, is flushed to the disk and renamed over the file. A
// failure at any point leaves the old file as it was and removes the
// temporary file. 0 on success, otherwise the negated errno of the failing
// step.
int WriteFileAtomically(const std::string& path, std::string_view content);
