/*
 * Checks the compact store for the segments of a transcript: it must give back times and texts
 * exactly as they went in, and offer one lower-case string of the whole call for searching. The
 * cases mix letters whose lower case has another length, broken UTF-8 and extreme times, as these
 * are where rebuilding the original from a shared text could go wrong. Further tests bound the
 * memory used and read segments from JSON.
 */
#include "core/text/TextCase.h"
#include "core/transcript/Transcription.h"

#include <gtest/gtest.h>

#include <json/value.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Spells out the rule for the search text: one space goes before each segment, also before the
// first and before empty ones.
std::string Joined(const std::vector<Transcription>& segments)
{
    std::string joined;
    for (const Transcription& segment : segments)
        joined += " " + segment.text;
    return joined;
}

void ExpectSegments(const std::vector<Transcription>& actual, const std::vector<Transcription>& expected)
{
    // A failed ASSERT leaves this helper at once, so the loop cannot index past the shorter
    // vector; the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].from, expected[i].from) << i;
        EXPECT_EQ(actual[i].to, expected[i].to) << i;
        EXPECT_EQ(actual[i].text, expected[i].text) << i;
    }
}

TEST(TranscriptionData, GivesBackTheSegmentsAndSearchesTheirLowerCase)
{
    const std::vector<std::vector<Transcription>> cases = {
        {},
        { { 0, 0, "" } },
        { { 0, 2500, " Hello There" }, { 2500, 4000, " Zażółć GĘŚLĄ" }, { 4000, 4000, "" } },
        // Times out of order, and at their extremes.
        { { 4294967295u, 0, " Back" }, { 0, 4294967295u, " Forth" }, { 7, 3, "İ" }, { 4294967295u, 4294967295u, "Σ" } },
        // A character cut between two segments, bytes that are not UTF-8.
        { { 0, 1, " PREIS 5 \xE2\x82" }, { 1, 2, "\xAC \xFF\xFE ÉCOLE\0NUL İ"s } },
    };
    for (const std::vector<Transcription>& segments : cases) {
        SCOPED_TRACE(Joined(segments));
        const TranscriptionData data(segments);
        EXPECT_EQ(data.size(), segments.size());
        EXPECT_EQ(data.empty(), segments.empty());
        ExpectSegments(data.segments(), segments);
        EXPECT_EQ(data.searchText(), ToLowerUtf8(Joined(segments)));
    }
}

TEST(TranscriptionData, CallOfManySegmentsComesBack)
{
    std::mt19937 random(3);
    const std::vector<std::string> words = { "Guten", "Tag", "hier", "ist", "Müller", "Rechnung", "Sie", "the",
        "order", "number", "is", "Straße", "OK", "I" };
    std::vector<Transcription> segments;
    size_t textBytes = 0;
    uint32_t at = 0;
    for (int i = 0; i < 200; ++i) {
        std::string text;
        // Adds words until the segment has at least 70 bytes. The longest word with its space has
        // 9, so a segment ends up with 70 to 78.
        while (text.size() < 70)
            text += " " + words[random() % words.size()];
        const uint32_t end = at + 1000 + static_cast<uint32_t>(random() % 4000);
        segments.push_back({ at, end, text });
        textBytes += text.size();
        at = end;
    }
    const TranscriptionData data(segments);
    ExpectSegments(data.segments(), segments);
    // The text is held once: with the times and the case changes it stays
    // well below two copies.
    EXPECT_LT(data.heapBytes(), textBytes * 2);
}

TEST(TranscriptionData, ReadFromJsonAsTheFileHoldsIt)
{
    Json::Value root;
    Json::Value& items = root["transcription"];
    for (int i = 0; i < 3; ++i) {
        Json::Value item;
        item["offsets"]["from"] = i * 1000;
        item["offsets"]["to"] = i * 1000 + 900;
        item["text"] = " Segment " + std::to_string(i);
        items.append(item);
    }
    // An item that is not an object is passed over without making the whole read fail.
    items.append("not a segment");
    // The old segment must be gone after a successful read, not kept in front of the new ones.
    TranscriptionData data({ { 0, 1, "Stale" } });
    ASSERT_EQ(data.fromJson(root), 0);
    ExpectSegments(data.segments(), { { 0, 900, " Segment 0" }, { 1000, 1900, " Segment 1" }, { 2000, 2900, " Segment 2" } });
    // Two spaces before each segment: one is the separator, the other belongs to the text itself.
    EXPECT_EQ(data.searchText(), "  segment 0  segment 1  segment 2");

    // A failed read also clears the data, so the three segments from before must not survive it.
    EXPECT_NE(data.fromJson(Json::Value("no object")), 0);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(data.searchText(), "");
}

} // namespace
