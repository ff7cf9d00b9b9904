/*
 * Checks the contact directory from the file on disk to the name shown for a recording. Text goes
 * through a one-pass reader or the general JSON parser, which must agree wherever the first
 * accepts the input; the resulting entries are then searched by full number and, failing that, by
 * the user part of a SIP number. The tests also fix what a failed read leaves behind, when
 * observers are told, and how the contacts file is chosen. Most cases are tables, run through one
 * loop that names the failing row.
 */
#include "core/json/JsonFile.h"
#include "core/catalogue/Catalogue.h"
#include "core/contacts/Contacts.h"
#include "core/contacts/ContactsFileReader.h"
#include "core/text/Utils.h"

#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Gives a test its own folder, file path and contact list, so nothing carries over from one test
// to the next. Within a test the list does carry over, which the tests on failed reads depend on.
class ContactsFileTest : public ::testing::Test {
protected:
    // Takes the same route as a real read, through a file, and hands back the result code: 0 for a
    // list that was read, 1 for JSON of the wrong structure, 2 for a file that is missing or
    // cannot be parsed.
    int readText(const std::string& text)
    {
        WriteFile(path, text);
        contacts.setFileName(path);
        return contacts.read();
    }

    std::vector<std::string> descriptions() const
    {
        std::vector<std::string> names;
        for (const Contacts::Entry& entry : contacts.entries())
            names.push_back(entry.description);
        return names;
    }

    TempDir folder;
    // Must stay below folder: members are initialised in the order of declaration, and this one
    // calls folder.file().
    std::string path = folder.file("office_contacts.json");
    Contacts contacts;
};

// Records the notifications in order of arrival, so a test can check their number and argument as
// well as the sender.
struct NotificationLog : Observer {
    std::vector<std::pair<Observable*, int>> received;
    void update(Observable* observable, int argument) override { received.emplace_back(observable, argument); }
};

// The order of the entries matters. "User part 123" stands before the entry with the full number,
// and two entries share 555, so a search that stops at the wrong match returns a different
// description.
const char* const kDirectory = R"({ "Contacts": [
    { "description": "User part 123", "uri": "123" },
    { "description": "Full sip:123@pbx", "uri2": "sip:123@pbx" },
    { "description": "First 555", "uri": "555" },
    { "description": "Second 555", "uri": "555" },
    { "description": "Only full 777", "uri": "sip:777@pbx" },
    { "description": "Upper SIP", "uri": "SIP:900" },
    { "description": "Embedded sip", "uri3": "sip:901" },
    { "description": "Number as JSON number", "uri": 5551234 },
    { "uri": "42" },
    { "description": "Empty user", "uri": "", "uri2": "@pbx" }
] })";

} // namespace

TEST_F(ContactsFileTest, FindsByFullNumberThenByUserPart)
{
    ASSERT_EQ(readText(kDirectory), 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        // A full match anywhere beats an earlier match of the user part.
        { "sip:123@pbx", "Full sip:123@pbx" },
        { "123", "User part 123" },
        { "123@pbx", "User part 123" },
        { "555", "First 555" },
        { "sip:555@other", "First 555" },
        // No way from a plain number to a URI.
        { "777", "(none)" },
        { "sip:777@pbx", "Only full 777" },
        // "sip:" is stripped only as a lower-case prefix.
        { "SIP:900@pbx", "Upper SIP" },
        { "x-sip:901@pbx", "Embedded sip" },
        { "5551234", "Number as JSON number" },
        { "42", "" },
        // An empty number or user part is never looked up.
        { "", "(none)" },
        { "sip:@pbx", "(none)" },
        { "@pbx", "Empty user" },
        { "999", "(none)" },
        { "Sip:123@pbx", "(none)" },
    };
    for (const auto& [number, expected] : cases) {
        const Contacts::Entry* entry = contacts.findByNumber(number);
        // A null result becomes "(none)" to keep it apart from a contact that was found but has no
        // description, as with 42.
        EXPECT_EQ(entry ? entry->description : "(none)", expected) << number;
    }
}

