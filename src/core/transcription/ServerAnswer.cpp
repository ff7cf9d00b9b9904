/*
 * Reads a server's JSON into segments with millisecond times and writes them out again in the
 * layout of the program's result. Parsing is all or nothing: one malformed segment refuses the
 * whole answer and leaves the list empty. Times are brought into range on the way in, so the
 * writing side can format them without further checks. Call parse before toWhisperJson, which only
 * formats what the last parse left.
 */
#include "core/transcription/ServerAnswer.h"

#include "core/json/JsonFile.h"

#include <json/reader.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace {

// Seconds as the servers send them, to whole milliseconds; what is not a
// time (negative, not a number) counts as the start of the audio.
uint32_t ToMilliseconds(double seconds)
{
    // Written as a negated comparison so that NaN, for which each comparison is false, also ends
    // here.
    if (!(seconds > 0.0))
        return 0;
    const double milliseconds = std::round(seconds * 1000.0);
    // Must come before the cast: converting a double beyond the range of uint32_t is undefined.
    // Longer times stop at 4 294 967 295 ms, about 49.7 days.
    if (milliseconds >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(milliseconds);
}

bool IsBlank(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

int ParseSegment(const Json::Value& item, Transcription& segment, std::string& error)
{
    if (!item.isObject() || !item["start"].isNumeric() || !item["end"].isNumeric() || !item["text"].isString()) {
        error = "a segment without start, end and text";
        return -1;
    }
    segment.from = ToMilliseconds(item["start"].asDouble());
    // An end before the start becomes the start, so a segment can have no length but never a
    // negative one: 5.0 to 4.2 s is kept as 5000 to 5000 ms.
    segment.to = std::max(segment.from, ToMilliseconds(item["end"].asDouble()));
    segment.text = item["text"].asString();
    return 0;
}

Json::Value SegmentJson(const Transcription& segment)
{
    Json::Value item(Json::objectValue);
    item["timestamps"]["from"] = FormatWhisperTimestamp(segment.from);
    item["timestamps"]["to"] = FormatWhisperTimestamp(segment.to);
    item["offsets"]["from"] = Json::UInt { segment.from };
    item["offsets"]["to"] = Json::UInt { segment.to };
    item["text"] = segment.text;
    return item;
}

} // namespace

int ServerAnswer::parse(const std::string& body, std::string& error)
{
    segments.clear();
    language.clear();
    Json::Value root;
    // The lenient reader keeps the bytes of strings as they are, as for the
    // program's own results.
    bool parsed = false;
    try {
        Json::Reader reader;
        parsed = reader.parse(body.data(), body.data() + body.size(), root, false);
    } catch (...) {
        // An exception from the reader counts as an unreadable answer, so the caller gets -1 and a
        // reason.
        parsed = false;
    }
    if (!parsed || !root.isObject()) {
        error = "the answer is not JSON";
        return -1;
    }
    const Json::Value& items = root["segments"];
    const Json::Value& text = root["text"];
    if (!items.isArray()) {
        error = text.isString() && !IsBlank(text.asString()) ? "the answer has text and no segments"
                                                              : "the answer has no segments";
        return -1;
    }
    // An empty array alone means no speech and passes; blank text beside it does not change that.
    if (items.empty() && text.isString() && !IsBlank(text.asString())) {
        error = "the answer has text and no segments";
        return -1;
    }
    segments.reserve(items.size());
    for (const Json::Value& item : items) {
        Transcription segment;
        if (ParseSegment(item, segment, error) != 0) {
            // Drops the segments read so far, so that a caller cannot take half a channel for the
            // whole.
            segments.clear();
            return -1;
        }
        segments.push_back(std::move(segment));
    }
    if (root["language"].isString())
        language = root["language"].asString();
    return 0;
}

std::string ServerAnswer::toWhisperJson() const
{
    Json::Value root(Json::objectValue);
    root["result"]["language"] = language;
    Json::Value& items = root["transcription"] = Json::Value(Json::arrayValue);
    for (const Transcription& segment : segments)
        items.append(SegmentJson(segment));
    return FormatJsonFile(root);
}

std::string FormatWhisperTimestamp(uint32_t milliseconds)
{
    // Hours are not wrapped, the smaller units are: 3 723 045 ms gives 1 hour, 62 % 60 = 2
    // minutes, 3723 % 60 = 3 seconds and 45 ms, so "01:02:03,045". From 100 hours on the first
    // field grows wider.
    const uint32_t hours = milliseconds / 3600000;
    const uint32_t minutes = milliseconds / 60000 % 60;
    const uint32_t seconds = milliseconds / 1000 % 60;
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u,%03u", hours, minutes, seconds, milliseconds % 1000);
    return text;
}
