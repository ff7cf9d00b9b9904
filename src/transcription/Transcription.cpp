/*
 * Turns the JSON of a transcription file into segments. ReadJsonFile parses the file,
 * TranscriptionData::fromJson walks its array, and Transcription::fromJson checks and copies each
 * item; problems are logged where they are found.
 */
#include "transcription/Transcription.h"

#include "app/JsonFile.h"
#include "log/Log.h"
#include "platform/FileSystem.h"


namespace {

// Missing members and null count as 0, so that a segment without an offset
// still loads.
bool IsUnsigned(const Json::Value& value)
{
    // Negative numbers fail here. The check has to come before asUInt, which throws on a value it
    // cannot convert.
    return value.isConvertibleTo(Json::uintValue);
}

} // namespace

int Transcription::fromJson(const Json::Value& item)
{
    if (!item.isObject()) {
        LOG("Transcription: unexpected JSON type");
        return -1;
    }
    const Json::Value& offsets = item["offsets"];
    if (!offsets.isObject()) {
        LOG("Transcription/offsets: unexpected JSON type");
        return -2;
    }
    const Json::Value& fromValue = offsets["from"];
    if (!IsUnsigned(fromValue)) {
        LOG("Transcription/offsets/from: unexpected JSON type");
        return -3;
    }
    const Json::Value& toValue = offsets["to"];
    if (!IsUnsigned(toValue)) {
        LOG("Transcription/offsets/to: unexpected JSON type");
        return -4;
    }
    // Set before the text is checked, so a result of -5 leaves new times beside the old text.
    from = fromValue.asUInt();
    to = toValue.asUInt();
    const Json::Value& textValue = item["text"];
    if (!textValue.isString()) {
        LOG("Transcription/text: unexpected JSON type");
        return -5;
    }
    text = textValue.asString();
    return 0;
}

int TranscriptionData::fromJson(const Json::Value& root)
{
    // Cleared before any check, so that a failed load leaves no segments of an earlier one.
    transcription.clear();
    if (!root.isObject()) {
        LOG("TranscriptionData: unextected JSON root type");
        return -1;
    }
    const Json::Value& items = root["transcription"];
    if (!items.isArray()) {
        LOG("TranscriptionData/transcription: unexpected type");
        return -2;
    }
    transcription.reserve(items.size());
    for (Json::ArrayIndex index = 0; index < items.size(); ++index) {
        Transcription segment;
        if (segment.fromJson(items[index]) != 0) {
            LOG("Failed to load transcription at index %u", index);
            // A bad item costs only itself: of three items with a broken second one, two are kept
            // and the result is still 0.
            continue;
        }
        transcription.push_back(std::move(segment));
    }
    return 0;
}

int ReadJsonFile(const std::string& path, Json::Value& root, std::string& buffer)
{
    const int result = ParseJsonFile(path, root, buffer, kMaxTranscriptionFileBytes);
    // Result 3, a file above the limit, is reported to callers as 1. The size in the message is
    // plain text and has to follow the constant.
    if (result == 3) {
        LOG("Transcription file %s is larger than 64 MB, not read", path.c_str());
        return 1;
    }
    if (result == 1)
        LOG("Error reading %s", path.c_str());
    else if (result == 2)
        LOG("Failed to parse text from %s as JSON", path.c_str());
    return result;
}

int ReadJsonFile(const std::string& path, Json::Value& root)
{
    std::string buffer;
    return ReadJsonFile(path, root, buffer);
}
