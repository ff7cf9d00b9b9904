/*
 * Reads the value of a Content-Range header strictly: whatever does not fit the grammar gives
 * nothing instead of a guess. The value is trimmed, its unit checked, and the rest split at the
 * first slash into span and length. The length is read before the span, because the unsatisfied
 * form and the bound on the last position both depend on it.
 */
#include "core/models/ContentRange.h"

#include <limits>

namespace {

std::string_view Trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The unit matches in either ASCII case, so "Bytes 0-9/10" is accepted too; exactly one space
// belongs to it, and a second one makes Number refuse the first position.
bool StartsWithBytesUnit(std::string_view text)
{
    constexpr std::string_view kUnit = "bytes ";
    if (text.size() < kUnit.size())
        return false;
    for (size_t i = 0; i < kUnit.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kUnit[i])
            return false;
    }
    return true;
}

// 1*DIGIT, no sign, no space; refused when it does not fit a signed 64-bit
// offset, which is what a file position can be.
std::optional<uint64_t> Number(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    constexpr uint64_t kMost = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so the next step cannot pass kMost: after 922337203685477580
        // a digit 7 still fits and an 8 is refused.
        if (value > (kMost - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<ContentRange> ParseContentRange(std::string_view value)
{
    const std::string_view text = Trimmed(value);
    if (!StartsWithBytesUnit(text))
        return std::nullopt;
    const std::string_view rest = text.substr(6);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::string_view span = rest.substr(0, slash);
    const std::string_view lengthText = rest.substr(slash + 1);

    ContentRange range;
    if (lengthText != "*") {
        range.length = Number(lengthText);
        if (!range.length)
            return std::nullopt;
    }
    if (span == "*") {
        // The unsatisfied form always names the length.
        if (!range.length)
            return std::nullopt;
        return range;
    }
    const size_t dash = span.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const std::optional<uint64_t> first = Number(span.substr(0, dash));
    const std::optional<uint64_t> last = Number(span.substr(dash + 1));
    // Positions are inclusive, so LAST equal to the length is already outside: "bytes 0-9/10"
    // passes, "bytes 0-10/10" does not.
    if (!first || !last || *first > *last || (range.length && *last >= *range.length))
        return std::nullopt;
    range.satisfied = true;
    range.first = *first;
    range.last = *last;
    return range;
}
