#include "core/transcript/TranscriptionFile.h"

#include "core/json/JsonFile.h"

#include <simdjson.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

namespace {

namespace ondemand = simdjson::ondemand;
using ondemand::json_type;

std::atomic<uint64_t> filesRead { 0 };
std::atomic<uint64_t> filesLeftToReference { 0 };

// simdjson reads the speech-to-text program's usual output several times
// faster than jsoncpp. jsoncpp stays the reference: the fast reader takes a
// document only when it is sure to give the same segments and the same log
// lines, and otherwise says so (false) and leaves the document to jsoncpp.
// That covers all that strict JSON does not allow and jsoncpp does
// (comments, raw control characters, bytes that are not UTF-8, text after
// the root), all that jsoncpp reads differently (a member given twice, where
// the last one counts; real numbers as times) and nesting deep enough to
// reach jsoncpp's limit.
class FastTranscriptionReader {
public:
    FastTranscriptionReader(std::vector<Transcription>& segments, DeferredLog& log)
        : segments(segments)
        , log(log)
    {
    }

    // Reads a document with the padding simdjson needs after its bytes;
    // dataResult as TranscriptionData::fromJson's.
    bool read(const simdjson::padded_string_view text, int& dataResult);

private:
    static constexpr int kMaxDepth = 256; // jsoncpp gives up at 1000

    bool readSegments(ondemand::value value, int& dataResult);
    bool readSegment(ondemand::value item, Transcription& segment, int& itemResult);
    bool readOffsets(ondemand::value offsets, std::optional<uint32_t>& from, std::optional<uint32_t>& to,
        bool& fromSeen, bool& toSeen);
    static bool readUnsigned(ondemand::value value, std::optional<uint32_t>& number);
    static bool check(ondemand::value value, int depth);
    static bool checkNumber(ondemand::value value);

