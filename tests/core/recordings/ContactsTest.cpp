#include "recordings/Contacts.h"
#include "recordings/Catalogue.h"

#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

class ContactsFileTest : public ::testing::Test {
protected:
    int readText(const std::string& text)
    {
        WriteFile(path, text);
        contacts.setFileName(path);
        return contacts.read();
    }

    std::vector<std::string> descriptions() const
    {
        std::vector<std::string> names;
        for (const Contacts::Entry& entry : contacts.entries)
            names.push_back(entry.description);
        return names;
    }

    TempDir folder;
    std::string path = folder.file("office_contacts.json");
    Contacts contacts;
};

struct NotificationLog : Observer {
    std::vector<std::pair<Observable*, int>> received;
    void update(Observable* observable, int argument) override { received.emplace_back(observable, argument); }
};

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
        EXPECT_EQ(entry ? entry->description : "(none)", expected) << number;
    }
}

TEST_F(ContactsFileTest, ReadsEveryMemberAsText)
{
    ASSERT_EQ(readText(R"({ "Contacts": [ {
        "description": "\u0141\u00f3d\u017a Office", "company": true, "uri": 1.5,
        "uri2": null, "note": "raw ŁÓDŹ \t", "extra": [1, 2] } ], "other": {} })"),
        0);
    ASSERT_EQ(contacts.entries.size(), 1u);
    const Contacts::Entry& entry = contacts.entries[0];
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
        contacts.entries = { { "Kept", "", "1", "", "", "" } };
        std::filesystem::remove(path);
        if (c.text)
            WriteFile(path, c.text);
        contacts.setFileName(path);
        EXPECT_EQ(contacts.read(), c.result);
        EXPECT_EQ(descriptions(), c.descriptions);
    }
}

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
        contacts.entries = { { "Kept", "", "1", "", "", "" } };
        LogCapture log;
        int result = -1;
        EXPECT_NO_THROW(result = readText(c.text));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(descriptions(), c.descriptions);
        ASSERT_EQ(log.messages().size(), 1u);
        EXPECT_TRUE(log.containsText(path));
    }
    // The rest of a contact with a bad member is still found.
    ASSERT_NE(contacts.findByNumber("1"), nullptr);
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

    const std::vector<std::pair<Observable*, int>> expected(2, { &contacts, 0 });
    EXPECT_EQ(observer.received, expected);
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

    std::filesystem::create_directory(app.file("folder_contacts.json"));
    WriteFile(app.file("contacts.json"), "{}");
    WriteFile(app.file("office_CONTACTS.json"), "{}");
    WriteFile(app.file("office_contacts.json.bak"), "{}");
    EXPECT_EQ(FindContactsFile(""), "");

    WriteFile(app.file("office_contacts.json"), "{}");
    EXPECT_EQ(FindContactsFile(""), app.file("office_contacts.json"));

    // With several candidates the file system's first one wins.
    WriteFile(app.file("_contacts.json"), "{}");
    std::string first;
    for (const auto& entry : std::filesystem::directory_iterator(app.path())) {
        const std::string name = entry.path().filename().string();
        if (first.empty() && entry.is_regular_file() && name.ends_with("_contacts.json"))
            first = name;
    }
    EXPECT_EQ(FindContactsFile(""), app.file(first));
}

TEST(ContactLookup, ScanTakesNamesFromTheContacts)
{
    TempDir recordings;
    WriteFile(recordings.file("20240131_154511_1_c2lwOjEyM0BwYng.wav"), ""); // sip:123@pbx
    WriteFile(recordings.file("20240131_154512_1_MTIz.wav"), ""); // 123
    WriteFile(recordings.file("20240131_154513_1_NDI.wav"), ""); // 42
    WriteFile(recordings.file("20240131_154514_1_OTk5.wav"), ""); // 999
    appContacts.entries = { { "Łukasz Żółw", "", "123", "", "", "" }, { "", "", "", "", "42", "" } };

    std::vector<S_RECORD> records;
    ReadRecordings(recordings.path(), records, LookupContactName);
    appContacts.entries.clear();

    std::vector<std::pair<std::string, std::string>> names;
    for (const S_RECORD& record : records)
        names.emplace_back(record.number, record.contactName + "|" + record.contactNameUpper);
    std::sort(names.begin(), names.end());
    const std::vector<std::pair<std::string, std::string>> expected = {
        { "123", "Łukasz Żółw|ŁUKASZ ŻÓŁW" },
        { "42", "|" },
        { "999", "|" },
        { "sip:123@pbx", "Łukasz Żółw|ŁUKASZ ŻÓŁW" },
    };
    EXPECT_EQ(names, expected);
}
