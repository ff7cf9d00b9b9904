#include "core/catalogue/Catalogue.h"

#include "core/platform/FileSystem.h"
#include "core/platform/Processors.h"
#include "core/text/TextCase.h"
#include "core/text/TextFind.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <numeric>

namespace {

enum Column { kDirection, kTimestamp, kNumber, kContactName, kFileName, kExtension, kTranscription, kSize, kTags,
    kFolder, kDuration };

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

// None, one side of a pair, mono, stereo.
int TranscriptionRank(const S_RECORD& record)
{
    if (record.hasStereoTranscription)
        return 3;
    if (record.hasMonoTranscription)
        return 2;
    return record.transcribedSide != 0 ? 1 : 0;
}

template <class Key> bool Before(const Key& a, const Key& b, bool descending)
{
    return descending ? b < a : a < b;
}

// One filter against records: the timestamp as typed, number, contact
// name, note and tags in upper case, the transcripts (lower-cased when
// loaded) in lower case; and the tags a record must have.
class RecordMatcher {
public:
    RecordMatcher(const FilterQuery& query, const FilterScope& scope)
        : scope(scope)
        , searchesText(!query.text.empty())
        , typed(query.text)
        , upper(ToUpperUtf8(query.text))
        , lower(ToLowerUtf8(query.text))
    {
        for (const std::string& tag : query.tags)
            tags.emplace_back("\n" + ToUpperUtf8(tag) + "\n");
    }

    bool matches(const S_RECORD& record) const
    {
        for (const Needle& tag : tags)
            if (!tag.occursIn(record.tagsUpper))
                return false;
        return !searchesText || matchesText(record);
    }

    // The positions of the matching records in [begin, end).
    std::vector<uint32_t> positionsIn(const std::vector<S_RECORD>& records, size_t begin, size_t end) const
    {
        std::vector<uint32_t> positions;
        positions.reserve(end - begin);
        for (size_t i = begin; i < end; ++i) {
            if (matches(records[i]))
                positions.push_back(static_cast<uint32_t>(i));
        }
        return positions;
    }

private:
    bool matchesText(const S_RECORD& record) const
    {
        return (scope.meta
                   && (typed.occursIn(record.timestamp) || upper.occursIn(record.numberUpper)
                       || upper.occursIn(record.contactNameUpper) || upper.occursIn(record.notesUpper)
                       || upper.occursIn(record.folderUpper) || (record.timeFromFile && typed.occursIn(record.localTime))))
            || (scope.local && lower.occursIn(record.localText()))
            || (scope.remote && lower.occursIn(record.remoteText()));
    }

    FilterScope scope;
    bool searchesText;
    Needle typed, upper, lower;
    std::vector<Needle> tags;
};

bool StartsWithTagPrefix(std::string_view word)
{
    constexpr std::string_view kPrefix = "tag:";
    if (word.size() < kPrefix.size())
        return false;
    for (size_t i = 0; i < kPrefix.size(); ++i)
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(word[i]))) != kPrefix[i])
            return false;
    return true;
}

// A filter over a large catalogue runs on several threads: the search is
// bound by memory reads, which one core cannot keep busy. Below a few
// thousand records a thread costs more than it saves.
constexpr size_t kRecordsPerFilterThread = 4096;
constexpr size_t kMaxFilterThreads = 8;

size_t FilterThreadCount(size_t recordCount)
{
    const size_t wanted = std::min(recordCount / kRecordsPerFilterThread, kMaxFilterThreads);
    if (wanted <= 1)
        return 1;
    // Read once: the filter runs at every key typed into the filter box.
    static const unsigned processors = AvailableProcessorCount();
    return std::min<size_t>(wanted, processors);
}

} // namespace

std::vector<uint32_t> ApplyFilter(const std::vector<S_RECORD>& records, const std::string& text, int8_t mode)
{
    if (text.empty())
        return AllPositions(records.size());
    const FilterQuery query = ParseFilterQuery(text);
    if (query.text.empty() && query.tags.empty())
        return AllPositions(records.size());
    const FilterScope scope(mode);
    if (scope.empty() && !query.text.empty())
        return {};

    const RecordMatcher matcher(query, scope);
    const size_t threadCount = FilterThreadCount(records.size());
    if (threadCount <= 1)
        return matcher.positionsIn(records, 0, records.size());

    // Each thread takes one run of records; their positions, laid end to
    // end, are in catalogue order.
    std::vector<std::vector<uint32_t>> parts(threadCount);
    const auto runStart = [&](size_t part) { return records.size() * part / threadCount; };
    RunOnThreads(threadCount,
        [&](size_t part) { parts[part] = matcher.positionsIn(records, runStart(part), runStart(part + 1)); });
    std::vector<uint32_t> positions;
    size_t total = 0;
    for (const auto& part : parts)
        total += part.size();
    positions.reserve(total);
    for (const auto& part : parts)
        positions.insert(positions.end(), part.begin(), part.end());
    return positions;
}