    std::vector<Transcription>& segments;
    DeferredLog& log;
};

bool FastTranscriptionReader::read(const simdjson::padded_string_view text, int& dataResult)
{
    thread_local ondemand::parser parser;
    ondemand::document document;
    if (parser.iterate(text).get(document))
        return false;
    json_type type;
    if (document.type().get(type) || type != json_type::object)
        return false; // rare roots are left to jsoncpp
    ondemand::object root;
    if (document.get_object().get(root))
        return false;
    bool seen = false;
    dataResult = 0;
    for (auto member : root) {
        ondemand::field field;
        std::string_view key;
        if (std::move(member).get(field) || field.unescaped_key().get(key))
            return false;
        if (key != "transcription") {
            if (!check(field.value(), 1))
                return false;
            continue;
        }
        if (seen)
            return false;
        seen = true;
        if (!readSegments(field.value(), dataResult))
            return false;
    }
    // Anything after the root, which jsoncpp passes over.
    const char* after = nullptr;
    if (document.current_location().get(after) != simdjson::OUT_OF_BOUNDS)
        return false;
    if (!seen) {
        log.add("TranscriptionData/transcription: unexpected type");
        dataResult = -2;
    }
    return true;
}

bool FastTranscriptionReader::readSegments(ondemand::value value, int& dataResult)
{
    json_type type;
    if (value.type().get(type))
        return false;
    if (type != json_type::array) {
        if (!check(value, 1))
            return false;
        log.add("TranscriptionData/transcription: unexpected type");
        dataResult = -2;
        return true;
    }
    ondemand::array items;
    if (value.get_array().get(items))
        return false;
    unsigned index = 0;
    for (auto element : items) {
        ondemand::value item;
        if (element.get(item))
            return false;
        Transcription segment;
        int itemResult = 0;
        if (!readSegment(item, segment, itemResult))
            return false;
        if (itemResult != 0)
            log.add("Failed to load transcription at index %u", index);
        else
            segments.push_back(std::move(segment));
        ++index;
    }
    return true;
}

// The checks of Transcription::fromJson, in its order, on the members
// gathered from the object in whatever order the file has them.
bool FastTranscriptionReader::readSegment(ondemand::value item, Transcription& segment, int& itemResult)
{
    json_type type;
    if (item.type().get(type))
        return false;
    if (type != json_type::object) {
        if (!check(item, 2))
            return false;
        log.add("Transcription: unexpected JSON type");
        itemResult = -1;
        return true;
    }
    ondemand::object object;
    if (item.get_object().get(object))
        return false;
    bool offsetsSeen = false;
    bool offsetsIsObject = false;
    bool fromSeen = false;
    bool toSeen = false;
    std::optional<uint32_t> from = 0;
    std::optional<uint32_t> to = 0;
    bool textSeen = false;
    bool textIsString = false;
    for (auto member : object) {
        ondemand::field field;
        std::string_view key;
        if (std::move(member).get(field) || field.unescaped_key().get(key))
            return false;
        if (key == "offsets") {
            if (offsetsSeen)
                return false;
            offsetsSeen = true;
            if (field.value().type().get(type))
                return false;
            offsetsIsObject = type == json_type::object;
            if (offsetsIsObject ? !readOffsets(field.value(), from, to, fromSeen, toSeen) : !check(field.value(), 3))
                return false;
        } else if (key == "text") {
            if (textSeen)
                return false;
            textSeen = true;
            if (field.value().type().get(type))
                return false;
            textIsString = type == json_type::string;
            if (!textIsString) {
                if (!check(field.value(), 3))
                    return false;
                continue;
            }
            std::string_view text;
            if (field.value().get_string().get(text))
                return false;
            segment.text.assign(text);
        } else if (!check(field.value(), 3)) {
            return false;
        }
    }
    if (!offsetsIsObject) {
        log.add("Transcription/offsets: unexpected JSON type");
        itemResult = -2;
    } else if (!from) {
        log.add("Transcription/offsets/from: unexpected JSON type");
        itemResult = -3;
    } else if (!to) {
        log.add("Transcription/offsets/to: unexpected JSON type");
        itemResult = -4;
    } else if (!textIsString) {
        log.add("Transcription/text: unexpected JSON type");
        itemResult = -5;
    } else {
        segment.from = *from;
        segment.to = *to;
        itemResult = 0;
    }
    return true;
}

bool FastTranscriptionReader::readOffsets(
    ondemand::value offsets, std::optional<uint32_t>& from, std::optional<uint32_t>& to, bool& fromSeen, bool& toSeen)
{
    ondemand::object object;
    if (offsets.get_object().get(object))
        return false;
    for (auto member : object) {
        ondemand::field field;
        std::string_view key;
        if (std::move(member).get(field) || field.unescaped_key().get(key))
            return false;
        if (key == "from" || key == "to") {
            bool& seen = key == "from" ? fromSeen : toSeen;
            if (seen)
                return false;
            seen = true;
            if (!readUnsigned(field.value(), key == "from" ? from : to))
                return false;
        } else if (!check(field.value(), 4)) {
            return false;
        }
    }
    return true;
}

// What Json::Value::isConvertibleTo(Json::uintValue) and asUInt make of a
// value: number none when it is not convertible. Real numbers are left to
// jsoncpp.
bool FastTranscriptionReader::readUnsigned(ondemand::value value, std::optional<uint32_t>& number)
{
    json_type type;
    if (value.type().get(type))
        return false;
    switch (type) {
    case json_type::number: {
        ondemand::number parsed;
        if (value.get_number().get(parsed))
            return false;
        switch (parsed.get_number_type()) {
        case ondemand::number_type::signed_integer: {
            const int64_t integer = parsed.get_int64();
            number
                = integer >= 0 && integer <= int64_t { UINT32_MAX } ? std::optional<uint32_t>(integer) : std::nullopt;
            return true;
        }
        case ondemand::number_type::unsigned_integer:
            number = std::nullopt;
            return true;
        default:
            return false;
        }
    }
    case json_type::boolean: {
        bool flag = false;
        if (value.get_bool().get(flag))
            return false;
        number = flag ? 1 : 0;
        return true;
    }
    case json_type::null: {
        bool isNull = false;
        if (value.is_null().get(isNull) || !isNull)
            return false;
        number = 0;
        return true;
    }
    default:
        number = std::nullopt;
        return check(value, 5);
    }
}

// Goes through a value that is not read, so that it is checked as jsoncpp
// checks it: simdjson's on-demand parser would otherwise step over it.
bool FastTranscriptionReader::check(ondemand::value value, int depth)
{
    if (depth > kMaxDepth)
        return false;
    json_type type;
    if (value.type().get(type))
        return false;
    switch (type) {
    case json_type::object: {
        ondemand::object object;
        if (value.get_object().get(object))
            return false;
        for (auto member : object) {
            ondemand::field field;
            std::string_view key;
            if (std::move(member).get(field) || field.unescaped_key().get(key) || !check(field.value(), depth + 1))
                return false;
        }
        return true;
    }
    case json_type::array: {
        ondemand::array array;
        if (value.get_array().get(array))
            return false;
        for (auto element : array) {
            ondemand::value inner;
            if (element.get(inner) || !check(inner, depth + 1))
                return false;
        }
        return true;
    }
    case json_type::string: {
        std::string_view text;
        return !value.get_string().get(text);
    }
    case json_type::number:
        return checkNumber(value);
    case json_type::boolean: {
        bool flag = false;
        return !value.get_bool().get(flag);
    }
    case json_type::null: {
        bool isNull = false;
        return !value.is_null().get(isNull) && isNull;
    }
    }
    return false;
}

// jsoncpp reads any number that is finite as a double; simdjson refuses
// integers beyond 64 bits, which are then left to jsoncpp.
bool FastTranscriptionReader::checkNumber(ondemand::value value)
{
    ondemand::number number;
    if (value.get_number().get(number))
        return false;
    return !number.is_double() || std::isfinite(number.get_double());
}

bool StartsWithByteOrderMark(const std::string& text)
{
    return text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0;
}

// The fast reader on the file's bytes: false when it leaves them to jsoncpp.
bool ReadFast(std::string& buffer, TranscriptionFileContent& content)
{
    if (StartsWithByteOrderMark(buffer))
        return false;
    if (buffer.capacity() < buffer.size() + simdjson::SIMDJSON_PADDING)
        buffer.reserve(buffer.size() + simdjson::SIMDJSON_PADDING);
    std::vector<Transcription> segments;
    segments.reserve(64);
    int dataResult = 0;
    FastTranscriptionReader reader(segments, content.dataLog);
    if (!reader.read(simdjson::padded_string_view(buffer.data(), buffer.size(), buffer.capacity()), dataResult)) {
        content.dataLog.clear();
        return false;
    }
    content.readResult = 0;
    content.dataResult = dataResult;
    content.data = dataResult == 0 ? TranscriptionData(segments) : TranscriptionData();
    return true;
}

void ReadReference(const std::string& path, const std::string& buffer, TranscriptionFileContent& content)
{
    Json::Value root;
    content.readResult = ParseJsonText(buffer, root);
    if (content.readResult == 1)
        content.readLog.add("Error reading %s", path.c_str());
    else if (content.readResult == 2)
        content.readLog.add("Failed to parse text from %s as JSON", path.c_str());
    else
        content.dataResult = content.data.fromJson(root, content.dataLog);
}

} // namespace

void ReadTranscriptionFile(const std::string& path, TranscriptionFileContent& content, std::string& buffer,
    FileIdentity* identity, TranscriptionParser parser)
{
    content = {};
    filesRead.fetch_add(1, std::memory_order_relaxed);
    int read = -2;
    try {
        // A file that cannot be opened parses as empty text, as in
        // ReadJsonFile.
        read = ReadWholeFile(path, buffer, kMaxTranscriptionFileBytes, identity);
    } catch (...) {
        buffer.clear();
    }
    if (read == -2) {
        content.readResult = 1;
        content.readLog.add("Error reading %s", path.c_str());
        return;
    }
    if (read == -3) {
        content.readResult = 1;
        content.readLog.add("Transcription file %s is larger than 64 MB, not read", path.c_str());
        return;
    }
    if (parser == TranscriptionParser::Fast && ReadFast(buffer, content))
        return;
    if (parser == TranscriptionParser::Fast)
        filesLeftToReference.fetch_add(1, std::memory_order_relaxed);
    ReadReference(path, buffer, content);
}

TranscriptionParseCounts GetTranscriptionParseCounts()
{
    return { filesRead.load(std::memory_order_relaxed), filesLeftToReference.load(std::memory_order_relaxed) };
}
