#pragma once

#include <string>
#include <vector>

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it
// when the object goes away.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "vellowin");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return folder; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string folder;
};

// A temporary folder that stands "beside the executable" while it lives.
class TempAppFolder : public TempDir {
public:
    TempAppFolder();
    ~TempAppFolder();

    // The names in its tmp/ folder (the jobs' temporary files); none when
    // there is no such folder.
    std::vector<std::string> temporaryFiles() const;
};
