/*
 * Tries the gentle way first: moveToTrash sorts a refusal into already gone, cannot be removed, or
 * NoTrash, the one answer after which deleteForGood is worth offering.
 */
#include "gui/recordings/RecordingRemoval.h"

#include "core/log/Log.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Trash.h"

#include <cerrno>
#include <cstring>

namespace {

std::string ErrnoText(int negatedErrno)
{
    // Takes the helpers' negated errno, so -ENOENT gives the text for ENOENT.
    return std::strerror(-negatedErrno);
}

} // namespace

RecordingRemoval::Result RecordingRemoval::moveToTrash(const std::string& path)
{
    const TrashResult trash = MoveToTrash(path);
    if (trash.outcome == TrashResult::Outcome::Trashed) {
        LOG("Recording %s moved to the trash", path.c_str());
        return { Outcome::Trashed, {} };
    }
    // Looked up again because the trash may fail for a file that vanished meanwhile; that is no
    // failure to report.
    if (trash.outcome == TrashResult::Outcome::Gone || !PathEntryExists(path))
        return { Outcome::Gone, {} };
    // The trash refused it; whether it could go at all is the folder's say.
    const int writable = CheckFolderWritable(GetFolderPart(path));
    // Removing a file needs write access to its folder, so a read-only folder rules out
    // deleteForGood too.
    if (writable != 0) {
        LOG("Recording %s not deleted: %s", path.c_str(), ErrnoText(writable).c_str());
        return { Outcome::Stayed, ErrnoText(writable) };
    }
    LOG("Recording %s not moved to the trash: %s", path.c_str(), trash.reason.c_str());
    return { Outcome::NoTrash, trash.reason };
}

RecordingRemoval::Result RecordingRemoval::deleteForGood(const std::string& path)
{
    const int result = RemoveFile(path);
    if (result == 0) {
        LOG("Recording %s deleted", path.c_str());
        return { Outcome::Deleted, {} };
    }
    // Already absent counts as success: removed() accepts Gone as well.
    if (result == -ENOENT)
        return { Outcome::Gone, {} };
    LOG("Recording %s not deleted: %s", path.c_str(), ErrnoText(result).c_str());
    return { Outcome::Stayed, ErrnoText(result) };
}

bool RecordingRemoval::removed(Outcome outcome)
{
    return outcome == Outcome::Trashed || outcome == Outcome::Deleted || outcome == Outcome::Gone;
}
