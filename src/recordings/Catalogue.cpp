#include "recordings/Catalogue.h"

#include "platform/FileSystem.h"
#include "recordings/TextCase.h"
#include "recordings/TextFind.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

enum Column { kDirection, kTimestamp, kNumber, kContactName, kFileName, kExtension, kTranscription, kSize };

// A substring test for one filter text against many fields. For the long
// transcripts glibc's memmem, which skips ahead by a hash of two bytes, is
// several times faster than a search for the first byte; but it sets up a
// table on every call, which costs more than the whole search in a short
// field such as a number or a name.
class Needle {
public:
    explicit Needle(std::string text)
        : text(std::move(text))
    {
    }

    bool occursIn(std::string_view field) const
    {
        if (field.size() < kShortField)
            return field.find(text) != std::string_view::npos;
        return ::memmem(field.data(), field.size(), text.data(), text.size()) != nullptr;
    }

private:
    static constexpr size_t kShortField = 256;
    std::string text;
};

struct FilterScope {
    bool meta = false;
    bool local = false;
    bool remote = false;

    explicit FilterScope(int8_t mode)
        : meta(mode >= 0 && mode <= 3)
        , local(mode == 1 || mode == 2 || mode == 4 || mode == 5)
        , remote(mode == 1 || mode == 3 || mode == 4 || mode == 6)
    {
    }

    bool empty() const { return !meta && !local && !remote; }
};

std::vector<uint32_t> AllPositions(size_t count)
{
    std::vector<uint32_t> positions(count);
    std::iota(positions.begin(), positions.end(), 0u);
    return positions;
}

int TranscriptionRank(const S_RECORD& record)
{
    if (record.hasStereoTranscription)
        return 2;
    return record.hasMonoTranscription ? 1 : 0;
}

template <class Key> bool Before(const Key& a, const Key& b, bool descending)
{
    return descending ? b < a : a < b;
}

} // namespace

std::vector<uint32_t> ApplyFilter(const std::vector<S_RECORD>& records, const std::string& text, int8_t mode)
{
    if (text.empty())
        return AllPositions(records.size());

    std::vector<uint32_t> positions;
    positions.reserve(records.size());
    const FilterScope scope(mode);
    if (scope.empty())
        return positions;

    // The timestamp is searched as typed, number and contact name in upper
    // case, the transcripts (lower-cased when loaded) in lower case.
    const Needle typed(text);
    const Needle upper(ToUpperUtf8(text));
    const Needle lower(ToLowerUtf8(text));
    for (size_t i = 0; i < records.size(); ++i) {
        const S_RECORD& record = records[i];
        const bool matches = (scope.meta
                                 && (typed.occursIn(record.timestamp) || upper.occursIn(record.numberUpper)
                                     || upper.occursIn(record.contactNameUpper)))
            || (scope.local && lower.occursIn(record.localText())) || (scope.remote && lower.occursIn(record.remoteText()));
        if (matches)
            positions.push_back(static_cast<uint32_t>(i));
    }
    return positions;
}

bool CompareRecords(const S_RECORD& a, const S_RECORD& b, int column, bool descending)
{
    // std::string compares with char_traits<char>, which orders bytes as
    // unsigned values: an ordinal comparison, no locale involved.
    switch (column) {
    case kDirection:
        return Before(a.direction, b.direction, descending);
    case kTimestamp:
        return Before(a.timestamp, b.timestamp, descending);
    case kNumber:
        return Before(a.number, b.number, descending);
    case kContactName:
        return Before(a.contactName, b.contactName, descending);
    case kFileName:
        return Before(a.fileName, b.fileName, descending);
    case kExtension:
        return Before(GetFileExtension(a.fileName), GetFileExtension(b.fileName), descending);
    case kTranscription:
        return Before(TranscriptionRank(a), TranscriptionRank(b), descending);
    case kSize:
        return Before(a.size, b.size, descending);
    default:
        return false;
    }
}

void SortRecords(std::vector<S_RECORD>& records, int column, bool descending)
{
    // Sorting positions and moving every record once afterwards is much
    // cheaper than letting the merge sort move the large records around.
    std::vector<uint32_t> order = AllPositions(records.size());
    if (column == kExtension) {
        // Found once per record rather than twice per comparison.
        std::vector<std::string_view> extensions;
        extensions.reserve(records.size());
        for (const S_RECORD& record : records)
            extensions.push_back(GetFileExtension(record.fileName));
        std::stable_sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return Before(extensions[a], extensions[b], descending); });
    } else {
        std::stable_sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return CompareRecords(records[a], records[b], column, descending); });
    }
    std::vector<S_RECORD> sorted;
    sorted.reserve(records.size());
    for (uint32_t position : order)
        sorted.push_back(std::move(records[position]));
    records = std::move(sorted);
}

std::string FilterMatchSnippet(const S_RECORD& record, const std::string& text, int8_t mode)
{
    const FilterScope scope(mode);
    if (text.empty())
        return {};
    // The filter's own test first, on the lower-case search texts.
    const Needle lower(ToLowerUtf8(text));
    if (scope.local && lower.occursIn(record.localText()))
        return HitSnippet(record.localTranscription.joinedText(), text);
    if (scope.remote && lower.occursIn(record.remoteText()))
        return HitSnippet(record.remoteTranscription.joinedText(), text);
    return {};
}
