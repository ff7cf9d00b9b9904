#pragma once

#include <cstdint>
#include <string>

// The bytes an unprivileged process may still write on the file system that
// holds path (a folder or a file). False when the file system cannot be
// asked, for example because path does not exist.
bool GetAvailableDiskSpace(const std::string& path, uint64_t& bytes);
