/*
 * Changes the case of UTF-8 text with ICU, and packs what lowering loses into a short byte string
 * from which the original can be rebuilt. Plain mapping goes through one case map per thread.
 * Lowering that keeps the case collects ICU's edits, merges neighbouring ones and writes each as a
 * gap, a kind and, where needed, lengths and original bytes. RestoreCase walks the same sequence,
 * so writer and reader must change together. When ICU fails, the text stands in for its own
 * mapping.
 */
#include "core/text/TextCase.h"

#include "core/text/PackedNumbers.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/stringpiece.h>
#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>

namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

UCaseMap* ThreadCaseMap()
{
    // Opened at the thread's first use and closed when the thread ends. A failed open leaves null
    // for the rest of the thread, and MapCase then returns its text unchanged.
    thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &status));
    }();
    return map.get();
}

using CaseFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string MapCase(std::string_view text, CaseFunction function)
{
    if (text.empty())
        return {};
    UCaseMap* map = ThreadCaseMap();
    if (!map)
        return std::string(text);
    const auto sourceLength = static_cast<int32_t>(text.size());
    // Room for mappings that grow, so that one call is usually enough: 100 bytes of text get 100 +
    // 25 + 16 = 141.
    std::string result(text.size() + text.size() / 4 + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = function(map, result.data(), static_cast<int32_t>(result.size()), text.data(), sourceLength, &status);
    // On overflow ICU returns the full length needed, so the second call gets exactly that. The
    // status must be reset first, because ICU functions do nothing when handed a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.assign(static_cast<size_t>(length), '\0');
        status = U_ZERO_ERROR;
        length = function(map, result.data(), length, text.data(), sourceLength, &status);
    }
    if (U_FAILURE(status))
        return std::string(text);
    result.resize(static_cast<size_t>(length));
    return result;
}

} // namespace

std::string ToLowerUtf8(std::string_view text)
{
    return MapCase(text, ucasemap_utf8ToLower);
}

std::string ToUpperUtf8(std::string_view text)
{
    return MapCase(text, ucasemap_utf8ToUpper);
}

namespace {

// The kinds of case change, in the low two bits of each change's first
// number: an ASCII capital, a run of them (their lower case is all the text
// needs), or any other change with the text's bytes.
enum ChangeKind : uint64_t { kOtherChange = 0, kAsciiCapital = 1, kAsciiCapitals = 2 };

bool IsAsciiCapitalOf(char original, char lower)
{
    return original >= 'A' && original <= 'Z' && lower == original - 'A' + 'a';
}

// One change, or adjacent ones of the same kind merged, on its way into
// the packed form.
class ChangeWriter {
public:
    // Keeps views of both texts and a reference to the output, so all three must outlive the
    // writer and neither text may change meanwhile.
    ChangeWriter(std::string_view text, std::string_view lower, std::string& out)
        : text(text)
        , lower(lower)
        , out(out)
    {
    }

    void add(size_t lowerFrom, size_t lowerLength, size_t textFrom, size_t textLength)
    {
        // The lengths are compared first, which keeps std::equal within the changed part of lower.
        const bool ascii = lowerLength == textLength && std::equal(text.begin() + textFrom,
            text.begin() + textFrom + textLength, lower.begin() + lowerFrom, IsAsciiCapitalOf);
        // Merges only changes that touch in both texts: the four capitals of "NASA" become one run
        // of length 4.
        if (pending && ascii == pendingAscii && lowerFrom == pendingLowerFrom + pendingLowerLength
            && textFrom == pendingTextFrom + pendingTextLength) {
            pendingLowerLength += lowerLength;
            pendingTextLength += textLength;
            return;
        }
        flush();
        pending = true;
        pendingAscii = ascii;
        pendingLowerFrom = lowerFrom;
        pendingLowerLength = lowerLength;
        pendingTextFrom = textFrom;
        pendingTextLength = textLength;
    }

