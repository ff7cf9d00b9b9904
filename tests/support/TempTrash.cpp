/*
 * Redirects the desktop trash into a temporary folder through the environment, which is restored
 * before the folder is removed.
 */
#include "TempTrash.h"

#include <algorithm>
#include <filesystem>

TempTrash::TempTrash()
{
    std::filesystem::create_directories(dataHome());
    environment.set("HOME", home());
    environment.set("XDG_DATA_HOME", dataHome());
}

std::vector<std::string> TempTrash::trashedNames() const
{
    std::vector<std::string> names;
    std::error_code error;
    // With an error code a missing folder gives an empty iteration instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(filesFolder(), error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
