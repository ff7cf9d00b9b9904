/*
 * Runs FindWebAddresses over a table of short texts and over a few very long ones and compares
 * what it finds with what is expected. An address comes back as a position and a length in the
 * searched text plus a url: Shown cuts the first out of the text, Opened collects the second, so
 * the visible piece and its target are checked separately. The table feeds a parameterised suite
 * in which a case is one test, while the long texts are built at run time in a plain test.
 */
#include "core/transcript/WebAddresses.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> shown; // the text of each address found
    std::vector<std::string> opened; // what each one opens
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// Needs the very text that was searched, since begin and length count its bytes, not its letters.
// A begin past the end would make substr throw and so fail the test.
std::vector<std::string> Shown(const std::string& text, const std::vector<WebAddress>& found)
{
    std::vector<std::string> shown;
    for (const WebAddress& address : found)
        shown.push_back(text.substr(address.begin, address.length));
    return shown;
}

std::vector<std::string> Opened(const std::vector<WebAddress>& found)
{
    std::vector<std::string> opened;
    for (const WebAddress& address : found)
        opened.push_back(address.url);
    return opened;
}

class WebAddressesTest : public ::testing::TestWithParam<Case> { };

TEST_P(WebAddressesTest, FindsExactlyTheWebAddresses)
{
    const Case& c = GetParam();
    const std::vector<WebAddress> found = FindWebAddresses(c.text);
    // Whole lists are compared, so an extra, missing or reordered address fails just as a wrong
    // boundary does.
    EXPECT_EQ(Shown(c.text, found), c.shown);
    EXPECT_EQ(Opened(found), c.opened);
}

// The lambda at the end makes the case name the last part of the test name, so names must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Texts, WebAddressesTest,
    ::testing::Values(Case { "Empty", "", {}, {} }, Case { "NoAddress", " Hello, how are you?", {}, {} },
        Case { "Http", "see http://example.com today", { "http://example.com" }, { "http://example.com" } },
        Case { "HttpsWithQueryAndFragment", "https://example.com/a/b?c=1&d=%20#top",
            { "https://example.com/a/b?c=1&d=%20#top" }, { "https://example.com/a/b?c=1&d=%20#top" } },
        Case { "WwwGetsHttp", "go to www.example.org.", { "www.example.org" }, { "http://www.example.org" } },
        Case { "AnyCase", "WWW.Example.ORG and HTTPS://X.Y", { "WWW.Example.ORG", "HTTPS://X.Y" },
            { "http://WWW.Example.ORG", "HTTPS://X.Y" } },
        Case { "BracketsAndPunctuation", "(see www.a.com), or http://b.com/x_(y).",
            { "www.a.com", "http://b.com/x_(y)" }, { "http://www.a.com", "http://b.com/x_(y)" } },
        Case { "Quoted", "\"http://a.com/q?x=1\"!", { "http://a.com/q?x=1" }, { "http://a.com/q?x=1" } },
        Case { "Two", "two: http://a.com, http://b.com", { "http://a.com", "http://b.com" },
            { "http://a.com", "http://b.com" } },
        // Non-ASCII text right before or after an address is kept out of it.
        Case { "NonAsciiAround", "\xC3\xA9www.a.fr\xE2\x80\x94ok \xC2\xABhttp://x.pl\xC2\xBB",
            { "www.a.fr", "http://x.pl" }, { "http://www.a.fr", "http://x.pl" } },
        // Only web addresses: other schemes and addresses inside them are not found.
        Case { "FileUrl", "file:///etc/passwd", {}, {} },
        Case { "AddressesInsideFileUrls", "file://www.example.com/x and file:///home/http://a.com", {}, {} },
        Case { "OtherSchemes", "mailto:someone@example.com ftp://example.com javascript:alert(1)", {}, {} },
        Case { "SharesAndPaths", "smb://server/share \\\\server\\share C:\\Windows\\system32", {}, {} },
        Case { "InsideWords", "xhttp://a.com awww.b.com a.www.c.com", {}, {} },
        Case { "ClosingBracketsBalanced", "(http://a.com/(x))) [www.b.com/[y]]] http://c.com/x)(",
            { "http://a.com/(x)", "www.b.com/[y]", "http://c.com/x" },
            { "http://a.com/(x)", "http://www.b.com/[y]", "http://c.com/x" } },
        // A prefix alone is no address.
        Case { "PrefixAlone", "http:// https://. www. www.-", {}, {} }),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Long runs of punctuation after an address: trimmed as a short run is
// (the benchmark times them).
TEST(WebAddressesLongText, TrailingBracketsAreTrimmedLikeShortOnes)
{
    const std::string closing(200000, ')');
    struct LongCase {
        std::string text;
        std::string shown;
    };
    // A closing bracket stays only while an opening one inside the address matches it: one '('
    // keeps one ')', and 100000 of them keep 100000 of the 200000 that follow.
    const std::vector<LongCase> cases = {
        { "http://a" + closing, "http://a" },
        { "http://a(" + closing, "http://a()" },
        { "http://a" + std::string(100000, '(') + closing, "http://a" + std::string(100000, '(') + std::string(100000, ')') },
        { "www.a" + std::string(200000, '.'), "www.a" },
        { "http://a" + std::string(200000, ']') + " www.b", "http://a" },
    };
    for (const LongCase& c : cases) {
        const std::vector<WebAddress> found = FindWebAddresses(c.text);
        // The first entry is indexed below, so an empty result has to end the test here. Messages
        // print 20 characters because the expected text can be 200008 long.
        ASSERT_FALSE(found.empty()) << c.shown.substr(0, 20);
        EXPECT_EQ(found[0].begin, 0u);
        EXPECT_EQ(c.text.substr(found[0].begin, found[0].length), c.shown) << c.shown.substr(0, 20);
    }
    // Trimming the brackets must not end the search: the address behind them is the second one
    // found.
    EXPECT_EQ(FindWebAddresses("http://a" + std::string(200000, ']') + " www.b").size(), 2u);
}

} // namespace
