/*
 * Checks how a recording catalogue is filtered, how a filter text is split into tag words and
 * plain text, and how records are compared, sorted, merged and erased. Filter and sort tests share
 * a five-record catalogue, and the filter's results are given as positions in it, so its order is
 * part of what they expect. Hand-written cases are backed by generated catalogues, where the
 * filter must give the same positions as a plain linear search over copies the test keeps.
 * CompareRecords is pinned down on its own, then serves as the judge of whether SortRecords left
 * neighbours in order.
 */
#include "core/catalogue/Catalogue.h"
#include "core/text/TextCase.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// The generated catalogue casts a random 0, 1 or 2 to this type, so the values must stay
// contiguous and start at None.
enum Transcribed { None, Mono, Stereo };

// One segment whose search text is the given one: the text after its
// leading space.
TranscriptionData Spoken(const std::string& searchText)
{
    // An empty text means no segments at all. The guard is also needed because substr(1) throws
    // std::out_of_range on an empty string.
    if (searchText.empty())
        return {};
    // Drops the first character whatever it is, so a text passed without its leading space would
    // lose a letter: " bye" becomes the segment "bye".
    return TranscriptionData({ { 0, 1000, searchText.substr(1) } });
}

// Builds the file name from the number, so a test can later tell whether a record's fields stayed
// together when records were moved.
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
    record.localTranscription = Spoken(localText);
    record.remoteTranscription = Spoken(remoteText);
    // Runs after the number and contact name are set, because the upper-case forms that the filter
    // and the reference search depend on them.
    UpdateSearchForms(record);
    return record;
}

