/*
 * Takes a call's time, direction, number and name from the JSON file beside a recording.
 * RecorderMetadataPath derives that file's path; ReadRecorderMetadata parses and checks it, then
 * has ReadDirection and ReadParty fill a copy of the caller's fields. The copy is handed back only
 * on success, so a failure changes none of them, and a detail the JSON lacks keeps its earlier
 * value.
 */
#include "core/catalogue/RecorderMetadata.h"

#include "core/catalogue/Record.h"
#include "core/json/JsonFile.h"

#include <json/value.h>

namespace {

// A metadata file is a few hundred bytes; anything this large is not one.
constexpr uint64_t kMaxMetadataBytes = 1 << 20;

// A text member that is present and not null.
bool Text(const Json::Value& object, const char* key, std::string& value)
{
    const Json::Value& member = object[key];
    // An empty string counts as absent, and value is then left alone.
    if (!member.isString() || member.asString().empty())
        return false;
    value = member.asString();
    return true;
}

void ReadDirection(const Json::Value& root, RecordingFileName& fields)
{
    std::string direction;
    if (!Text(root, "direction", direction))
        return;
    if (direction == "in")
        fields.direction = kDirectionIncoming;
    else if (direction == "out")
        fields.direction = kDirectionOutgoing;
    else if (direction == "conference")
        fields.direction = kDirectionConference;
    else
        fields.direction = kDirectionOther;
}

// The other party: the first call's number, and of the names the contact's
// first, then the caller's, then the call log's.
void ReadParty(const Json::Value& root, RecordingFileName& fields)
{
    const Json::Value& calls = root["calls"];
    // Null when calls is missing, empty or starts with something other than an object.
    const Json::Value call = calls.isArray() && !calls.empty() && calls[0].isObject() ? calls[0] : Json::Value();
    std::string value;
    if (call.isObject() && Text(call, "phone_number", value))
        fields.number = value;
    // Stops at the first name found, so an empty contact_name falls through to caller_name.
    if ((call.isObject() && (Text(call, "contact_name", value) || Text(call, "caller_name", value)))
        || Text(root, "call_log_name", value))
        fields.name = value;
}

} // namespace

std::string RecorderMetadataPath(const std::string& recordingPath)
{
    const size_t slash = recordingPath.rfind('/');
    const size_t dot = recordingPath.rfind('.');
    // A dot before the last slash belongs to a folder: "/a.b/rec" gives "/a.b/rec.json", while
    // "/a/rec.wav" gives "/a/rec.json".
    const size_t end = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? recordingPath.size() : dot;
    return recordingPath.substr(0, end) + ".json";
}

int ReadRecorderMetadata(const std::string& path, RecordingFileName& fields, std::string& buffer, std::string& error)
{
    Json::Value root;
    std::string parseError;
    const int read = ParseJsonFile(path, root, buffer, kMaxMetadataBytes, &parseError);
    if (read != 0) {
        error = read == 3 ? "it is too large" : !parseError.empty() ? "not JSON: " + parseError : "it cannot be read";
        return -1;
    }
    RecordingFileName fromFile = fields;
    std::string timestamp;
    // Tested before any member is read, as the helpers look up keys in root and need an object.
    if (!root.isObject() || !root.isMember("timestamp_unix_ms")) {
        error = "it is not a recorder's metadata (no timestamp_unix_ms)";
        return -1;
    }
    // A missing timestamp is accepted; only one that is present and unreadable fails.
    if (Text(root, "timestamp", timestamp) && !ReadIsoTimestamp(timestamp, fromFile)) {
        error = "its timestamp \"" + timestamp + "\" is not a time";
        return -1;
    }
    ReadDirection(root, fromFile);
    ReadParty(root, fromFile);
    fields = std::move(fromFile);
    return 0;
}
