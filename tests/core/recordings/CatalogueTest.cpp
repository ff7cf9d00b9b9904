#include "recordings/Catalogue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

enum Transcribed { None, Mono, Stereo };

S_RECORD MakeRecord(const std::string& timestamp, const std::string& number, const std::string& contactName,
    Transcribed transcribed = None, const std::string& localText = "", const std::string& remoteText = "")
{
    S_RECORD record;
    record.fileName = "/calls/recordings/" + number + ".wav";
    record.timestamp = timestamp;
    record.number = number;
    record.contactName = contactName;
    record.hasMonoTranscription = transcribed == Mono;
    record.hasStereoTranscription = transcribed == Stereo;
    record.localText = localText;
    record.remoteText = remoteText;
    UpdateSearchForms(record);
    return record;
}

// Mono, stereo and untranscribed recordings; the texts are lower-cased as
// when they are loaded.
std::vector<S_RECORD> SmallCatalogue()
{
    return {
        MakeRecord("2024-01-05 10:00:00", "+48123", "ABC Ltd", Stereo, " hello there", " good morning"),
        MakeRecord("2024-02-10 11:00:00", "sip:200@pbx", "ŁÓDŹ Office", Mono, " hello from mono"),
        MakeRecord("2024-01-20 12:00:00", "555", ""),
        MakeRecord("", "777", "Zed", Stereo, " bye", " hello again"),
        MakeRecord("2023-12-31 23:59:59", "900 ", "Anna", Mono, " see you in 2024-01"),
    };
}

using Positions = std::vector<uint32_t>;

} // namespace

TEST(ApplyFilter, EmptyTextListsEveryRecordInEveryMode)
{
    const std::vector<S_RECORD> records = SmallCatalogue();
    for (const int8_t mode : { -1, 0, 1, 2, 3, 4, 5, 6, 7, 100 })
        EXPECT_EQ(ApplyFilter(records, "", mode), (Positions { 0, 1, 2, 3, 4 })) << int { mode };
    EXPECT_TRUE(ApplyFilter({}, "", 1).empty());
    EXPECT_TRUE(ApplyFilter({}, "x", 1).empty());
}

TEST(ApplyFilter, EachModeSearchesItsFields)
{
    struct Case {
        const char* text;
        int8_t mode;
        Positions expected;
    };
    const std::vector<Case> cases = {
        // Meta data: timestamp as typed, number and contact name in upper case.
        { "2024-01", 0, { 0, 2 } },
        { "2024-01", 1, { 0, 2, 4 } },
        { "2024-01", 4, { 4 } },
        { "abc", 0, { 0 } },
        { "ABC lt", 0, { 0 } },
        { "łódź", 0, { 1 } },
        { "Łódź", 3, { 1 } },
        { "sip:200", 0, { 1 } },
        { "PBX", 2, { 1 } },
        { "pbx", 4, {} },
        { "ltd", 5, {} },
        // Transcripts: local is MONO or L, second party is R.
        { "hello", 1, { 0, 1, 3 } },
        { "hello", 2, { 0, 1 } },
        { "hello", 3, { 3 } },
        { "hello", 4, { 0, 1, 3 } },
        { "Hello", 5, { 0, 1 } },
        { "HELLO", 6, { 3 } },
        { "good morning", 1, { 0 } },
        { "good morning", 5, {} },
        // A mono transcription is never second-party text.
        { "mono", 6, {} },
        { "mono", 3, {} },
        { "mono", 5, { 1 } },
        // The text is taken exactly, spaces included.
        { "900 ", 0, { 4 } },
        { "777 ", 0, {} },
        { "hello ", 4, { 0, 1, 3 } },
        { "there ", 4, {} },
        { " hello", 5, { 0, 1 } },
        // Unknown modes search nothing.
        { "hello", -1, {} },
        { "hello", 7, {} },
        { "2024", 100, {} },
    };
    const std::vector<S_RECORD> records = SmallCatalogue();
    for (const Case& c : cases)
        EXPECT_EQ(ApplyFilter(records, c.text, c.mode), c.expected) << '"' << c.text << "\" mode " << int { c.mode };
}

