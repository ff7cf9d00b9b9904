/*
 * Keeps a recording's notes in a JSON file next to it. read() parses the file, ReadMembers checks
 * it and turns it into RecordingNotes, and the parsed tree stays in root. write() lays the notes
 * over a copy of that tree, so members it does not know survive; update() runs a read, a change
 * and a write in turn. The notes, tree, state and damage text change together: a damaged read
 * empties the notes and the tree, and a failed write leaves all four as they were.
 */
#include "core/notes/NotesFile.h"

#include "core/json/JsonFile.h"
#include "core/log/Log.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/FileSystem.h"
#include "core/transcript/AudioTranscriptionFilename.h"


#include <cerrno>

namespace {

constexpr const char* kNote = "note";
constexpr const char* kTags = "tags";
constexpr const char* kBookmarks = "bookmarks";
constexpr const char* kSpeakers = "speakers";
constexpr const char* kLocal = "local";
constexpr const char* kRemote = "remote";
constexpr const char* kAt = "at";
constexpr const char* kLabel = "label";

// A const lookup in jsoncpp gives null for an absent member, so a missing member and an explicit
// null are treated alike; asString() then turns either into an empty text.
bool IsTextOrMissing(const Json::Value& value)
{
    return value.isNull() || value.isString();
}

// Fills notes from the root; the reason when a member is not what it must be.
std::string ReadMembers(const Json::Value& root, RecordingNotes& notes)
{
    if (!root.isObject())
        return "it is not a JSON object";
    const Json::Value& note = root[kNote];
    if (!IsTextOrMissing(note))
        return "its \"note\" is not a text";
    notes.note = note.asString();

    const Json::Value& tags = root[kTags];
    if (!tags.isNull() && !tags.isArray())
        return "its \"tags\" are not a list";
    for (const Json::Value& tag : tags) {
        if (!tag.isString())
            return "one of its \"tags\" is not a text";
        // addTag drops empty and repeated tags, so ["Billing", "billing", ""] loads as the single
        // tag "Billing".
        notes.addTag(tag.asString());
    }

    const Json::Value& bookmarks = root[kBookmarks];
    if (!bookmarks.isNull() && !bookmarks.isArray())
        return "its \"bookmarks\" are not a list";
    for (const Json::Value& bookmark : bookmarks) {
        // The object check comes first because jsoncpp does not allow a lookup by name in a number
        // or a text. isUInt keeps asUInt within range: a time of -1 or 1.5 makes the whole file
        // damaged.
        if (!bookmark.isObject() || !bookmark[kAt].isUInt() || !IsTextOrMissing(bookmark[kLabel]))
            return "one of its \"bookmarks\" is not a time with a label";
        // Goes through addBookmark, so the file's list need not be in time order.
        notes.addBookmark({bookmark[kAt].asUInt(), bookmark[kLabel].asString()});
    }

    const Json::Value& speakers = root[kSpeakers];
    if (!speakers.isNull()
        && (!speakers.isObject() || !IsTextOrMissing(speakers[kLocal]) || !IsTextOrMissing(speakers[kRemote])))
        return "its \"speakers\" are not two names";
    // When "speakers" is null, the lookups in it give null too and both names become empty.
    notes.localSpeaker = speakers[kLocal].asString();
    notes.remoteSpeaker = speakers[kRemote].asString();
    return {};
}

// Removing matters because the object starts as a copy of the former tree: a note the user cleared
// would otherwise stay in the file.
void SetOrRemove(Json::Value& object, const char* key, Json::Value value, bool keep)
{
    if (keep)
        object[key] = std::move(value);
    else
        object.removeMember(key);
}

// Touches just these four members of the root; others remain as they were read.
void WriteMembers(const RecordingNotes& notes, Json::Value& root)
{
    SetOrRemove(root, kNote, notes.note, !notes.note.empty());
    Json::Value tags(Json::arrayValue);
    for (const std::string& tag : notes.tags)
        tags.append(tag);
    SetOrRemove(root, kTags, tags, !notes.tags.empty());
    Json::Value bookmarks(Json::arrayValue);
    for (const Bookmark& bookmark : notes.bookmarks) {
        Json::Value item(Json::objectValue);
        item[kAt] = bookmark.at;
        item[kLabel] = bookmark.label;
        bookmarks.append(item);
    }
    SetOrRemove(root, kBookmarks, bookmarks, !notes.bookmarks.empty());
    Json::Value speakers(Json::objectValue);
    if (!notes.localSpeaker.empty())
        speakers[kLocal] = notes.localSpeaker;
    if (!notes.remoteSpeaker.empty())
        speakers[kRemote] = notes.remoteSpeaker;
    SetOrRemove(root, kSpeakers, speakers, !speakers.empty());
}

} // namespace

