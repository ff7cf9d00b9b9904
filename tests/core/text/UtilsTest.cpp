/*
 * Checks three string helpers: Base64 decoding with two alphabets, taking the user out of a SIP
 * address, and shortening UTF-8 text. Tables fix the edge cases by hand, while the decoder is also
 * run against the base64 and tr programs on random bytes. Those two programs must be installed, or
 * the comparison fails instead of being skipped.
 */
#include "core/text/Utils.h"

#include "Command.h"
#include "Files.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

struct DecodeCase {
    std::string text;
    // True for the alphabet whose last two characters are - and the comma, false for the standard
    // one with + and /.
    bool fileNameAlphabet;
    std::string bytes;
};

class DecodeBase64Test : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBase64Test, DecodesUpToTheFirstCharacterOutsideTheAlphabet)
{
    const DecodeCase& c = GetParam();
    EXPECT_EQ(DecodeBase64(c.text, c.fileNameAlphabet), c.bytes) << c.text;
}

using namespace std::string_literals;

// Whatever was decoded before the stopping character is kept. In MT*Iz, M is 12 and T is 19: the
// six bits of M and the top two of T make 49, the character 1, and the four bits left over are
// dropped. The s suffix keeps zero bytes in the expected strings, which a plain literal would end
// at the first one, and "3" stands apart so that \0 does not become the octal escape \03.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeBase64Test,
    ::testing::Values(
        DecodeCase{"", true, ""}, DecodeCase{"MTIz", true, "123"}, DecodeCase{"MTIzNDU2Nzg5", false, "123456789"},
        // A partial group of two or three characters gives one or two bytes;
        // a single leftover character gives nothing.
        DecodeCase{"MQ", true, "1"}, DecodeCase{"MTI", true, "12"}, DecodeCase{"QUJDR", true, "ABC"},
        DecodeCase{"x", true, ""},
        // Padding ends the text; nothing after it is read.
        DecodeCase{"MTI=", true, "12"}, DecodeCase{"MQ==", false, "1"}, DecodeCase{"MQ==MTIz", true, "1"},
        // Each alphabet has its own two last characters and stops at the other's.
        DecodeCase{"fn5-Pz8,", true, "~~~???"}, DecodeCase{"fn5+Pz8/", false, "~~~???"},
        DecodeCase{"fn5+Pz8,", true, "~~"}, DecodeCase{"fn5-Pz8/", false, "~~"},
        DecodeCase{"Pz8/fn5+", true, "??"}, DecodeCase{"MT*Iz", true, "1"}, DecodeCase{"MT Iz", false, "1"},
        DecodeCase{"\xC3\xA4MTIz", true, ""},
        // Zero bytes are decoded like any other byte.
        DecodeCase{"MTIAMw", true, "12\0"s "3"}, DecodeCase{"AAAA", false, "\0\0\0"s}));

// The fixed seed repeats the same sequence on each run, so a failing length can be reproduced.
TEST(DecodeBase64AgainstCoreutils, RandomBytesRoundTripThroughBothAlphabets)
{
    ASSERT_TRUE(HaveProgram("base64") && HaveProgram("tr"));
    TempDir folder;
    std::mt19937 random(20240131);
    std::uniform_int_distribution<int> byte(0, 255);
    // Lengths from 0 to 69 cover the empty input and all three remainders modulo 3, so texts with
    // no, one and two padding characters occur.
    for (size_t length = 0; length < 70; ++length) {
        std::string bytes;
        for (size_t i = 0; i < length; ++i)
            bytes.push_back(static_cast<char>(byte(random)));
        const std::string input = folder.file("input");
        WriteFile(input, bytes);
        // -w0 turns off line wrapping. By default base64 breaks its output after 76 characters,
        // which is reached at 57 bytes, and the decoder would stop at the line break.
        ASSERT_EQ(RunCommand({"base64", "-w0", input}, folder.file("standard")), 0);
        // The second "sh" becomes $0 of the script, so the input path arrives as $1.
        ASSERT_EQ(RunCommand({"sh", "-c", "base64 -w0 \"$1\" | tr '+/' '-,'", "sh", input}, folder.file("filename")), 0);
        const std::string standard = ReadFile(folder.file("standard"));
        const std::string fileName = ReadFile(folder.file("filename"));

        EXPECT_EQ(DecodeBase64(standard, false), bytes) << standard;
        EXPECT_EQ(DecodeBase64(fileName, true), bytes) << fileName;
        // When there is no padding, find gives npos and substr takes the whole text.
        const std::string unpadded = fileName.substr(0, fileName.find('='));
        EXPECT_EQ(DecodeBase64(unpadded, true), bytes) << unpadded;
        // The other alphabet stops at the first of its foreign characters.
        const size_t foreign = fileName.find_first_of("-,");
        // Random bytes need not produce either character; short inputs often have none, and then
        // there is nothing to compare.
        if (foreign != std::string::npos) {
            EXPECT_EQ(DecodeBase64(fileName, false), DecodeBase64(fileName.substr(0, foreign), false)) << fileName;
        }
    }
}

struct SipCase {
    std::string number;
    std::string user;
};

class GetSipUserTest : public ::testing::TestWithParam<SipCase> {};

TEST_P(GetSipUserTest, GivesTheTextBeforeTheAtSign)
{
    EXPECT_EQ(GetSipUser(GetParam().number), GetParam().user) << GetParam().number;
}

// A sip: at the very start is dropped once and only in lower case: sip:sip:1@x gives sip:1, while
// SIP:123@pbx keeps its prefix. The user ends at the first @, so sip:a@b@c gives a, and without
// any @ the result is empty.
INSTANTIATE_TEST_SUITE_P(Cases, GetSipUserTest,
                         ::testing::Values(SipCase{"sip:123@pbx", "123"}, SipCase{"123@pbx", "123"},
                                           SipCase{"123", ""}, SipCase{"", ""}, SipCase{"sip:@pbx", ""},
                                           SipCase{"@pbx", ""}, SipCase{"SIP:123@pbx", "SIP:123"},
                                           SipCase{"x-sip:123@pbx", "sip:123"}, SipCase{"sip:123", ""},
                                           SipCase{"sip:a@b@c", "a"}, SipCase{"a@b sip:c", ""},
                                           SipCase{"sip:sip:1@x", "sip:1"}));

// The limit of 5 counts bytes and leaves out the three dots, so a result can be 8 bytes long.
// Three two-byte letters make 6 bytes; a cut at 5 would split the third, so the text goes back to
// 4 bytes before the dots are added.
TEST(ShortenUtf8Test, CutsBeforeAMultiByteCharacter)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "short", "short" },
        { "exact", "exact" },
        { "longer text", "longe..." },
        { "abcd\xC5\x82x", "abcd..." }, // "ł" would be cut after its first byte
        { "\xC5\x82\xC5\x82\xC5\x82", "\xC5\x82\xC5\x82..." },
    };
    for (const auto& [text, shortened] : cases)
        EXPECT_EQ(ShortenUtf8(text, 5), shortened) << text;
}

} // namespace
