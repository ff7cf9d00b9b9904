#pragma once

#include "core/platform/FileSystem.h"
#include "core/transcript/TranscriptionFile.h"

#include <optional>
#include <string>

// Where the loader of a recording's transcription state finds what an
// earlier reading of a transcription file gave, by the file's path and
// identity, and keeps what it has just read. Both may be called from
// several threads at once.
class TranscriptionFileCache {
public:
    virtual ~TranscriptionFileCache() = default;

    // What reading the file gave when it was read in exactly this version;
    // none when it was not, or has changed since.
    virtual std::optional<TranscriptionFileContent> lookup(const std::string& path, const FileIdentity& identity) = 0;

    // Keeps what reading the file in this version gave.
    virtual void store(const std::string& path, const FileIdentity& identity, const TranscriptionFileContent& content)
        = 0;
};
