/*
 * Creates a uniquely named folder and removes it with its contents on destruction, even when a
 * test took away rights inside it. TempAppFolder also makes the application take this folder for
 * the executable's. Its destructor runs before the base class removes the folder, so the override
 * is changed while the folder still exists.
 */
#include "TempDir.h"

#include "core/platform/ApplicationPaths.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

TempDir::TempDir(const std::string& prefix)
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp() replaces the six X in place, so it needs this
    // writable string, which afterwards holds the real path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    folder = pattern;
}

TempDir::~TempDir()
{
    // Every call below reports through this code instead of throwing, since an exception leaving a
    // destructor ends the program.
    std::error_code ignored;
    // Make read-only folders left by a test removable again.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The iterator enters a folder only on the next increment, so the rights added here come
        // in time for it to be read.
        if (it->is_directory(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    // The iteration does not yield the top folder itself.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(folder, ignored);
}

std::string TempDir::file(const std::string& name) const
{
    return folder + "/" + name;
}

TempAppFolder::TempAppFolder() : TempDir("vellowin-app")
{
    SetExecutableDirOverride(path());
}

TempAppFolder::~TempAppFolder()
{
    SetExecutableDirOverride("");
}

std::vector<std::string> TempAppFolder::temporaryFiles() const
{
    std::vector<std::string> names;
    // Without this check the iterator would throw for a missing folder.
    if (std::filesystem::exists(file("tmp")))
        for (const auto& entry : std::filesystem::directory_iterator(file("tmp")))
            names.push_back(entry.path().filename().string());
    return names;
}