TEST(CompareRecords, KeysOfEveryColumn)
{
    struct Case {
        int column;
        std::function<void(S_RECORD&, S_RECORD&)> make; // a sorts before b ascending
    };
    const std::vector<Case> cases = {
        { 0, [](S_RECORD& a, S_RECORD& b) { a.direction = 1, b.direction = 2; } },
        { 1, [](S_RECORD& a, S_RECORD& b) { a.timestamp = "", b.timestamp = "2024-01-01 00:00:00"; } },
        { 1, [](S_RECORD& a, S_RECORD& b) { a.timestamp = "2023-12-31 23:59:59", b.timestamp = "2024-01-01"; } },
        { 2, [](S_RECORD& a, S_RECORD& b) { a.number = "12", b.number = "123"; } },
        { 2, [](S_RECORD& a, S_RECORD& b) { a.number = "SIP:1", b.number = "sip:1"; } },
        // Bytes compare as unsigned values: UTF-8 letters after ASCII.
        { 3, [](S_RECORD& a, S_RECORD& b) { a.contactName = "Zed", b.contactName = "Łukasz"; } },
        { 3, [](S_RECORD& a, S_RECORD& b) { a.contactName = "Zed", b.contactName = "abc"; } },
        { 4, [](S_RECORD& a, S_RECORD& b) { a.fileName = "/a/b.wav", b.fileName = "/a/c.ogg"; } },
        { 5, [](S_RECORD& a, S_RECORD& b) { a.fileName = "/a/c.ogg", b.fileName = "/a/b.wav"; } },
        { 5, [](S_RECORD& a, S_RECORD& b) { a.fileName = "/a.x/none", b.fileName = "/a/b.part.Ogg"; } },
        { 6, [](S_RECORD&, S_RECORD& b) { b.hasMonoTranscription = true; } },
        { 6, [](S_RECORD& a, S_RECORD& b) { a.hasMonoTranscription = true, b.hasStereoTranscription = true; } },
        // 64-bit sizes: 3 GiB is larger than 1 GiB.
        { 7, [](S_RECORD& a, S_RECORD& b) { a.size = int64_t { 1 } << 30, b.size = int64_t { 3 } << 30; } },
        { 7, [](S_RECORD& a, S_RECORD& b) { a.size = 0, b.size = 1; } },
    };
    for (const Case& c : cases) {
        S_RECORD a, b;
        c.make(a, b);
        SCOPED_TRACE("column " + std::to_string(c.column) + ": " + a.fileName + " " + a.contactName);
        EXPECT_TRUE(CompareRecords(a, b, c.column, false));
        EXPECT_FALSE(CompareRecords(b, a, c.column, false));
        EXPECT_TRUE(CompareRecords(b, a, c.column, true));
        EXPECT_FALSE(CompareRecords(a, b, c.column, true));
        EXPECT_FALSE(CompareRecords(a, a, c.column, false));
        EXPECT_FALSE(CompareRecords(a, a, c.column, true));
    }
}

TEST(CompareRecords, UnknownColumnOrdersNothing)
{
    S_RECORD a, b;
    a.size = 1;
    b.size = 2;
    for (const int column : { -1, 8, 100 }) {
        EXPECT_FALSE(CompareRecords(a, b, column, false));
        EXPECT_FALSE(CompareRecords(b, a, column, true));
    }
}

TEST(SortRecords, MovesWholeRecordsInEveryColumnAndDirection)
{
    std::vector<S_RECORD> records = SmallCatalogue();
    records[0].size = int64_t { 3 } << 30;
    records[2].size = 100;
    for (int column = 0; column < 8; ++column) {
        for (const bool descending : { true, false }) {
            SortRecords(records, column, descending);
            ASSERT_EQ(records.size(), 5u);
            for (size_t i = 0; i + 1 < records.size(); ++i)
                EXPECT_FALSE(CompareRecords(records[i + 1], records[i], column, descending)) << column << " " << i;
            for (const S_RECORD& record : records)
                EXPECT_EQ(record.fileName, "/calls/recordings/" + record.number + ".wav");
        }
    }
    SortRecords(records, 7, true);
    EXPECT_EQ(records.front().number, "+48123");
    EXPECT_EQ(records.front().localText, " hello there");
}

TEST(SortRecords, ColumnOrders)
{
    const auto numbers = [](const std::vector<S_RECORD>& records) {
        std::vector<std::string> result;
        for (const S_RECORD& record : records)
            result.push_back(record.number);
        return result;
    };
    std::vector<S_RECORD> records = SmallCatalogue();
    SortRecords(records, 6, false);
    EXPECT_EQ(numbers(records), (std::vector<std::string> { "555", "sip:200@pbx", "900 ", "+48123", "777" }));
    SortRecords(records, 1, false);
    EXPECT_EQ(numbers(records).front(), "777");
    SortRecords(records, 1, true);
    EXPECT_EQ(numbers(records), (std::vector<std::string> { "sip:200@pbx", "555", "+48123", "900 ", "777" }));

    std::vector<S_RECORD> empty;
    SortRecords(empty, 1, true);
    EXPECT_TRUE(empty.empty());
}

TEST(SortRecords, IsStable)
{
    std::vector<S_RECORD> records = {
        MakeRecord("2024-03-01 09:00:00", "1", "Bob"),
        MakeRecord("2024-01-01 09:00:00", "2", "Anna"),
        MakeRecord("2024-02-01 09:00:00", "3", "Bob"),
        MakeRecord("2024-01-15 09:00:00", "4", "Bob"),
        MakeRecord("2024-02-15 09:00:00", "5", "Anna"),
        MakeRecord("2024-01-10 09:00:00", "6", ""),
        MakeRecord("2024-01-20 09:00:00", "7", "Anna"),
    };
    // Timestamp, then contact name: each contact's calls stay in timestamp order.
    SortRecords(records, 1, false);
    SortRecords(records, 3, false);
    std::string order;
    for (const S_RECORD& record : records)
        order += record.number;
    EXPECT_EQ(order, "6275431");

    // Descending keeps the earlier order among equal keys too.
    SortRecords(records, 3, true);
    order.clear();
    for (const S_RECORD& record : records)
        order += record.number;
    EXPECT_EQ(order, "4312756");
}