// Mono, stereo and untranscribed recordings; the texts are lower-cased as
// when they are loaded.
std::vector<S_RECORD> SmallCatalogue()
{
    // Tests name these records by position, 0 to 4, so reordering or inserting one changes their
    // expected lists. The oddities are deliberate inputs: position 3 has no timestamp, the number
    // at 4 ends in a space, and 4 is dated 2023 but speaks of "2024-01", which separates a search
    // of the details from a search of the transcripts.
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

// With no text the mode plays no part: even -1, 7 and 100, which find nothing for a real text,
// list everything. An empty catalogue gives an empty result with or without text.
TEST(ApplyFilter, EmptyTextListsEveryRecordInEveryMode)
{
    const std::vector<S_RECORD> records = SmallCatalogue();
    // The modes are int8_t, which streams print as a character, hence the conversion to int in the
    // failure message.
    for (const int8_t mode : { -1, 0, 1, 2, 3, 4, 5, 6, 7, 100 })
        EXPECT_EQ(ApplyFilter(records, "", mode), (Positions { 0, 1, 2, 3, 4 })) << int { mode };
    EXPECT_TRUE(ApplyFilter({}, "", 1).empty());
    EXPECT_TRUE(ApplyFilter({}, "x", 1).empty());
}

// Modes 0 to 3 search the details, with 1 adding both transcripts, 2 the local one and 3 the
// second party's. Modes 4, 5 and 6 search transcripts only: both, local, second party.
TEST(ApplyFilter, EachModeSearchesItsFields)
{
    struct Case {
        const char* text;
        int8_t mode;
        Positions expected;
    };
    // For example, "2024-01" in mode 0 matches the timestamps of 0 and 2. Mode 1 adds 4, whose
    // transcript says it, and mode 4 leaves only 4. The space cases rest on the space before each
    // segment: " hello" matches at the very start of a text, while "there " fails because nothing
    // follows the last word.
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

namespace {

// The filter as plainly as it can be said, over texts the test keeps
// itself: each side's segments joined after a space each and lower-cased,
// as the catalogue used to hold them beside the segments.
struct ReferenceRecord {
    // The upper-case fields are copied from the finished record, while the two texts are joined
    // and lower-cased by the test itself.
    std::string timestamp, numberUpper, contactNameUpper, localText, remoteText;
};

// Segments "Hello" and "World" give " hello world". No segments give an empty string, but a
// segment with empty text still adds its space.
std::string JoinedLowerCase(const std::vector<Transcription>& segments)
{
    std::string joined;
    for (const Transcription& segment : segments)
        joined += " " + segment.text;
    return ToLowerUtf8(joined);
}

// Works out three flags from the mode and accepts a record as soon as one enabled field contains
// the text. Each index is pushed at most once and in rising order, which is the order expected of
// ApplyFilter. It knows nothing of notes or "tag:" words, so needles and generated records must
// not contain them.
Positions ReferenceFilter(const std::vector<ReferenceRecord>& records, const std::string& text, int8_t mode)
{
    Positions positions;
    const bool meta = mode >= 0 && mode <= 3;
    const bool local = mode == 1 || mode == 2 || mode == 4 || mode == 5;
    const bool remote = mode == 1 || mode == 3 || mode == 4 || mode == 6;
    const auto in = [](const std::string& field, const std::string& needle) {
        return field.find(needle) != std::string::npos;
    };
    // The needle is put in the same case as the field it is looked for in: upper for number and
    // name, lower for transcripts. The timestamp is compared with the text as typed.
    const std::string upper = ToUpperUtf8(text);
    const std::string lower = ToLowerUtf8(text);
    for (uint32_t i = 0; i < records.size(); ++i) {
        const ReferenceRecord& r = records[i];
        if (text.empty()
            || (meta && (in(r.timestamp, text) || in(r.numberUpper, upper) || in(r.contactNameUpper, upper)))
            || (local && in(r.localText, lower)) || (remote && in(r.remoteText, lower)))
            positions.push_back(i);
    }
    return positions;
}

// Mixes letters whose case forms are awkward, such as "ß", "İ" and the sigmas, with bytes that are
// not valid UTF-8: FF never occurs in it, and E2 82 is a three-byte sequence cut short.
const std::vector<std::string> kGeneratedWords = { "Hello", "hello", "WORLD", "Straße", "STRASSE", "Łódź", "ÉCOLE",
    "İstanbul", "ΣΟΦΙΑΣ", "σοφία", "invoice", "Invoice", "\xFF", "2024-01", "OK", "i", "-", "number 7", "\xE2\x82" };

// Records of random words in every field the filter searches, with the
// reference's copies of what it should find.
struct GeneratedCatalogue {
    std::vector<S_RECORD> records;
    std::vector<ReferenceRecord> reference;

    explicit GeneratedCatalogue(size_t count)
    {
        // The fixed seed repeats the same records on each run of a build, so a failure can be
        // reproduced. The expected results do not depend on the particular values, since the
        // reference is filled from the same draws.
        std::mt19937 random(11);
        const auto word = [&] { return kGeneratedWords[random() % kGeneratedWords.size()]; };
        const auto segments = [&] {
            std::vector<Transcription> result;
            // Gives 0 to 3 segments of 0 to 4 words each, so sides without segments and segments
            // without text both occur.
            const size_t segmentCount = random() % 4;
            for (size_t i = 0; i < segmentCount; ++i) {
                std::string text;
                // About one word in three is joined without a space, so a needle can also match
                // inside a run such as "HelloWORLD" or across the seam between two words.
                for (size_t w = random() % 5; w > 0; --w)
                    text += (random() % 3 == 0 ? "" : " ") + word();
                result.push_back({ static_cast<uint32_t>(i * 1000), static_cast<uint32_t>(i * 1000 + 900), text });
            }
            return result;
        };
        // Every seventh record has no timestamp and only every third has a contact name. The day
        // is 1 + i % 9, which stays within one digit, so the "0" before it always gives a
        // two-digit day.
        for (size_t i = 0; i < count; ++i) {
            const int kind = static_cast<int>(random() % 3);
            // The reference into the vector holds only until the next emplace_back, which may move
            // the records, so it is not kept beyond this pass of the loop.
            S_RECORD& record = records.emplace_back(
                MakeRecord(i % 7 == 0 ? "" : "2024-01-0" + std::to_string(1 + i % 9) + " 10:00:00",
                    "+49" + std::to_string(random() % 1000), i % 3 == 0 ? word() : "", static_cast<Transcribed>(kind)));
            // The kind decides which sides get text, in step with the flags MakeRecord has set:
            // none, local only for mono, both for stereo.
            const std::vector<Transcription> local = kind == None ? std::vector<Transcription> {} : segments();
            const std::vector<Transcription> remote = kind == Stereo ? segments() : std::vector<Transcription> {};
            record.localTranscription = TranscriptionData(local);
            record.remoteTranscription = TranscriptionData(remote);
            // Both vectors grow by one in each pass, so an index means the same record in each and
            // the position lists can be compared directly.
            reference.push_back({ record.timestamp, record.numberUpper, record.contactNameUpper, JoinedLowerCase(local),
                JoinedLowerCase(remote) });
        }
    }

    // Runs each needle through the seven known modes and one unknown mode on either side of them.
    void expectTheReferencesPositions(const std::vector<std::string>& needles) const
    {
        for (const std::string& needle : needles) {
            for (const int8_t mode : { -1, 0, 1, 2, 3, 4, 5, 6, 7 })
                EXPECT_EQ(ApplyFilter(records, needle, mode), ReferenceFilter(reference, needle, mode))
                    << '"' << needle << "\" mode " << int { mode };
        }
    }
};

} // namespace

TEST(ApplyFilter, GivesWhatThePlainFilterGivesOverAGeneratedCatalogue)
{
    // The fixed needles cover matching everything, matching nothing, and single and double spaces,
    // which arise where a segment's text itself starts with a space.
    std::vector<std::string> needles = { "", " ", "  ", "zzz", "+49", "10:00" };
    for (const std::string& w : kGeneratedWords) {
        needles.push_back(w);
        needles.push_back(ToUpperUtf8(w));
        needles.push_back(ToLowerUtf8(w));
        needles.push_back(" " + w);
        // The cut counts bytes, so it can split a letter: "ΣΟΦΙΑΣ" has 12 bytes, and the first 7
        // are three letters and half of the fourth. For a one-byte word the cut is the whole word.
        needles.push_back(w.substr(0, w.size() / 2 + 1));
    }
    GeneratedCatalogue(400).expectTheReferencesPositions(needles);
}

// A large catalogue is searched in runs on several threads; the positions
// still come whole and in catalogue order.
TEST(ApplyFilter, LargeCatalogueGivesThePlainFiltersPositionsInOrder)
{
    // Seven needles in nine modes make 63 searches of 40000 records by each filter, which is why
    // the list is kept short.
    GeneratedCatalogue(40000).expectTheReferencesPositions({ "", "zzz", "hello", "STRASSE", "+49", "10:00", "σοφία" });
}

// The "tag:" prefix is recognised in any case, but the tag keeps its own case. Without a tag word
// the text comes back untouched, spaces included; once one is taken out, the remaining words are
// joined by single spaces. A bare "tag:" is removed and adds no tag, and "tags:" is an ordinary
// word.
TEST(ParseFilterQuery, TagWordsComeOutAndTheRestStaysAsTyped)
{
    struct Case {
        std::string text;
        std::string rest;
        std::vector<std::string> tags;
    };
    const std::vector<Case> cases = {
        { " price  of ", " price  of ", {} },
        { "tag:billing", "", { "billing" } },
        { "TAG:Été price", "price", { "Été" } },
        { "price tag:billing  urgent tag:x", "price urgent", { "billing", "x" } },
        { "tag: price", "price", {} },
        { "tags:billing", "tags:billing", {} },
        { "a tag:b", "a", { "b" } },
    };
    for (const Case& c : cases) {
        const FilterQuery query = ParseFilterQuery(c.text);
        EXPECT_EQ(query.text, c.rest) << '"' << c.text << '"';
        EXPECT_EQ(query.tags, c.tags) << '"' << c.text << '"';
    }
}

TEST(ApplyFilter, NotesAndTagsAreSearchedWithTheDetailsAndTagKeepsOnlyTagged)
{
    std::vector<S_RECORD> records = SmallCatalogue();
    RecordingNotes billing;
    billing.note = "Price agreed: 40 €\nCall back Monday";
    billing.tags = { "billing", "Été" };
    SetRecordNotes(records[2], billing);
    RecordingNotes other;
    // Contains "billing" without being that tag, so a plain search for "billing" finds positions 2
    // and 4 while "tag:billing" finds only 2.
    other.tags = { "billing-old" };
    SetRecordNotes(records[4], other);

    // The details' modes search notes and tags in any case.
    for (const int8_t mode : { 0, 1, 2, 3 }) {
        EXPECT_EQ(ApplyFilter(records, "call back", mode), Positions({ 2 })) << int { mode };
        EXPECT_EQ(ApplyFilter(records, "ÉTÉ", mode), Positions({ 2 })) << int { mode };
        EXPECT_EQ(ApplyFilter(records, "billing", mode), Positions({ 2, 4 })) << int { mode };
    }
    // The transcript-only modes do not.
    for (const int8_t mode : { 4, 5, 6 })
        EXPECT_EQ(ApplyFilter(records, "call back", mode), Positions()) << int { mode };

    // tag: keeps the recordings with that whole tag, in every mode, and the
    // rest of the text is searched among them.
    for (const int8_t mode : { -1, 0, 4, 6 }) {
        EXPECT_EQ(ApplyFilter(records, "tag:billing", mode), Positions({ 2 })) << int { mode };
        EXPECT_EQ(ApplyFilter(records, "tag:BILLING tag:été", mode), Positions({ 2 })) << int { mode };
        EXPECT_EQ(ApplyFilter(records, "tag:bill", mode), Positions()) << int { mode };
        // A bare "tag:" leaves neither a tag nor any text, so it acts like an empty filter and
        // lists all five records.
        EXPECT_EQ(ApplyFilter(records, "tag:", mode), Positions({ 0, 1, 2, 3, 4 })) << int { mode };
    }
    EXPECT_EQ(ApplyFilter(records, "tag:billing 2024-01-20", 0), Positions({ 2 }));
    // A record dated 2024-02 exists at position 1 but lacks the tag, so the result is empty: both
    // conditions must hold for the same record.
    EXPECT_EQ(ApplyFilter(records, "tag:billing 2024-02", 0), Positions());
    EXPECT_EQ(ApplyFilter(records, "tag:billing-old see you", 5), Positions({ 4 }));
}

TEST(CompareRecords, KeysOfEveryColumn)
{
    struct Case {
        int column;
        // Changes only the fields that matter to the column; both records otherwise keep their
        // defaults and so are equal in the rest.
        std::function<void(S_RECORD&, S_RECORD&)> make; // a sorts before b ascending
    };
    // Some pairs would come out reversed under a likely mistake. "Ł" starts with byte C5, which is
    // negative as a signed char and would sort before "Z". The dot in "/a.x/none" belongs to the
    // folder, so that file has no extension and comes first. A size of 3 << 30 is 3221225472,
    // above the signed 32-bit limit of 2147483647.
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
        // Half a pair sorts between none and mono.
        { 6, [](S_RECORD&, S_RECORD& b) { b.transcribedSide = 2; } },
        { 6, [](S_RECORD& a, S_RECORD& b) { a.transcribedSide = 1, b.hasMonoTranscription = true; } },
        // 64-bit sizes: 3 GiB is larger than 1 GiB.
        { 7, [](S_RECORD& a, S_RECORD& b) { a.size = int64_t { 1 } << 30, b.size = int64_t { 3 } << 30; } },
        { 7, [](S_RECORD& a, S_RECORD& b) { a.size = 0, b.size = 1; } },
        { 8, [](S_RECORD&, S_RECORD& b) { b.tags = { "billing" }; } },
        { 8, [](S_RECORD& a, S_RECORD& b) { a.tags = { "billing", "urgent" }, b.tags = { "call-back" }; } },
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
        // A record must not sort before itself in descending order either. Descending therefore
        // has to swap the operands; negating the ascending result would make equal records each
        // come before the other, which breaks the strict ordering that standard sort algorithms
        // require.
        EXPECT_FALSE(CompareRecords(a, a, c.column, true));
    }
}

// The sizes differ, so falling back to some real column such as size would show. With all records
// equal, a merge on column -1 can simply append.
TEST(CompareRecords, UnknownColumnOrdersNothing)
{
    S_RECORD a, b;
    a.size = 1;
    b.size = 2;
    for (const int column : { -1, 50, 100 }) {
        EXPECT_FALSE(CompareRecords(a, b, column, false));
        EXPECT_FALSE(CompareRecords(b, a, column, true));
    }
}

TEST(SortRecords, MovesWholeRecordsInEveryColumnAndDirection)
{
    std::vector<S_RECORD> records = SmallCatalogue();
    records[0].size = int64_t { 3 } << 30;
    records[2].size = 100;
    // Each sort starts from the order the previous one left, so the columns are tried on
    // differently shuffled input.
    for (int column = 0; column < 8; ++column) {
        for (const bool descending : { true, false }) {
            SortRecords(records, column, descending);
            ASSERT_EQ(records.size(), 5u);
            // No record may belong before the one ahead of it; equal neighbours pass. Writing i +
            // 1 < size() avoids the wrap-around that size() - 1 would have on an empty vector.
            for (size_t i = 0; i + 1 < records.size(); ++i)
                EXPECT_FALSE(CompareRecords(records[i + 1], records[i], column, descending)) << column << " " << i;
            // The file name was built from the number, so a mismatch would mean that fields of
            // different records had been mixed.
            for (const S_RECORD& record : records)
                EXPECT_EQ(record.fileName, "/calls/recordings/" + record.number + ".wav");
        }
    }
    SortRecords(records, 7, true);
    EXPECT_EQ(records.front().number, "+48123");
    EXPECT_EQ(records.front().localText(), " hello there");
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
    // Untranscribed comes first, then mono, then stereo. Ties keep catalogue order: the mono
    // records stay at 1 before 4 and the stereo ones at 0 before 3.
    SortRecords(records, 6, false);
    EXPECT_EQ(numbers(records), (std::vector<std::string> { "555", "sip:200@pbx", "900 ", "+48123", "777" }));
    // An empty timestamp sorts before any date, so that record is first ascending and last
    // descending.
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
    // After the timestamp sort the order is 2643... by date: 2, 6, 4, 7, 3, 5, 1. Grouping by name
    // without disturbing it gives 6, then 2 7 5, then 4 3 1.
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

namespace {

// Joins the numbers without a separator, so the result is unambiguous only while each number is a
// single character.
std::string Numbers(const std::vector<S_RECORD>& records)
{
    std::string numbers;
    for (const S_RECORD& record : records)
        numbers += record.number;
    return numbers;
}

} // namespace

// The records must already be in the order named by the column and direction passed, here newest
// first, while the added ones may come in any order.
TEST(MergeRecords, NewRecordsTakeTheirSortedPlacesBehindEqualOnesAndTellWhereEveryoneWent)
{
    std::vector<S_RECORD> records = {
        MakeRecord("2024-03-01 09:00:00", "1", "Bob"),
        MakeRecord("2024-02-01 09:00:00", "2", "Anna"),
        MakeRecord("2024-01-01 09:00:00", "3", "Bob"),
    };
    std::vector<S_RECORD> added = {
        MakeRecord("2024-01-15 09:00:00", "a", ""),
        MakeRecord("2024-04-01 09:00:00", "b", ""),
        MakeRecord("2024-02-01 09:00:00", "c", ""), // the same time as 2
        MakeRecord("2023-12-01 09:00:00", "d", ""),
    };
    const CataloguePositions positions = MergeRecords(records, added, 1, true);
    EXPECT_EQ(Numbers(records), "b12ca3d");
    // The lists are indexed by the old position and by the place in the added list as given, not
    // as sorted. Old record 3 goes from 2 to 5, and "a", first in the added list, lands at 4.
    EXPECT_EQ(positions.moved, (std::vector<uint32_t> { 1, 2, 5 }));
    EXPECT_EQ(positions.added, (std::vector<uint32_t> { 4, 0, 3, 6 }));

    // Unsorted: at the end, in the order given.
    std::vector<S_RECORD> unsorted = { MakeRecord("", "1", ""), MakeRecord("", "2", "") };
    const CataloguePositions appended = MergeRecords(unsorted, { MakeRecord("", "9", ""), MakeRecord("", "8", "") }, -1, false);
    EXPECT_EQ(Numbers(unsorted), "1298");
    EXPECT_EQ(appended.added, (std::vector<uint32_t> { 2, 3 }));
}

// The flags run parallel to the records, and true means erase. The result has one entry for each
// old position, so erased ones need the kGone marker, which must be checked before an entry is
// used as an index. Here 2 moves from 1 to 0, and 4 from 3 to 1.
TEST(EraseRecords, KeepsTheOrderOfTheRestAndTellsTheirNewPositions)
{
    std::vector<S_RECORD> records
        = { MakeRecord("", "1", ""), MakeRecord("", "2", ""), MakeRecord("", "3", ""), MakeRecord("", "4", "") };
    const CataloguePositions positions = EraseRecords(records, { true, false, true, false });
    EXPECT_EQ(Numbers(records), "24");
    constexpr uint32_t gone = CataloguePositions::kGone;
    EXPECT_EQ(positions.moved, (std::vector<uint32_t> { gone, 0, gone, 1 }));
}
