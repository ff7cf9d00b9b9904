/*
 * Reads transcription JSON into segments and packs a channel's segments into one shared byte
 * string: lower-case text, then layout, then case changes. Both fromJson of TranscriptionData and
 * its constructor go through assign, which builds that string; segments() reverses it by restoring
 * the case and walking the layout. fromPacked takes the same bytes back from a cache after
 * checking that the layout matches the counts. The overloads without a DeferredLog collect their
 * lines in a local one and flush it before returning.
 */
#include "core/transcript/Transcription.h"

#include "core/json/JsonFile.h"
#include "core/log/DeferredLog.h"
#include "core/log/Log.h"
#include "core/platform/FileSystem.h"
#include "core/text/PackedNumbers.h"
#include "core/text/TextCase.h"

#include <algorithm>

namespace {

// Missing members and null count as 0, so that a segment without an offset
// still loads.
bool IsUnsigned(const Json::Value& value)
{
    return value.isConvertibleTo(Json::uintValue);
}

} // namespace

int Transcription::fromJson(const Json::Value& item)
{
    DeferredLog log;
    const int result = fromJson(item, log);
    log.flush();
    return result;
}

int Transcription::fromJson(const Json::Value& item, DeferredLog& log)
{
    if (!item.isObject()) {
        log.add("Transcription: unexpected JSON type");
        return -1;
    }
    // The item is const, so a missing member reads as null instead of being added; here that ends
    // in -2.
    const Json::Value& offsets = item["offsets"];
    if (!offsets.isObject()) {
        log.add("Transcription/offsets: unexpected JSON type");
        return -2;
    }
    const Json::Value& fromValue = offsets["from"];
    if (!IsUnsigned(fromValue)) {
        log.add("Transcription/offsets/from: unexpected JSON type");
        return -3;
    }
    const Json::Value& toValue = offsets["to"];
    if (!IsUnsigned(toValue)) {
        log.add("Transcription/offsets/to: unexpected JSON type");
        return -4;
    }
    // The times are set before the text is checked, so a result of -5 leaves them changed; callers
    // drop the segment on any non-zero result.
    from = fromValue.asUInt();
    to = toValue.asUInt();
    const Json::Value& textValue = item["text"];
    if (!textValue.isString()) {
        log.add("Transcription/text: unexpected JSON type");
        return -5;
    }
    text = textValue.asString();
    return 0;
}

TranscriptionData::TranscriptionData(const std::vector<Transcription>& segments)
{
    assign(segments);
}

namespace {

// The forms a TranscriptionData is made from, kept from call to call on
// each thread: the one allocation a call then makes is the data's own, so
// that a catalogue's texts lie close together in memory, in the order they
// were read, as the filter goes through them.
struct Scratch {
    std::string joined;
    std::string layout;
    std::string lower;
    std::string changes;

    // A huge transcript's room is not kept for the thread's lifetime.
    void trim()
    {
        // The limit, 1 MiB, holds for each string separately. Swapping with an empty string gives
        // the memory back, which clear() would not.
        constexpr size_t kKept = 1 << 20;
        for (std::string* text : { &joined, &layout, &lower, &changes })
            if (text->capacity() > kKept)
                std::string().swap(*text);
    }
};

} // namespace

void TranscriptionData::assign(const std::vector<Transcription>& segments)
{
    thread_local Scratch scratch;
    size_t length = 0;
    for (const Transcription& segment : segments)
        length += 1 + segment.text.size();
    std::string& joined = scratch.joined;
    std::string& layoutBytes = scratch.layout;
    joined.clear();
    joined.reserve(length);
    layoutBytes.clear();
    // Times are stored as differences, which stay small: segments 0-1500 and 1400-3200 give starts
    // 0 and -100 and durations 1500 and 1800. The 64-bit signed arithmetic keeps an overlap, or an
    // end before its start, from wrapping around.
    int64_t previousEnd = 0;
    for (const Transcription& segment : segments) {
        joined += ' ';
        joined += segment.text;
        AppendPacked(layoutBytes, FoldSigned(int64_t { segment.from } - previousEnd));
        AppendPacked(layoutBytes, FoldSigned(int64_t { segment.to } - int64_t { segment.from }));
        // The length is that of the original text, not of its lower case, whose byte length can
        // differ.
        AppendPacked(layoutBytes, segment.text.size());
        previousEnd = segment.to;
    }
    const std::string& search = scratch.lower;
    const std::string& changes = scratch.changes;
    ToLowerUtf8KeepingCase(joined, scratch.lower, scratch.changes);

    std::string made;
    made.reserve(search.size() + layoutBytes.size() + changes.size());
    made += search;
    made += layoutBytes;
    made += changes;
    // Null means no segments at all: a segment with empty text still adds its space and its layout
    // numbers.
    bytes = made.empty() ? nullptr : std::make_shared<const std::string>(std::move(made));
    searchLength = static_cast<uint32_t>(search.size());
    layoutLength = static_cast<uint32_t>(layoutBytes.size());
    segmentCount = static_cast<uint32_t>(segments.size());
    // Comes last because search, changes and layoutBytes refer to the scratch strings, which this
    // may empty.
    scratch.trim();
}

