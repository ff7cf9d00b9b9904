#include "core/text/TextCase.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

void ExpectKeptCase(const std::string& text)
{
    std::string lower = "left over";
    std::string changes = "left over";
    ToLowerUtf8KeepingCase(text, lower, changes);
    EXPECT_EQ(lower, ToLowerUtf8(text));
    EXPECT_EQ(RestoreCase(lower, changes), text);
}

TEST(TextCase, LowerCaseKeepingTheChangesGivesTheTextBack)
{
    const std::vector<std::string> texts = {
        "",
        "already lower case",
        " Hello There, I am Anna. OK?",
        "ALL CAPITALS FOR A WHILE",
        "Straße Müller ÄRGER",
        // Lower case that takes more bytes (İ) and fewer (the Kelvin sign).
        "İstanbul \xE2\x84\xAA and \xE2\x84\xAB",
        // The final sigma depends on what follows.
        "ΟΔΟΣ ΣΟΦΙΑΣ ΣΑΣ.",
        // Bytes that are not UTF-8, cut characters and a zero byte.
        " PREIS 5 \xE2\x82 \xAC \xFF\xFE ÉCOLE\0NUL"s,
        "\xC3",
        "A\xCC\x81 combining, \xF0\x9F\x98\x80 Emoji",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        ExpectKeptCase(text);
    }
    std::string lower;
    std::string changes;
    ToLowerUtf8KeepingCase("Hello World", lower, changes);
    // Two capitals: a handful of bytes, not a second copy of the text.
    EXPECT_LE(changes.size(), 8u);
}

TEST(TextCase, RandomTextsComeBack)
{
    std::mt19937 random(7);
    const std::vector<std::string> pieces = { "a", "B", "ß", "İ", "Σ", "σ", " ", ".", "\xE2\x84\xAA", "\xFF", "\xC3",
        "Ü", "ü", "\0"s, "ǅ", "ﬀ", "ΐ" };
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    for (int round = 0; round < 500; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i)
            text += pieces[pick(random)];
        ExpectKeptCase(text);
    }
}

} // namespace
