#pragma once

#include <string>

// The running executable's full path.
std::string GetExecutablePath();

// Its folder, without a trailing separator. Every file that lives
// "beside the executable" is found through this folder.
std::string GetExecutableDir();

// Tests: files "beside the executable" live in this folder instead.
// An empty text removes the override.
void SetExecutableDirOverride(const std::string& dir);

// The executable's path with its extension replaced ("vellowin" gets
// ".json" appended, "vellowin.exe" becomes "vellowin.json"). With a folder
// override the file keeps the executable's name inside that folder.
std::string GetExecutablePathWithExtension(const std::string& extension);
