#pragma once

#include <json/value.h>

class DeferredLog;

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One transcribed segment: start and end in milliseconds, UTF-8 text.
struct Transcription {
    uint32_t from = 0;
    uint32_t to = 0;
    std::string text;

    int fromJson(const Json::Value& item);
    // The same, its log lines kept in log.
    int fromJson(const Json::Value& item, DeferredLog& log);
};

// The segments of one channel, in the order of the file's array, held
// compactly: a catalogue keeps one of these per channel of every transcribed
// call. The texts are kept once, as the filter searches them: each segment's
// text after one space, in Unicode lower case (searchText); beside them the
// few original bytes that the lower case changed, and each segment's times
// and text length, packed. segments() gives the segments back as they were
// read.
class TranscriptionData {
public:
    TranscriptionData() = default;
    explicit TranscriptionData(const std::vector<Transcription>& segments);

    // 0, or a negative code when the root is not an object with a
    // "transcription" array (the data is then empty). Items that are not
    // segments are left out with a log line each.
    int fromJson(const Json::Value& root);
    // The same, its log lines kept in log.
    int fromJson(const Json::Value& root, DeferredLog& log);

    // The compact form as it is held, for a cache to keep and give back.
    struct Packed {
        std::string_view bytes;
        uint32_t searchLength = 0;
        uint32_t layoutLength = 0;
        uint32_t segmentCount = 0;
    };
    Packed packed() const { return { all(), searchLength, layoutLength, segmentCount }; }
    // The data a packed form holds; none when its lengths do not fit its
    // bytes or its layout does not describe exactly segmentCount segments.
    static std::optional<TranscriptionData> fromPacked(
        std::string bytes, uint32_t searchLength, uint32_t layoutLength, uint32_t segmentCount);

    std::vector<Transcription> segments() const;
    // The segments' texts as they were read, each after one space: what
    // searchText is the lower case of.
    std::string joinedText() const;
    size_t size() const { return segmentCount; }
    bool empty() const { return segmentCount == 0; }

    // What the filter searches.
    std::string_view searchText() const { return all().substr(0, searchLength); }

    // Bytes held on the heap, for the memory figures: the text's buffer and
    // the block that holds the string and its counts.
    size_t heapBytes() const
    {
        if (!bytes)
            return 0;
        return sizeof(std::string) + 2 * sizeof(long) + (bytes->capacity() > 15 ? bytes->capacity() + 1 : 0);
    }

private:
    void assign(const std::vector<Transcription>& segments);
    std::string_view layout() const { return all().substr(searchLength, layoutLength); }
    std::string_view caseChanges() const { return all().substr(searchLength + layoutLength); }

    std::string_view all() const { return bytes ? std::string_view(*bytes) : std::string_view(); }

    // The search text, then the layout (per segment: its start against the
    // previous end, its length of time, its text's length), then the case
    // changes; one allocation, never changed once made, so that a copy (the
    // catalogue cache's, waiting to be written) shares it.
    std::shared_ptr<const std::string> bytes;
    uint32_t searchLength = 0;
    uint32_t layoutLength = 0;
    uint32_t segmentCount = 0;
};

// A transcription file above this size is refused unread, as damaged: a
// ten-hour call's result is about 20 MB, and parsing a huge file would hold
// the scan and its memory for seconds.
inline constexpr uint64_t kMaxTranscriptionFileBytes = 64ull * 1024 * 1024;

// Reads and parses a transcription file: 0 parsed, 1 error while reading (a
// file above kMaxTranscriptionFileBytes included), 2 not JSON.
int ReadJsonFile(const std::string& path, Json::Value& root);

// The same, reading the file's bytes into buffer, whose storage a caller
// that reads many files keeps and passes again.
int ReadJsonFile(const std::string& path, Json::Value& root, std::string& buffer);