FilterQuery ParseFilterQuery(const std::string& text)
{
    FilterQuery query;
    std::string rest;
    bool removed = false;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos)
            break;
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view word = std::string_view(text).substr(start, end - start);
        if (StartsWithTagPrefix(word)) {
            if (word.size() > 4)
                query.tags.emplace_back(word.substr(4));
            removed = true;
            // The spaces after the word go with it.
            rest.append(text, at, start - at);
            at = std::min(text.find_first_not_of(' ', end), text.size());
            continue;
        }
        rest.append(text, at, end - at);
        at = end;
    }
    if (!removed) {
        query.text = text;
        return query;
    }
    const size_t first = rest.find_first_not_of(' ');
    const size_t last = rest.find_last_not_of(' ');
    query.text = first == std::string::npos ? std::string() : rest.substr(first, last - first + 1);
    return query;
}

bool CompareRecords(const S_RECORD& a, const S_RECORD& b, int column, bool descending)
{
    // std::string compares with char_traits<char>, which orders bytes as
    // unsigned values: an ordinal comparison, no locale involved.
    switch (column) {
    case kDirection:
        return Before(a.direction, b.direction, descending);
    case kTimestamp:
        return Before(SortTime(a), SortTime(b), descending);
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
    case kTags:
        return Before(a.tags, b.tags, descending);
    case kFolder:
        return Before(a.folder, b.folder, descending);
    case kDuration:
        return Before(a.durationMs, b.durationMs, descending);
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

CataloguePositions MergeRecords(std::vector<S_RECORD>& records, std::vector<S_RECORD> added, int column, bool descending)
{
    CataloguePositions positions;
    positions.moved.resize(records.size());
    positions.added.resize(added.size());
    // The new records in sort order, each knowing where it was given.
    std::vector<uint32_t> order = AllPositions(added.size());
    if (column >= 0)
        std::stable_sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return CompareRecords(added[a], added[b], column, descending); });
    std::vector<S_RECORD> merged;
    merged.reserve(records.size() + added.size());
    size_t old = 0;
    for (const uint32_t next : order) {
        while (old < records.size() && (column < 0 || !CompareRecords(added[next], records[old], column, descending))) {
            positions.moved[old] = static_cast<uint32_t>(merged.size());
            merged.push_back(std::move(records[old++]));
        }
        positions.added[next] = static_cast<uint32_t>(merged.size());
        merged.push_back(std::move(added[next]));
    }
    for (; old < records.size(); ++old) {
        positions.moved[old] = static_cast<uint32_t>(merged.size());
        merged.push_back(std::move(records[old]));
    }
    records = std::move(merged);
    return positions;
}

CataloguePositions EraseRecords(std::vector<S_RECORD>& records, const std::vector<bool>& erase)
{
    CataloguePositions positions;
    positions.moved.assign(records.size(), CataloguePositions::kGone);
    size_t kept = 0;
    for (size_t position = 0; position < records.size(); ++position) {
        if (position < erase.size() && erase[position])
            continue;
        positions.moved[position] = static_cast<uint32_t>(kept);
        if (kept != position)
            records[kept] = std::move(records[position]);
        ++kept;
    }
    records.erase(records.begin() + static_cast<ptrdiff_t>(kept), records.end());
    return positions;
}

std::string FilterMatchSnippet(const S_RECORD& record, const std::string& text, int8_t mode)
{
    const FilterScope scope(mode);
    const std::string searched = ParseFilterQuery(text).text;
    if (searched.empty())
        return {};
    // The filter's own test first, on the lower-case search texts.
    const Needle lower(ToLowerUtf8(searched));
    if (scope.local && lower.occursIn(record.localText()))
        return HitSnippet(record.localTranscription.joinedText(), searched);
    if (scope.remote && lower.occursIn(record.remoteText()))
        return HitSnippet(record.remoteTranscription.joinedText(), searched);
    return {};
}
