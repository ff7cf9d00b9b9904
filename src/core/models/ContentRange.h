#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A Content-Range header of a byte range answer, read by HTTP's grammar
// (RFC 9110, 14.4): "bytes FIRST-LAST/LENGTH", "bytes FIRST-LAST/*", or the
// unsatisfied form "bytes */LENGTH". Positions and lengths are digits only;
// FIRST <= LAST, and LAST < LENGTH when the length is named.
struct ContentRange {
    bool satisfied = false; // false for "bytes */LENGTH"
    uint64_t first = 0;
    uint64_t last = 0;
    std::optional<uint64_t> length; // none for "*"
};

// Nothing for a value that is not such a header, surrounding spaces aside.
std::optional<ContentRange> ParseContentRange(std::string_view value);
