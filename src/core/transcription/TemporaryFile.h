#pragma once

#include <string>

// The transcription's temporary files (a channel's audio, the engine's
// result and its messages) live in a folder of their own beside the
// executable, readable by the owner only. Each name holds the process id
// and the job's number ("tmp_<pid>_<job>_<channel>.wav"), so that two jobs,
// or two copies of the application on one folder, never share a file.

// The folder, made when it is missing. Empty (and the reason logged) when
// it cannot be made, or when something else (a link, a file) stands there.
std::string PrepareTemporaryFolder();

// "tmp_<pid>_<job>_<channel><extension>" for this process.
std::string TemporaryFileName(unsigned job, const char* channel, const char* extension);

// Removes what a copy of the application that is no longer running left
// in the folder (its process id names no live process), and the fixed
// names of the temporary files that older versions used beside the
// executable. Files of a live copy are kept.
void RemoveTranscriptionLeftovers();

// A new, empty file made at the path when the object is made (never
// through a link; refused when anything stands there) and removed when it
// goes, whatever became of it meanwhile.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool created() const { return made; }
    const std::string& path() const { return filePath; }

private:
    std::string filePath;
    bool made = false;
};
