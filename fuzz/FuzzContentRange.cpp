/*
 * Parses the input as a header value and checks the result in two stages. The first looks at the
 * result alone: ordered bounds, a length whenever the range is unsatisfied, nothing above
 * INT64_MAX. The second, for short inputs, builds the same answer through Reference and Value and
 * aborts on a difference.
 */
#include "core/models/ContentRange.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

// Any Content-Range header a download server may send: the parser is
// checked against a plain restatement of HTTP's grammar as a regular
// expression, and against the promises of its header.
namespace {

// Longer inputs stop after the first stage: std::regex may recurse with the text's length and
// exhaust the stack.
constexpr size_t kLongestCompared = 256;

std::optional<uint64_t> Value(const std::string& digits)
{
    const size_t first = digits.find_first_not_of('0');
    const std::string significant = first == std::string::npos ? "0" : digits.substr(first);
    // With leading zeros gone, nineteen digits always fit 64 bits, so stoull cannot throw;
    // 9223372036854775808 passes here and is refused below.
    if (significant.size() > 19)
        return std::nullopt;
    const unsigned long long value = std::stoull(significant);
    if (value > static_cast<unsigned long long>(INT64_MAX))
        return std::nullopt;
    return value;
}

std::optional<ContentRange> Reference(const std::string& text)
{
    static const std::regex grammar(
        "[ \t\r\n]*[bB][yY][tT][eE][sS] (?:([0-9]+)-([0-9]+)/([0-9]+|\\*)|\\*/([0-9]+))[ \t\r\n]*");
    std::smatch match;
    if (!std::regex_match(text, match, grammar))
        return std::nullopt;
    ContentRange range;
    if (match[4].matched) {
        range.length = Value(match[4]);
        return range.length ? std::optional(range) : std::nullopt;
    }
    const std::optional<uint64_t> first = Value(match[1]);
    const std::optional<uint64_t> last = Value(match[2]);
    if (!first || !last)
        return std::nullopt;
    if (match[3] != "*") {
        range.length = Value(match[3]);
        // The last byte is inclusive: 0-99/100 is accepted, 0-100/100 refused.
        if (!range.length || *last >= *range.length)
            return std::nullopt;
    }
    if (*first > *last)
        return std::nullopt;
    range.satisfied = true;
    range.first = *first;
    range.last = *last;
    return range;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<ContentRange> range = ParseContentRange(text);
    if (range) {
        if (range->satisfied && (range->first > range->last || (range->length && range->last >= *range->length)))
            std::abort();
        if (!range->satisfied && !range->length)
            std::abort();
        if (range->length && *range->length > static_cast<uint64_t>(INT64_MAX))
            std::abort();
    }
    if (size > kLongestCompared)
        return 0;
    const std::optional<ContentRange> expected = Reference(text);
    if (range.has_value() != expected.has_value())
        std::abort();
    if (range
        && (range->satisfied != expected->satisfied || range->first != expected->first || range->last != expected->last
            || range->length != expected->length))
        std::abort();
    return 0;
}