    void flush()
    {
        if (!pending)
            return;
        pending = false;
        // The gap counts unchanged bytes since the previous change. "Hello World" packs into two
        // bytes: H has gap 0, giving 1, and W has gap 5, giving 5 << 2 | 1 = 21.
        const uint64_t gap = pendingLowerFrom - lowerAt;
        lowerAt = pendingLowerFrom + pendingLowerLength;
        if (pendingAscii && pendingLowerLength == 1) {
            AppendPacked(out, gap << 2 | kAsciiCapital);
        } else if (pendingAscii) {
            AppendPacked(out, gap << 2 | kAsciiCapitals);
            AppendPacked(out, pendingLowerLength);
        } else {
            AppendPacked(out, gap << 2 | kOtherChange);
            AppendPacked(out, pendingLowerLength);
            AppendPacked(out, pendingTextLength);
            out.append(text.substr(pendingTextFrom, pendingTextLength));
        }
    }

private:
    std::string_view text;
    std::string_view lower;
    std::string& out;
    // Where the last written change ends in lower; RestoreCase advances its own lowerAt in the
    // same way.
    size_t lowerAt = 0;
    bool pending = false;
    bool pendingAscii = false;
    size_t pendingLowerFrom = 0;
    size_t pendingLowerLength = 0;
    size_t pendingTextFrom = 0;
    size_t pendingTextLength = 0;
};

} // namespace

void ToLowerUtf8KeepingCase(std::string_view text, std::string& lower, std::string& caseChanges)
{
    lower.clear();
    caseChanges.clear();
    if (text.empty())
        return;
    lower.reserve(text.size());
    icu::StringByteSink<std::string> sink(&lower);
    icu::Edits edits;
    UErrorCode status = U_ZERO_ERROR;
    // The root locale, as ToLowerUtf8's case map has it.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, &edits,
        status);
    if (U_FAILURE(status)) {
        lower.assign(text);
        return;
    }

    // Made only now that lower is complete, since appending to it could move the bytes the writer
    // views.
    ChangeWriter writer(text, lower, caseChanges);
    for (icu::Edits::Iterator change = edits.getFineChangesIterator(); change.next(status);)
        writer.add(static_cast<size_t>(change.destinationIndex()), static_cast<size_t>(change.newLength()),
            static_cast<size_t>(change.sourceIndex()), static_cast<size_t>(change.oldLength()));
    // The last change is still pending, as add writes a change only when the next one cannot join
    // it.
    writer.flush();
    // next also returns false on an error. A partial list would not restore the text, so the text
    // itself is kept with no changes.
    if (U_FAILURE(status)) {
        caseChanges.clear();
        lower.assign(text);
    }
}

std::string RestoreCase(std::string_view lower, std::string_view caseChanges)
{
    std::string text;
    text.reserve(lower.size());
    size_t lowerAt = 0;
    size_t at = 0;
    uint64_t header = 0;
    // The form is made by ToLowerUtf8KeepingCase; the checks only keep a
    // damaged one from reading past its ends.
    while (ReadPacked(caseChanges, at, header)) {
        const uint64_t gap = header >> 2;
        const uint64_t kind = header & 3;
        // lowerAt never passes the end of lower, so the subtraction cannot wrap, whereas adding a
        // huge gap to lowerAt could.
        if (gap > lower.size() - lowerAt)
            break;
        text.append(lower.substr(lowerAt, gap));
        lowerAt += gap;
        uint64_t lowerLength = 1;
        if (kind != kAsciiCapital && !ReadPacked(caseChanges, at, lowerLength))
            break;
        lowerLength = std::min<uint64_t>(lowerLength, lower.size() - lowerAt);
        if (kind == kOtherChange) {
            uint64_t textLength = 0;
            if (!ReadPacked(caseChanges, at, textLength) || textLength > caseChanges.size() - at)
                break;
            text.append(caseChanges.substr(at, textLength));
            at += textLength;
        } else {
            for (const char c : lower.substr(lowerAt, lowerLength))
                text += static_cast<char>(c - 'a' + 'A');
        }
        lowerAt += lowerLength;
    }
    // The unchanged tail, or all of lower when there are no changes.
    text.append(lower.substr(lowerAt));
    return text;
}
