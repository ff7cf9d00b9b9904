#pragma once

#include "core/notes/RecordingNotes.h"

#include <json/value.h>

#include <functional>
#include <string>

// The notes file of a recording, beside it and named like its transcription
// files: "/calls/x.wav" gives "/calls/x_notes.json".
std::string GetNotesFileName(const std::string& recordingPath);

// A recording's notes on disk: a small JSON file of their own, so that they
// travel with the recording when the folder is copied or synced. It is
// written atomically and keeps the members this version does not know. A
// file that cannot be read as notes is damaged: it is logged, told by
// problem(), and never replaced unless the caller says so.
class NotesFile {
public:
    enum class State { Missing, Loaded, Damaged };

    // write and update refuse to replace a damaged file with this code.
    static constexpr int kDamagedFile = -10000;
    // Larger files are taken as damaged, not read.
    static constexpr uint64_t kMaxBytes = 4ull * 1024 * 1024;

    explicit NotesFile(std::string recordingPath);

    // 0 with the notes (empty when there is no file), -1 when it is damaged
    // (the notes are then empty).
    int read();
    // Writes the notes as the whole content; empty notes remove the file
    // when it holds nothing else. 0, kDamagedFile, or the negated errno.
    int write(const RecordingNotes& notes, bool replaceDamaged = false);
    // Reads the file again, changes what it holds and writes it back, so
    // that what another window saved meanwhile stays.
    int update(const std::function<void(RecordingNotes&)>& change, bool replaceDamaged = false);

    const RecordingNotes& notes() const { return current; }
    State state() const { return fileState; }
    // Why the file is damaged ("not JSON: Line 1, Column 2: ..."), or empty.
    const std::string& problem() const { return damage; }
    const std::string& path() const { return filePath; }

private:
    int damaged(std::string reason);

    std::string filePath;
    RecordingNotes current;
    Json::Value root{Json::objectValue};
    State fileState = State::Missing;
    std::string damage;
};
