#pragma once

#include <string>

// What became of a file sent to the desktop's trash.
struct TrashResult {
    enum class Outcome {
        Trashed,   // it stands in a trash's files/ with its .trashinfo
        Gone,      // nothing stood at the path: nothing to keep
        NoTrash,   // no trash of its drive takes it (or it could not be made)
        Failed,    // a trash takes it, but the file could not be moved
    };
    Outcome outcome = Outcome::Failed;
    std::string reason;      // why it is not in the trash, for the user; else empty
    std::string trashedAs;   // the path it has in the trash when trashed
};

// Moves the file (or link, never what it leads to) into the trash of the
// user who runs the application: the home trash for a file on its drive,
// else the trash at the top of the file's own drive. The platform's
// implementation stands beside this file.
TrashResult MoveToTrash(const std::string& path);
