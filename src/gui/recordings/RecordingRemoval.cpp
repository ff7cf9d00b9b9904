#include "gui/recordings/RecordingRemoval.h"

#include "core/log/Log.h"
#include "core/platform/FileSystem.h"

#include <QFile>
#include <QString>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

bool Exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string ErrnoText(int negatedErrno)
{
    return std::strerror(-negatedErrno);
}

} // namespace

RecordingRemoval::Result RecordingRemoval::moveToTrash(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (file.moveToTrash()) {
        LOG("Recording %s moved to the trash", path.c_str());
        return { Outcome::Trashed, {} };
    }
    if (!Exists(path))
        return { Outcome::Gone, {} };
    const std::string trashError = file.errorString().toStdString();
    // The trash refused it; whether it could go at all is the folder's say.
    const int writable = CheckFolderWritable(GetFolderPart(path));
    if (writable != 0) {
        LOG("Recording %s not deleted: %s", path.c_str(), ErrnoText(writable).c_str());
        return { Outcome::Stayed, ErrnoText(writable) };
    }
    LOG("Recording %s not moved to the trash: %s", path.c_str(), trashError.c_str());
    return { Outcome::NoTrash, trashError };
}

RecordingRemoval::Result RecordingRemoval::deleteForGood(const std::string& path)
{
    const int result = RemoveFile(path);
    if (result == 0) {
        LOG("Recording %s deleted", path.c_str());
        return { Outcome::Deleted, {} };
    }
    if (result == -ENOENT)
        return { Outcome::Gone, {} };
    LOG("Recording %s not deleted: %s", path.c_str(), ErrnoText(result).c_str());
    return { Outcome::Stayed, ErrnoText(result) };
}

bool RecordingRemoval::removed(Outcome outcome)
{
    return outcome == Outcome::Trashed || outcome == Outcome::Deleted || outcome == Outcome::Gone;
}