std::string TranscriptionData::joinedText() const
{
    return RestoreCase(searchText(), caseChanges());
}

std::vector<Transcription> TranscriptionData::segments() const
{
    // The case is restored first, since the layout's lengths count bytes of the original text.
    const std::string joined = joinedText();
    const std::string_view packed = layout();
    std::vector<Transcription> result;
    result.reserve(segmentCount);
    size_t at = 0;
    size_t textAt = 0;
    int64_t previousEnd = 0;
    uint64_t start = 0;
    uint64_t duration = 0;
    uint64_t length = 0;
    while (ReadPacked(packed, at, start) && ReadPacked(packed, at, duration) && ReadPacked(packed, at, length)) {
        Transcription& segment = result.emplace_back();
        // Undoes the differences made in assign: after an end of 1500, a stored start of -100
        // gives 1400.
        const int64_t from = previousEnd + UnfoldSigned(start);
        segment.from = static_cast<uint32_t>(from);
        segment.to = static_cast<uint32_t>(from + UnfoldSigned(duration));
        previousEnd = segment.to;
        textAt += 1;  // the space before each text
        // Clamped because substr throws on a position past the end; lengths that overrun the text
        // then give shortened or empty texts.
        segment.text = joined.substr(std::min(textAt, joined.size()), length);
        textAt += length;
    }
    return result;
}

int TranscriptionData::fromJson(const Json::Value& root)
{
    DeferredLog log;
    const int result = fromJson(root, log);
    log.flush();
    return result;
}

int TranscriptionData::fromJson(const Json::Value& root, DeferredLog& log)
{
    // Drops earlier contents first, so that both error returns below leave the data empty.
    assign({});
    if (!root.isObject()) {
        log.add("TranscriptionData: unextected JSON root type");
        return -1;
    }
    const Json::Value& items = root["transcription"];
    if (!items.isArray()) {
        log.add("TranscriptionData/transcription: unexpected type");
        return -2;
    }
    std::vector<Transcription> segments;
    segments.reserve(items.size());
    for (Json::ArrayIndex index = 0; index < items.size(); ++index) {
        Transcription segment;
        if (segment.fromJson(items[index], log) != 0) {
            // The index is the position in the file's array, skipped items included, so it can run
            // ahead of the segment's place in segments().
            log.add("Failed to load transcription at index %u", index);
            continue;
        }
        segments.push_back(std::move(segment));
    }
    // The result is 0 even when every item was left out.
    assign(segments);
    return 0;
}

std::optional<TranscriptionData> TranscriptionData::fromPacked(
    std::string bytes, uint32_t searchLength, uint32_t layoutLength, uint32_t segmentCount)
{
    // Added in 64 bits, as two large 32-bit lengths could wrap to a small sum and pass.
    if (uint64_t { searchLength } + layoutLength > bytes.size())
        return std::nullopt;
    const std::string_view layout = std::string_view(bytes).substr(searchLength, layoutLength);
    size_t at = 0;
    uint64_t count = 0;
    uint64_t start = 0;
    uint64_t duration = 0;
    uint64_t length = 0;
    while (ReadPacked(layout, at, start) && ReadPacked(layout, at, duration) && ReadPacked(layout, at, length))
        ++count;
    // Both tests are needed: the count catches missing or extra segments, the position catches
    // bytes left over after the last one.
    if (count != segmentCount || at != layout.size())
        return std::nullopt;
    TranscriptionData data;
    // Moved only now, because layout is a view into bytes and must not be read after the move.
    if (!bytes.empty())
        data.bytes = std::make_shared<const std::string>(std::move(bytes));
    data.searchLength = searchLength;
    data.layoutLength = layoutLength;
    data.segmentCount = segmentCount;
    return data;
}

int ReadJsonFile(const std::string& path, Json::Value& root, std::string& buffer)
{
    const int result = ParseJsonFile(path, root, buffer, kMaxTranscriptionFileBytes);
    // ParseJsonFile's separate code for a file that is too large becomes 1 here, so callers see it
    // as a read error.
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