namespace {

// Returns the first match in list order, whichever of the three members holds it. The number must
// not be empty, since an empty member would count as a match; LinearFind checks this before both
// of its calls. The pointer refers into the given vector and lasts only as long as its elements
// stay in place.
const Contacts::Entry* FirstHolding(const std::vector<Contacts::Entry>& entries, const std::string& number)
{
    for (const Contacts::Entry& entry : entries) {
        if (entry.uri == number || entry.uri2 == number || entry.uri3 == number)
            return &entry;
    }
    return nullptr;
}

// The look-up as a pass over every entry, twice for a SIP number: the
// reference for the indexed one.
const Contacts::Entry* LinearFind(const std::vector<Contacts::Entry>& entries, const std::string& number)
{
    if (number.empty())
        return nullptr;
    // The full number is tried against the whole list before the user part is tried at all. For
    // sip:123@pbx, an entry with that exact number wins even when an earlier one holds 123.
    if (const Contacts::Entry* entry = FirstHolding(entries, number))
        return entry;
    const std::string user = GetSipUser(number);
    return user.empty() ? nullptr : FirstHolding(entries, user);
}

// Numbers as a directory holds them: plain, SIP with different hosts, a
// user part alone, the odd spellings, and many repeated across entries.
std::vector<std::string> NumberPool(std::mt19937& random, int count)
{
    // The fixed spellings cover an empty user part, an upper-case scheme, text in front of the
    // scheme and a missing host.
    std::vector<std::string> pool = { "@pbx", "sip:@pbx", "sip:", "SIP:500@pbx", "x-sip:501@pbx", "sip:502" };
    // With only 900 possible user parts shared by six spellings, the same user turns up in several
    // forms, which is what makes the second pass find something.
    std::uniform_int_distribution<int> digits(100, 999);
    for (int i = 0; i < count; ++i) {
        const std::string user = std::to_string(digits(random));
        switch (i % 6) {
        case 0: pool.push_back(user); break;
        case 1: pool.push_back("sip:" + user + "@pbx"); break;
        case 2: pool.push_back("sip:" + user + "@other"); break;
        case 3: pool.push_back(user + "@pbx"); break;
        case 4: pool.push_back("+49" + user); break;
        default: pool.push_back("sip:+49" + user + "@pbx"); break;
        }
    }
    return pool;
}

} // namespace

TEST_F(ContactsFileTest, IndexedLookupEqualsAPassOverEveryEntry)
{
    // The fixed seed makes a failure repeatable: the same directory is built on the next run.
    std::mt19937 random(20240131);
    const std::vector<std::string> pool = NumberPool(random, 600);
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    // Leaves about 40 in 100 members empty. Of those, the loop below writes about half as an empty
    // string and omits the rest, so both forms reach the reader.
    const auto member = [&] { return percent(random) < 40 ? std::string() : pool[pick(random)]; };

    std::string json = "{ \"Contacts\": [\n";
    for (int i = 0; i < 3000; ++i) {
        json += (i == 0 ? "" : ",\n") + std::string("{ \"description\": \"Contact ") + std::to_string(i) + "\"";
        for (const char* key : { "uri", "uri2", "uri3" }) {
            const std::string number = member();
            // A missing member and an empty one read alike.
            if (!number.empty() || percent(random) < 50)
                json += std::string(", \"") + key + "\": \"" + number + "\"";
        }
        json += " }";
    }
    ASSERT_EQ(readText(json + "\n] }"), 0);
    // Has to be a reference to the list inside contacts: the results are compared as pointers, and
    // pointers into a copy would never be equal.
    const std::vector<Contacts::Entry>& entries = contacts.entries();
    ASSERT_EQ(entries.size(), 3000u);

    // A set, so that a number repeated across entries is looked up once.
    std::set<std::string> numbers(pool.begin(), pool.end());
    for (const Contacts::Entry& entry : entries) {
        for (const std::string* number : { &entry.uri, &entry.uri2, &entry.uri3 }) {
            numbers.insert(*number);
            numbers.insert(GetSipUser(*number));
            // Found only by its user part, or not at all.
            numbers.insert("sip:" + *number + "@elsewhere");
            // A near miss: 123 becomes 1230, which catches an index that matches on a prefix.
            numbers.insert(*number + "0");
        }
    }
    size_t byUserPartOnly = 0;
    for (const std::string& number : numbers) {
        const Contacts::Entry* expected = LinearFind(entries, number);
        // Compares addresses, not contents. Where several entries hold the same number, the index
        // must return the very entry that comes first in the list.
        EXPECT_EQ(contacts.findByNumber(number), expected) << number;
        // Counts a hit that no entry holds in full. An empty number never reaches FirstHolding
        // here, because LinearFind has already returned null for it.
        byUserPartOnly += expected && !FirstHolding(entries, number);
    }
    // The table exercises both passes and misses.
    EXPECT_GT(byUserPartOnly, 100u);
    EXPECT_GT(std::count_if(numbers.begin(), numbers.end(), [&](const std::string& n) { return !LinearFind(entries, n); }),
        100);
}

