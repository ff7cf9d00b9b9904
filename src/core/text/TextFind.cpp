#include "core/text/TextFind.h"

#include "core/text/TextCase.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>

#include <algorithm>

namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";

// A stretch of the lower-case text and the stretch of the original it came
// from. Unchanged stretches map byte for byte; a changed one only as a whole.
struct Span {
    size_t source = 0;
    size_t sourceLength = 0;
    size_t lower = 0;
    size_t lowerLength = 0;
    bool changed = false;
};

struct LowerText {
    std::string text;
    std::vector<Span> spans;
};

LowerText ToLowerWithSpans(std::string_view source)
{
    LowerText result;
    icu::Edits edits;
    UErrorCode status = U_ZERO_ERROR;
    icu::StringByteSink<std::string> sink(&result.text, static_cast<int32_t>(source.size()));
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(source.data(), static_cast<int32_t>(source.size())), sink,
                              &edits, status);
    if (U_FAILURE(status)) {
        // Without a case map the text is searched as it is.
        result.text.assign(source);
        result.spans = {{0, source.size(), 0, source.size(), false}};
        return result;
    }
    icu::Edits::Iterator iterator = edits.getFineIterator();
    while (iterator.next(status)) {
        result.spans.push_back({static_cast<size_t>(iterator.sourceIndex()), static_cast<size_t>(iterator.oldLength()),
                                static_cast<size_t>(iterator.destinationIndex()),
                                static_cast<size_t>(iterator.newLength()), iterator.hasChange() != 0});
    }
    return result;
}

// The span holding the lower-case byte at.
const Span& SpanAt(const std::vector<Span>& spans, size_t at)
{
    auto found = std::upper_bound(spans.begin(), spans.end(), at,
                                  [](size_t offset, const Span& span) { return offset < span.lower; });
    return *std::prev(found);
}

TextHit SourceRange(const LowerText& lower, size_t begin, size_t length)
{
    const Span& first = SpanAt(lower.spans, begin);
    const size_t sourceBegin = first.changed ? first.source : first.source + (begin - first.lower);
    const size_t lastByte = begin + length - 1;
    const Span& last = SpanAt(lower.spans, lastByte);
    const size_t sourceEnd = last.changed ? last.source + last.sourceLength : last.source + (lastByte - last.lower) + 1;
    return {sourceBegin, sourceEnd - sourceBegin};
}

bool IsWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The offset after skipping count words backwards from at.
size_t WordsBefore(std::string_view text, size_t at, size_t count)
{
    for (size_t words = 0; words < count; ++words) {
        size_t start = at;
        while (start > 0 && IsWhiteSpace(text[start - 1]))
            --start;
        if (start == 0)
            return 0;
        while (start > 0 && !IsWhiteSpace(text[start - 1]))
            --start;
        at = start;
    }
    return at;
}

// The offset after skipping count words forwards from at.
size_t WordsAfter(std::string_view text, size_t at, size_t count)
{
    for (size_t words = 0; words < count; ++words) {
        size_t end = at;
        while (end < text.size() && IsWhiteSpace(text[end]))
            ++end;
        if (end == text.size())
            return end;
        while (end < text.size() && !IsWhiteSpace(text[end]))
            ++end;
        at = end;
    }
    return at;
}

bool OnlyWhiteSpace(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), IsWhiteSpace);
}

std::string CollapseWhiteSpace(std::string_view text)
{
    std::string collapsed;
    collapsed.reserve(text.size());
    bool space = false;
    for (const char c : text) {
        if (IsWhiteSpace(c)) {
            space = true;
            continue;
        }
        if (space && !collapsed.empty())
            collapsed += ' ';
        space = false;
        collapsed += c;
    }
    return collapsed;
}

} // namespace

std::vector<TextHit> FindTextHits(std::string_view text, std::string_view needle)
{
    std::vector<TextHit> hits;
    if (needle.empty() || text.empty())
        return hits;
    const std::string lowerNeedle = ToLowerUtf8(needle);
    const LowerText lower = ToLowerWithSpans(text);
    const std::string_view haystack = lower.text;
    for (size_t at = haystack.find(lowerNeedle); at != std::string_view::npos;
         at = haystack.find(lowerNeedle, at + lowerNeedle.size())) {
        const TextHit hit = SourceRange(lower, at, lowerNeedle.size());
        // A hit inside one changed character maps onto the same original
        // character as the hit before it: one hit in the original.
        if (!hits.empty() && hit.begin < hits.back().begin + hits.back().length)
            continue;
        hits.push_back(hit);
    }
    return hits;
}

std::string HitSnippet(std::string_view text, std::string_view needle, size_t wordsAround)
{
    const std::vector<TextHit> hits = FindTextHits(text, needle);
    if (hits.empty())
        return {};
    const TextHit& hit = hits.front();
    // The word the hit starts in and the one it ends in count as the hit.
    size_t begin = hit.begin;
    while (begin > 0 && !IsWhiteSpace(text[begin - 1]))
        --begin;
    size_t end = hit.begin + hit.length;
    while (end < text.size() && !IsWhiteSpace(text[end]))
        ++end;
    begin = WordsBefore(text, begin, wordsAround);
    end = WordsAfter(text, end, wordsAround);

    std::string snippet;
    if (!OnlyWhiteSpace(text.substr(0, begin)))
        snippet += kEllipsis;
    snippet += CollapseWhiteSpace(text.substr(begin, end - begin));
    if (!OnlyWhiteSpace(text.substr(end)))
        snippet += kEllipsis;
    return snippet;
}
