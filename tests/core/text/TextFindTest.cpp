/*
 * Checks the search for a needle in transcript text at three levels: the byte ranges of its hits,
 * the snippet of words around the first hit, and the snippet taken from a whole record under a
 * filter mode. The first two levels run from tables of cases, where a hit is written as begin and
 * length in bytes of the original text, not of its lower-case form. The record tests send their
 * transcripts through the JSON reader and update the search forms before they ask for a snippet.
 */
#include "core/catalogue/Catalogue.h"
#include "core/catalogue/Record.h"
#include "core/text/TextCase.h"
#include "core/text/TextFind.h"

#include <json/value.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct HitCase {
    const char* title;
    std::string text;
    std::string needle;
    std::vector<TextHit> hits;
};

// GoogleTest finds this operator through the namespace of HitCase and prints the title for a
// parameter. Without it, a failure would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const HitCase& c)
{
    return out << c.title;
}

class FindTextHitsTest : public ::testing::TestWithParam<HitCase> {};

TEST_P(FindTextHitsTest, HitsInTheOriginalBytes)
{
    EXPECT_EQ(FindTextHits(GetParam().text, GetParam().needle), GetParam().hits);
}

// Positions count bytes: the four-letter word in the non-ASCII case has three letters of two bytes
// each, so its hits are 7 long, at 3 and 13. Hits do not overlap: aaaa holds aa at 0 and 2, not at
// 1. Literals are split after \xFF, and D and d are written \x44 and \x64, because a hex escape
// swallows every hex digit that follows it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindTextHitsTest,
    ::testing::Values(
        HitCase{"plain", " the invoice is late", "invoice", {{5, 7}}},
        HitCase{"in any case", " Invoice, INVOICE and invoice", "iNvOiCe", {{1, 7}, {10, 7}, {22, 7}}},
        HitCase{"every hit, from the end of the last", "aaaa", "aa", {{0, 2}, {2, 2}}},
        HitCase{"non-ASCII letters in another case", " W \xC5\x81\xC3\x93\x44\xC5\xB9 i \xC5\x82\xC3\xB3\x64\xC5\xBA",
                "\xC5\x82\xC3\xB3\x64\xC5\xBA", {{3, 7}, {13, 7}}},
        HitCase{"Greek capitals against a final sigma", " \xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91\xCE\xA3 x",
                "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1\xCF\x82", {{1, 12}}},
        // The capital I with a dot lower-cases to two characters (i and a
        // combining dot): a hit on the i covers the whole original letter.
        HitCase{"a letter that grows when lower-cased", "\xC4\xB0stanbul Istanbul", "i", {{0, 2}, {10, 1}}},
        HitCase{"a hit that ends in a grown letter", "x\xC4\xB0y", "xi", {{0, 3}}},
        HitCase{"bytes that are not UTF-8 stay as they are", "a\xFF" "bc \xFF" "BC", "\xFF" "b", {{1, 2}, {5, 2}}},
        HitCase{"not there", "hello", "bye", {}},
        HitCase{"empty needle", "hello", "", {}},
        HitCase{"empty text", "", "a", {}}));

TEST(FindTextHitsTest, AgreesWithTheFiltersLowerCase)
{
    // Whatever the hits, the lower case of each is the lower-case needle.
    const std::string text = " Stra\xC3\x9F" "e STRASSE stra\xC3\x9F" "e \xC3\x84rger \xC3\xA4RGER";
    // The text also holds STRASSE, whose lower case is strasse; a hit on it for the needle with
    // the sharp s would fail the comparison below.
    for (const std::string needle : {"stra\xC3\x9F" "e", "\xC3\xA4rger", "E"}) {
        const std::string lowerNeedle = ToLowerUtf8(needle);
        const std::vector<TextHit> hits = FindTextHits(text, needle);
        // Without this check a search that finds nothing would pass, as the loop below would have
        // no hit to compare.
        ASSERT_FALSE(hits.empty()) << needle;
        for (const TextHit& hit : hits)
            EXPECT_EQ(ToLowerUtf8(text.substr(hit.begin, hit.length)), lowerNeedle) << needle;
    }
}

struct SnippetCase {
    const char* title;
    std::string text;
    std::string needle;
    // Words kept on each side of the word that holds the hit; 0 keeps that word alone.
    size_t words;
    std::string snippet;
};

std::ostream& operator<<(std::ostream& out, const SnippetCase& c)
{
    return out << c.title;
}

class HitSnippetTest : public ::testing::TestWithParam<SnippetCase> {};