// The one-pass reader may decline a text but may not read it differently. The flag in the table
// pins which texts it takes, so a change that makes it decline ordinary files fails here too,
// although the contents would still come out right.
TEST(ContactsFileReader, OnePassReadingGivesWhatTheParserGives)
{
    struct Case {
        const char* name;
        std::string text;
        bool onePass;  // taken by the one-pass reader
    };
    const std::vector<Case> cases = {
        { "usual shape", R"({ "Contacts": [ { "description": "A", "company": "C", "uri": "1", "uri2": "sip:1@pbx",
            "uri3": "", "note": "n", "extra": { "deep": [ [ 1, { "x": null } ] ] } } ] })", true },
        { "escapes", R"({"Contacts":[{"description":"\u0141\u00f3d\u017a \"q\" \\ \/ \b\f\n\r\t \u0000 end"}]})", true },
        { "scalars", R"({"Contacts":[{"uri":-0,"uri2":123456789012345678,"uri3":true,"note":false,"company":null}]})",
            true },
        { "wrong shapes", R"({"other":[1,"x",{}],"Contacts":[1,"s",[{}],null,{"uri":[1],"note":{"a":1}},{"uri":"2"}]})",
            true },
        { "no Contacts", R"({"contacts":[{"uri":"1"}]})", true },
        { "null Contacts", R"( {"Contacts":null} )", true },
        { "bytes that are not UTF-8", "{\"Contacts\":[{\"description\":\"\xFF\xC3(\"}]}", true },
        { "escaped key", R"({"Cont\u0061cts":[{"ur\u0069":"1"}]})", true },
        // Three-byte characters (U+0800 and above), up to the last one.
        { "three-byte escapes", R"({"Contacts":[{"description":"\u30a2\u20ac\uffff \u0800\u07ff","uri":"\u30a2"}]})",
            true },
        // Left to the parser: it reads these in its own ways.
        { "comments", "// exported\n{ \"Contacts\": [ /* one */ { \"description\": \"A\" } ] }", false },
        { "real number", R"({"Contacts":[{"uri":1.5}]})", false },
        { "exponent elsewhere", R"({"x":1e400,"Contacts":[]})", false },
        { "long integer", R"({"Contacts":[{"uri":1234567890123456789012}]})", false },
        { "surrogate pair", R"({"Contacts":[{"description":"\ud83d\ude00"}]})", false },
        { "repeated member", R"({"Contacts":[{"uri":"1","uri":"2"}]})", false },
        { "repeated Contacts", R"({"Contacts":[{"uri":"1"}],"Contacts":[]})", false },
        { "control character", "{\"Contacts\":[{\"uri\":\"1\t2\"}]}", false },
        { "trailing text", R"({"Contacts":[]} x)", false },
        { "byte order mark", "\xEF\xBB\xBF{\"Contacts\":[]}", false },
        { "root array", R"([{"Contacts":[]}])", false },
        { "Contacts an object", R"({"Contacts":{}})", false },
        { "trailing comma", R"({"Contacts":[{"uri":"1"},]})", false },
        { "leading zero", R"({"Contacts":[{"uri":012}]})", false },
        { "deep nesting", "{\"x\":" + std::string(100, '[') + std::string(100, ']') + ",\"Contacts\":[]}", false },
        { "not JSON", "{\"Contacts\": [", false },
        { "empty", "", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No value means that the text was declined, which is not an error in itself: the rows
        // with comments or a real number are still readable by the parser.
        const std::optional<ContactsFileContent> fast = ReadContactsText(c.text);
        EXPECT_EQ(fast.has_value(), c.onePass);
        if (!fast)
            continue;
        Json::Value root;
        ContactsFileContent parsed;
        ASSERT_EQ(ParseJsonText(c.text, root), 0);
        ASSERT_EQ(ContactsFromJson(root, parsed), 0);
        // Compared along with the entries, so the two ways must also agree on what they report as
        // badly shaped, as in the "wrong shapes" row.
        EXPECT_EQ(fast->malformed, parsed.malformed);
        EXPECT_EQ(fast->entries, parsed.entries);
    }
}

