#pragma once

#include "core/platform/Trash.h"

#include <string>
#include <sys/types.h>

// The freedesktop.org trash: a home trash in $XDG_DATA_HOME/Trash (made,
// owner only, when it is missing) for files on its drive, and a trash at the
// top of any other drive: $topdir/.Trash/$uid when the administrator made a
// sticky $topdir/.Trash, else $topdir/.Trash-$uid. A trash that is a link,
// not a folder or not the user's own is never used. Each trashed file has
// its .trashinfo (its original path and the time of deletion) in the trash's
// info/ folder, written before the file moves, so that a trash never holds a
// file it cannot tell the origin of.
class FreedesktopTrash {
public:
    FreedesktopTrash(std::string homeTrash, uid_t user);

    // The trash of the user running the process, found through
    // XDG_DATA_HOME, else HOME/.local/share.
    static FreedesktopTrash forThisUser();

    TrashResult moveToTrash(const std::string& path) const;

    const std::string& homeTrashFolder() const { return homeTrash; }

private:
    struct Place {
        std::string folder;     // the trash folder, holding files/ and info/
        std::string topFolder;  // its drive's top folder; empty for the home trash
    };
    int placeFor(const std::string& folder, dev_t device, Place& place, std::string& reason) const;
    int topTrashOf(const std::string& topFolder, Place& place, std::string& reason) const;

    std::string homeTrash;
    uid_t user;
};
