#pragma once

#include <string>

// Takes a recording out of the recordings folder as a file manager does:
// into the desktop's trash (MoveToTrash, so that a mistaken delete
// can be undone), or for good when the user agrees. Only the file named
// goes; its transcription files stay.
class RecordingRemoval {
public:
    enum class Outcome {
        Trashed,   // in the trash now
        Deleted,   // deleted for good
        Gone,      // it was not there any more: nothing to keep
        NoTrash,   // no trash takes it, but it could be deleted for good
        Stayed,    // it cannot be removed at all (a read-only folder, say)
    };
    struct Result {
        Outcome outcome;
        std::string reason;   // why it did not go, for the user; else empty
    };

    static Result moveToTrash(const std::string& path);
    static Result deleteForGood(const std::string& path);

    // Whether the outcome took the recording out of the folder.
    static bool removed(Outcome outcome);
};