TEST_P(HitSnippetTest, WordsAroundTheFirstHit)
{
    EXPECT_EQ(HitSnippet(GetParam().text, GetParam().needle, GetParam().words), GetParam().snippet);
}

// The leading space and the run of three spaces are deliberate parts of the input: snippets drop
// the first and turn the second into a single space.
const std::string kInvoice = " Well, the invoice is overdue since   March, so we must talk.";

// \xE2\x80\xA6 is the ellipsis, expected only on a side where words were left out. With two words
// around OVERDUE it stands at both ends; with "well" there is nothing before the hit, so only the
// end has one. A needle that is not found gives an empty snippet.
INSTANTIATE_TEST_SUITE_P(
    Cases, HitSnippetTest,
    ::testing::Values(
        SnippetCase{"in the middle", kInvoice, "OVERDUE", 2, "\xE2\x80\xA6invoice is overdue since March,\xE2\x80\xA6"},
        SnippetCase{"a hit inside a word takes the word", kInvoice, "verdu", 1, "\xE2\x80\xA6is overdue since\xE2\x80\xA6"},
        SnippetCase{"at the start", kInvoice, "well", 2, "Well, the invoice\xE2\x80\xA6"},
        SnippetCase{"at the end", kInvoice, "talk", 3, "\xE2\x80\xA6so we must talk."},
        SnippetCase{"the whole text", " short one ", "one", 4, "short one"},
        SnippetCase{"only the first hit", " a b c a d e", "a", 1, "a b\xE2\x80\xA6"},
        SnippetCase{"non-ASCII in another case", " Mam \xC5\x81\xC3\x93\x44\xC5\xB9 dzi\xC5\x9B", "\xC5\x82\xC3\xB3\x64\xC5\xBA",
                    0, "\xE2\x80\xA6\xC5\x81\xC3\x93\x44\xC5\xB9\xE2\x80\xA6"},
        SnippetCase{"not there", kInvoice, "refund", 4, ""}));

// Builds one channel the way a file would deliver it: text number i, counted from 0, runs from i *
// 1000 to (i + 1) * 1000, because the counter moves on while "to" is written.
TranscriptionData Channel(const std::vector<std::string>& texts)
{
    Json::Value root;
    Json::Value& items = root["transcription"] = Json::Value(Json::arrayValue);
    uint32_t at = 0;
    for (const std::string& text : texts) {
        Json::Value item;
        item["offsets"]["from"] = at;
        item["offsets"]["to"] = at += 1000;
        item["text"] = text;
        items.append(item);
    }
    TranscriptionData data;
    // EXPECT and not ASSERT, since a failing ASSERT returns without a value, which a function with
    // a result cannot do.
    EXPECT_EQ(data.fromJson(root), 0);
    return data;
}

// Puts "invoice" only in the local channel and "overdue" only in the remote one, so a snippet
// shows which side was searched. The contact name also holds "Overdue", to tell a match in the
// meta data from one in a transcript.
S_RECORD StereoRecord()
{
    S_RECORD record;
    record.number = "555";
    record.contactName = "Overdue Ltd";
    record.localTranscription = Channel({" Hello.", " About the invoice"});
    record.remoteTranscription = Channel({" It is overdue", " since March."});
    record.hasStereoTranscription = true;
    UpdateSearchForms(record);
    return record;
}

// The word from the remote side is found in modes 1 and 6 but not in 5 or 0, the word from the
// local side in 2 and 4 but not in 3. Both channels are short enough to come back whole, without
// an ellipsis.
TEST(FilterMatchSnippetTest, FollowsTheModesSides)
{
    const S_RECORD record = StereoRecord();
    // The words run on across segments, as the filter searches them.
    EXPECT_EQ(FilterMatchSnippet(record, "overdue", 1), "It is overdue since March.");
    EXPECT_EQ(FilterMatchSnippet(record, "overdue", 6), "It is overdue since March.");
    EXPECT_EQ(FilterMatchSnippet(record, "overdue", 5), "");
    EXPECT_EQ(FilterMatchSnippet(record, "INVOICE", 2), "Hello. About the invoice");
    EXPECT_EQ(FilterMatchSnippet(record, "INVOICE", 3), "");
    // A match in the meta data alone is not a transcript match.
    EXPECT_EQ(FilterMatchSnippet(record, "555", 1), "");
    EXPECT_EQ(FilterMatchSnippet(record, "overdue", 0), "");
    EXPECT_EQ(FilterMatchSnippet(record, "", 1), "");
    EXPECT_EQ(FilterMatchSnippet(record, "invoice", 4), "Hello. About the invoice");
}

} // namespace
