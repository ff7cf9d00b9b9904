#include "core/models/ContentRange.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

TEST(ContentRangeTest, IsReadByHttpsGrammarOnly)
{
    struct Case {
        const char* header;
        std::optional<ContentRange> expected;
    };
    // Offsets are inclusive, so "bytes 0-0/1" is one byte and a last offset of 100 is already
    // outside a length of 100. The largest length taken is 9223372036854775807, the signed 64-bit
    // maximum; one more is refused.
    const Case cases[] = {
        { "bytes 100-199/1000", ContentRange { true, 100, 199, 1000 } },
        { "  Bytes 0-0/1\r\n", ContentRange { true, 0, 0, 1 } },
        { "bytes 5-9/*", ContentRange { true, 5, 9, std::nullopt } },
        { "bytes */1000", ContentRange { false, 0, 0, 1000 } },
        { "bytes 0-9223372036854775806/9223372036854775807",
            ContentRange { true, 0, 9223372036854775806u, 9223372036854775807u } },
        // What a lenient number reader takes, and must not.
        { "bytes 0/-9", std::nullopt },
        { "bytes 0-9/-9", std::nullopt },
        { "bytes -1-9/10", std::nullopt },
        { "bytes +0-9/10", std::nullopt },
        { "bytes 0-+9/10", std::nullopt },
        { "bytes 0-9/+10", std::nullopt },
        { "bytes 0 -9/10", std::nullopt },
        { "bytes 0-9/ 10", std::nullopt },
        { "bytes 0x0-0x9/10", std::nullopt },
        { "bytes 0-9/10abc", std::nullopt },
        { "bytes 0-9/18446744073709551616", std::nullopt },
        { "bytes 0-9/9223372036854775808", std::nullopt },
        // first <= last < length
        { "bytes 10-9/100", std::nullopt },
        { "bytes 0-100/100", std::nullopt },
        { "bytes 0-9/0", std::nullopt },
        // Missing parts, other units, other forms.
        { "bytes */*", std::nullopt },
        { "bytes 0-/10", std::nullopt },
        { "bytes -9/10", std::nullopt },
        { "bytes 0-9", std::nullopt },
        { "bytes=0-9/10", std::nullopt },
        { "items 0-9/10", std::nullopt },
        { "bytes  0-9/10", std::nullopt },
        { "", std::nullopt },
        { "bytes ", std::nullopt },
    };
    for (const Case& c : cases) {
        const std::optional<ContentRange> range = ParseContentRange(c.header);
        // ASSERT ends the test at a mismatch, because the comparisons below dereference both
        // optionals.
        ASSERT_EQ(range.has_value(), c.expected.has_value()) << c.header;
        if (!range)
            continue;
        EXPECT_EQ(range->satisfied, c.expected->satisfied) << c.header;
        EXPECT_EQ(range->first, c.expected->first) << c.header;
        EXPECT_EQ(range->last, c.expected->last) << c.header;
        EXPECT_EQ(range->length, c.expected->length) << c.header;
    }
}