std::string GetNotesFileName(const std::string& recordingPath)
{
    const std::string_view name = GetFileNamePart(recordingPath);
    // For "/calls/x.wav" the name takes 5 of the 12 characters, so the first 7, "/calls/", are
    // kept as the folder.
    return recordingPath.substr(0, recordingPath.size() - name.size()) + GetFileBaseName(recordingPath) + "_notes.json";
}

NotesFile::NotesFile(std::string recordingPath)
    : filePath(GetNotesFileName(recordingPath))
{
}

// Returns -1 so that read() can pass the result straight on.
int NotesFile::damaged(std::string reason)
{
    current = {};
    root = Json::Value(Json::objectValue);
    fileState = State::Damaged;
    damage = std::move(reason);
    LOG("Notes file %s is damaged: %s", filePath.c_str(), damage.c_str());
    return -1;
}

int NotesFile::read()
{
    current = {};
    root = Json::Value(Json::objectValue);
    damage.clear();
    if (!PathEntryExists(filePath)) {
        fileState = State::Missing;
        return 0;
    }
    std::string buffer;
    std::string parseError;
    Json::Value parsed;
    switch (ParseJsonFile(filePath, parsed, buffer, kMaxBytes, &parseError)) {
    case 0:
        break;
    case 3:
        return damaged("it is larger than 4 MB");
    case 2:
        return damaged(parseError.empty() ? "it is empty or not JSON" : "it is not JSON (" + parseError + ")");
    default:
        return damaged("it cannot be read");
    }
    // ReadMembers may have filled some members before it finds a bad one, so it works on a local
    // that is dropped on failure.
    RecordingNotes notes;
    std::string reason = ReadMembers(parsed, notes);
    if (!reason.empty())
        return damaged(std::move(reason));
    current = std::move(notes);
    root = std::move(parsed);
    fileState = State::Loaded;
    return 0;
}

int NotesFile::write(const RecordingNotes& notes, bool replaceDamaged)
{
    if (fileState == State::Damaged && !replaceDamaged)
        return kDamagedFile;
    Json::Value content = fileState == State::Damaged ? Json::Value(Json::objectValue) : root;
    WriteMembers(notes, content);
    // Empty only when the notes are empty and the tree holds no unknown member either; otherwise
    // the file is rewritten.
    if (content.empty()) {
        // A file that is already gone counts as removed.
        if (const int removed = RemoveFile(filePath); removed != 0 && removed != -ENOENT)
            return removed;
        fileState = State::Missing;
    } else {
        if (const int result = WriteFileAtomically(filePath, FormatJsonFile(content)); result != 0)
            return result;
        fileState = State::Loaded;
    }
    // Reached only once the disk holds the new content, so memory never runs ahead of the file.
    current = notes;
    root = std::move(content);
    damage.clear();
    return 0;
}

int NotesFile::update(const std::function<void(RecordingNotes&)>& change, bool replaceDamaged)
{
    // The result is not needed, as fileState tells the same. For a damaged file that may be
    // replaced, the change starts from empty notes.
    read();
    if (fileState == State::Damaged && !replaceDamaged)
        return kDamagedFile;
    RecordingNotes notes = current;
    change(notes);
    return write(notes, replaceDamaged);
}
