/*
 * Tells from a file's first four bytes whether it can be a ggml model and words each verdict for
 * the user. DescribeModelFileState only phrases the state CheckModelFile returned, and
 * ModelPathLookedFor builds a path without checking that anything is there.
 */
#include "core/models/ModelFile.h"

#include "core/platform/ApplicationPaths.h"
#include "core/platform/FileDescriptor.h"
#include "core/platform/FileSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

ModelFileState CheckModelFile(const std::string& path)
{
    if (!FileExists(path))
        return ModelFileState::Missing;
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return ModelFileState::Unreadable;
    unsigned char bytes[4] = {};
    ssize_t got = 0;
    do
        got = ::pread(file.get(), bytes, sizeof bytes, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return ModelFileState::Unreadable;
    // An empty or three-byte file ends here, so the zeros left in the array never count as part of
    // a magic number.
    if (got < static_cast<ssize_t>(sizeof bytes))
        return ModelFileState::NotAModel;
    // Built byte by byte, so the host's byte order plays no part: 6c 6d 67 67 gives 0x67676d6c.
    const uint32_t magic = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8
        | static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return magic == kGgmlModelMagic ? ModelFileState::Model : ModelFileState::NotAModel;
}

std::string DescribeModelFileState(ModelFileState state, const std::string& path)
{
    switch (state) {
    case ModelFileState::Model:
        return {};
    case ModelFileState::Missing:
        return "The model file " + path + " does not exist.";
    case ModelFileState::Unreadable:
        return "The model file " + path + " cannot be read.";
    case ModelFileState::NotAModel:
        break;
    }
    return "The file " + path + " is not a whisper.cpp model: it does not start with the ggml magic number.";
}

std::string ModelPathLookedFor(const std::string& setting)
{
    // The emptiness test must come first, since front() is undefined on an empty string.
    if (!setting.empty() && setting.front() == kPathSeparator)
        return setting;
    return GetExecutableDir() + kPathSeparator + setting;
}