// Scalars turn into their JSON spelling, so true reads as "true" and 1.5 as "1.5", while null and
// a missing member both give an empty string. Unknown members are passed over, whatever their
// type.
TEST_F(ContactsFileTest, ReadsEveryMemberAsText)
{
    ASSERT_EQ(readText(R"({ "Contacts": [ {
        "description": "\u0141\u00f3d\u017a Office", "company": true, "uri": 1.5,
        "uri2": null, "note": "raw ŁÓDŹ \t", "extra": [1, 2] } ], "other": {} })"),
        0);
    ASSERT_EQ(contacts.entries().size(), 1u);
    const Contacts::Entry& entry = contacts.entries()[0];
    EXPECT_EQ(entry.description, "Łódź Office");
    EXPECT_EQ(entry.company, "true");
    EXPECT_EQ(entry.uri, "1.5");
    EXPECT_EQ(entry.uri2, "");
    EXPECT_EQ(entry.uri3, "");
    EXPECT_EQ(entry.note, "raw ŁÓDŹ \t");
}

TEST_F(ContactsFileTest, ResultOfTheRead)
{
    struct Case {
        const char* name;
        // Null and "" are different cases: no file at all, and a file without content. Both give 2
        // and keep the list.
        const char* text; // nullptr: no file
        int result;
        std::vector<std::string> descriptions;
    };
    const std::vector<std::string> previous = { "Kept" };
    const std::vector<Case> cases = {
        { "missing file", nullptr, 2, previous },
        { "empty file", "", 2, previous },
        { "not JSON", "{ \"Contacts\": [", 2, previous },
        { "no Contacts member", R"({ "contacts": [ { "description": "lower case key" } ] })", 0, {} },
        { "empty list", R"({ "Contacts": [] })", 0, {} },
        { "null list", R"({ "Contacts": null })", 0, {} },
        { "comments", "// exported\n{ \"Contacts\": [ /* one */ { \"description\": \"A\" } ] }", 0, { "A" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeds the list again for each row. Without it, a row that expects "Kept" would see
        // whatever the row before it had left.
        contacts.setEntries({ { "Kept", "", "1", "", "", "" } });
        // Clears away the file of the previous row, so the missing-file case does not depend on
        // its place in the table. Removing a file that does not exist is no error.
        std::filesystem::remove(path);
        if (c.text)
            WriteFile(path, c.text);
        contacts.setFileName(path);
        EXPECT_EQ(contacts.read(), c.result);
        EXPECT_EQ(descriptions(), c.descriptions);
    }
}

// Walks one contact list through a broken file, a wrong structure, a good file and a missing one,
// because readError has to follow the latest read. The order matters: the good read shows that an
// older message is cleared.
TEST_F(ContactsFileTest, BrokenJsonIsLoggedWithTheParsersMessage)
{
    LogCapture log;
    contacts.setEntries({ { "Kept", "", "1", "", "", "" } });
    ASSERT_EQ(readText("{ \"Contacts\": [\n  { \"description\": \"Anna Berger\", \"uri\": \"+4930123456\" }\n  { \"uri\": \"2\" }\n] }"), 2);
    const std::string message = "Line 3, Column 3: Missing ',' or ']' in array declaration";
    EXPECT_EQ(contacts.readError, message);
    EXPECT_TRUE(log.contains("Contacts file " + path + " cannot be read: " + message + "; no contacts read"));
    EXPECT_EQ(descriptions(), std::vector<std::string> { "Kept" });

    ASSERT_EQ(readText("[1, 2]"), 1);
    EXPECT_EQ(contacts.readError, "unexpected structure");
    ASSERT_EQ(readText(R"({ "Contacts": [] })"), 0);
    EXPECT_TRUE(contacts.readError.empty());
    std::filesystem::remove(path);
    // A missing file gives 2 just as broken JSON does, but sets no message; readError is what
    // tells the two apart.
    ASSERT_EQ(contacts.read(), 2);
    EXPECT_TRUE(contacts.readError.empty());
}

// Draws the line between 1 and 0. A wrong root or a Contacts member of the wrong type rejects the
// file and keeps the old list, whereas bad elements are dropped and bad members read as empty in a
// list that still replaces the old one.
TEST_F(ContactsFileTest, WrongShapesKeepWhatCanBeRead)
{
    struct Case {
        const char* name;
        const char* text;
        int result;
        std::vector<std::string> descriptions;
    };
    const std::vector<std::string> previous = { "Kept" };
    const std::vector<Case> cases = {
        { "root is an array", R"([ { "description": "A" } ])", 1, previous },
        { "root is a string", R"("Contacts")", 1, previous },
        { "root is null", "null", 1, previous },
        { "Contacts is an object", R"({ "Contacts": { "description": "A" } })", 1, previous },
        { "Contacts is a string", R"({ "Contacts": "A" })", 1, previous },
        { "Contacts is a number", R"({ "Contacts": 3 })", 1, previous },
        { "elements that are not objects",
            R"({ "Contacts": [ { "description": "A" }, 5, "B", [ { "description": "C" } ], null,
                             { "description": "D" } ] })",
            0, { "A", "D" } },
        { "members that are arrays or objects",
            R"({ "Contacts": [ { "description": [ "A" ], "uri": "1" }, { "description": "B", "note": {} } ] })", 0,
            { "", "B" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        contacts.setEntries({ { "Kept", "", "1", "", "", "" } });
        // Created anew for each row, so the count below covers a single read.
        LogCapture log;
        // A value that no row expects, so a read that throws cannot pass the comparison with the
        // result.
        int result = -1;
        EXPECT_NO_THROW(result = readText(c.text));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(descriptions(), c.descriptions);
        // One message per file, not per fault: the row with four elements that are not objects
        // still logs once.
        ASSERT_EQ(log.messages().size(), 1u);
        EXPECT_TRUE(log.containsText(path));
    }
    // The rest of a contact with a bad member is still found.
    ASSERT_NE(contacts.findByNumber("1"), nullptr);
    // Relies on the last row of the table, whose entries are still loaded. The seeded contact also
    // has the number 1, but its description is "Kept", so the empty one proves that the entry came
    // from the file.
    EXPECT_EQ(contacts.findByNumber("1")->description, "");
}

TEST_F(ContactsFileTest, EachReadReplacesTheEntriesAndNotifiesWithZero)
{
    NotificationLog observer;
    contacts.addObserver(&observer);
    ASSERT_EQ(readText(R"({ "Contacts": [ { "description": "A" }, { "description": "B" } ] })"), 0);
    ASSERT_EQ(readText(R"({ "Contacts": [ { "description": "C" } ] })"), 0);
    EXPECT_EQ(descriptions(), std::vector<std::string> { "C" });
    ASSERT_EQ(readText("not JSON"), 2);
    ASSERT_EQ(readText("[]"), 1);

    // Four reads, two notifications: the two that failed left the list alone and must stay silent.
    const std::vector<std::pair<Observable*, int>> expected(2, { &contacts, 0 });
    EXPECT_EQ(observer.received, expected);
    // The changed mark must be gone after notifying.
    EXPECT_FALSE(contacts.hasChanged());
}

TEST(FindContactsFile, SettingIsANameInTheExecutableFolder)
{
    TempAppFolder app;
    WriteFile(app.file("other_contacts.json"), "{}");
    EXPECT_EQ(FindContactsFile("my.json"), app.file("my.json"));
    EXPECT_EQ(FindContactsFile("sub/c.json"), app.file("sub/c.json"));
}

TEST(FindContactsFile, WithoutSettingTakesTheFirstContactsFileThere)
{
    TempAppFolder app;
    EXPECT_EQ(FindContactsFile(""), "");

    // Four near misses, none of which may be taken: a directory with a fitting name, a name
    // without the underscore, an upper-case suffix and a further extension.
    std::filesystem::create_directory(app.file("folder_contacts.json"));
    WriteFile(app.file("contacts.json"), "{}");
    WriteFile(app.file("office_CONTACTS.json"), "{}");
    WriteFile(app.file("office_contacts.json.bak"), "{}");
    EXPECT_EQ(FindContactsFile(""), "");

    WriteFile(app.file("office_contacts.json"), "{}");
    EXPECT_EQ(FindContactsFile(""), app.file("office_contacts.json"));

    // With several candidates the file system's first one wins.
    WriteFile(app.file("_contacts.json"), "{}");
    // The order of a directory listing is unspecified, so the expected name is worked out with the
    // same rule instead of being written down. The bare suffix _contacts.json is a valid candidate
    // too.
    std::string first;
    for (const auto& entry : std::filesystem::directory_iterator(app.path())) {
        const std::string name = entry.path().filename().string();
        if (first.empty() && entry.is_regular_file() && name.ends_with("_contacts.json"))
            first = name;
    }
    EXPECT_EQ(FindContactsFile(""), app.file(first));
}

// Runs the whole chain: the scan decodes the number from the file name, the look-up finds the
// contact, and the record receives the name in its original and upper-case forms. The SIP number
// has no entry of its own and gets its name through the user part 123.
TEST(ContactLookup, ScanTakesNamesFromTheContacts)
{
    TempDir recordings;
    WriteFile(recordings.file("20240131_154511_1_c2lwOjEyM0BwYng.wav"), ""); // sip:123@pbx
    WriteFile(recordings.file("20240131_154512_1_MTIz.wav"), ""); // 123
    WriteFile(recordings.file("20240131_154513_1_NDI.wav"), ""); // 42
    WriteFile(recordings.file("20240131_154514_1_OTk5.wav"), ""); // 999
    appContacts.setEntries({ { "Łukasz Żółw", "", "123", "", "", "" }, { "", "", "", "", "42", "" } });

    std::vector<S_RECORD> records;
    ReadRecordings(recordings.path(), records, LookupContactName);
    // The list is global to the program, so it is emptied before the checks to keep these contacts
    // out of other tests. The records must hold their own names by then.
    appContacts.setEntries({});

    std::vector<std::pair<std::string, std::string>> names;
    for (const S_RECORD& record : records)
        names.emplace_back(record.number, record.contactName + "|" + record.contactNameUpper);
    // Sorted because the order in which the scan returns the recordings is not part of this test.
    std::sort(names.begin(), names.end());
    // A contact without a description (42) and an unknown number (999) look the same in a record:
    // both names are empty.
    const std::vector<std::pair<std::string, std::string>> expected = {
        { "123", "Łukasz Żółw|ŁUKASZ ŻÓŁW" },
        { "42", "|" },
        { "999", "|" },
        { "sip:123@pbx", "Łukasz Żółw|ŁUKASZ ŻÓŁW" },
    };
    EXPECT_EQ(names, expected);
}
