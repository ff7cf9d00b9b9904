/*
 * Checks how Settings travels between memory and its JSON file. The fixture gives a test its own
 * folder and file path; a test puts text there, calls read with a screen size, then compares
 * members, the log and the return code. Read gives 0 on success, 2 for a file that is missing,
 * empty or not JSON, and 1 for a path that is a folder or a value of the wrong type. Write gives 0
 * or 1, and the later tests make it fail in several ways to show that the old file survives. A
 * parse failure is remembered inside the Settings object, so some tests must read and write with
 * the same object.
 */
#include "core/settings/Settings.h"

#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "TmpfsMount.h"

#include <json/reader.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The expected window positions below follow from these sizes: with the default width of 600 the
// largest positionX is 1920 - 600 = 1320, and with the default height of 500 the largest positionY
// is 1048 - 500 = 548.
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080; // usable height 1048

// Compared byte for byte with what write produces, so indentation, the spaces around colons and
// the final newline count. Keys stand in alphabetical order because jsoncpp keeps object members
// sorted. A new setting or a changed default has to be entered here too.
const char* const kDefaultsFile = R"({
   "audio" : {
      "outputDevice" : "",
      "playbackSpeed" : 1.0,
      "volume" : 100
   },
   "contacts" : {
      "fileName" : ""
   },
   "frmMain" : {
      "alwaysOnTop" : false,
      "height" : 500,
      "maximized" : false,
      "positionX" : 30,
      "positionY" : 30,
      "width" : 600
   },
   "logging" : {
      "flush" : false,
      "logToFile" : false,
      "maxFileSize" : 10485760,
      "maxUiLogLines" : 5000
   },
   "recordings" : {
      "columnWidths" : [],
      "folder" : "recordings",
      "includeSubfolders" : true,
      "namingScheme" : "auto",
      "sortColumn" : -1,
      "sortDescending" : true,
      "transcriptionFilter" : 1
   },
   "transcription" : {
      "automatic" : false,
      "engine" : "program",
      "language" : "",
      "model" : "whisper.cpp/models/ggml-base.en.bin",
      "modelBaseUrl" : "https://huggingface.co/ggerganov/whisper.cpp/resolve/main",
      "parallelJobs" : 0,
      "serverModel" : "whisper-1",
      "servers" : [],
      "skipSilence" : true,
      "speechAboveNoiseDb" : 10,
      "speechMergeGapMs" : 600,
      "speechMinimumDbfs" : -55,
      "speechMinimumMs" : 120,
      "speechPadMs" : 200,
      "speechPauseMs" : 300,
      "threadCount" : 2,
      "whisperExe" : "whisper.cpp/whisper-cli"
   }
}
)";

// Copies the settings into one tuple so that two objects can be compared with a single EXPECT_EQ.
// A member missing from this list goes unnoticed by those comparisons; readError and unparsedFile
// are not part of it. The tuple holds copies, so passing a temporary Settings is fine.
auto Members(const Settings& s)
{
    return std::make_tuple(s.frmMain.positionX, s.frmMain.positionY, s.frmMain.height, s.frmMain.width,
        s.frmMain.maximized, s.frmMain.alwaysOnTop, s.logging.logToFile, s.logging.flush, s.logging.maxFileSize,
        s.logging.maxUiLogLines, s.contacts.fileName, int { s.recordings.transcriptionFilter }, s.audio.outputDevice,
        s.audio.playbackSpeed, s.audio.volume,
        s.transcription.whisperExe, s.transcription.model, s.transcription.language, s.transcription.threadCount,
        s.transcription.parallelJobs, s.transcription.engine, s.transcription.servers, s.transcription.serverModel,
        s.transcription.modelBaseUrl, s.recordings.sortColumn, s.recordings.sortDescending,
        s.recordings.columnWidths, s.transcription.skipSilence, s.transcription.speechAboveNoiseDb,
        s.transcription.speechMinimumDbfs, s.transcription.speechMergeGapMs, s.transcription.speechPadMs,
        s.transcription.speechMinimumMs, s.transcription.speechPauseMs, s.recordings.folder,
        s.recordings.includeSubfolders, s.recordings.namingScheme);
}

// Gives the members compared by Members a value different from the default, so that a setting
// which is lost or reset shows up. A new setting needs a non-default value here as well.
Settings NonDefaultSettings()
{
    Settings s;
    // A size of 1960 does not fit a 1920 x 1080 screen and would be corrected on reading. Tests
    // that read into or from these values therefore use a 3000 x 3000 screen or replace frmMain
    // first.
    s.frmMain = { 40, 7, 1000, 1960, true, true };
    // 4294967295 is the largest 32-bit unsigned value; it would not survive a detour through a
    // signed int.
    s.logging = { true, true, 0, 4294967295u };
    s.contacts.fileName = "office_contacts.json";
    s.recordings.transcriptionFilter = 6;
    // Quotes and a backslash have to be escaped on writing and unescaped on reading.
    s.audio.outputDevice = "Desk \"USB\" Speakers\\2";
    s.audio.playbackSpeed = 1.75;
    s.audio.volume = 35;
    s.transcription = { "/opt/whisper/whisper-cli", "/opt/models/tiny.bin", "pl", 16, 3, "server",
        { "http://gpu-box:8080/inference", "https://stt.example.org/v1/audio/transcriptions" }, "large-v3",
        "http://mirror.local/models", false, 14, -48, 800, 150, 90, 250 };
    s.recordings.sortColumn = 2;
    s.recordings.sortDescending = false;
    s.recordings.columnWidths = { 24, 140, 110, 160, 220, 40, 90, 80 };
    s.recordings.folder = "/srv/calls/of \"the office\"";
    s.recordings.includeSubfolders = false;
    s.recordings.namingScheme = "{date}_{time}_{number}";
    return s;
}

// Fixture with a fresh folder per test, so files left by one test cannot influence the next.
class SettingsFileTest : public ::testing::Test {
protected:
    // Replaces the file at path with the text, then reads it for a 1920 x 1080 screen. The
    // settings are passed in rather than created here, so a test can preset members and see which
    // ones the read leaves alone.
    int readText(Settings& settings, const std::string& text)
    {
        WriteFile(path, text);
        return settings.read(path, kScreenWidth, kScreenHeight);
    }

    // Lists the folder that holds path, which exposes leftover temporary files and kept copies.
    std::vector<std::string> folderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path.substr(0, path.rfind('/'))))
            names.push_back(entry.path().filename().string());
        // A directory iterator returns names in no defined order, so they are sorted to allow
        // comparison with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must stay declared before path: members are initialised in order of declaration, and path is
    // built from folder.
    TempDir folder;
    std::string path = folder.file("vellowin.json");
};

} // namespace

TEST_F(SettingsFileTest, DefaultsAreWrittenAsTheDocumentedFile)
{
    ASSERT_EQ(Settings().write(path), 0);
    EXPECT_EQ(ReadFile(path), kDefaultsFile);
}

// Parses the written text with jsoncpp and lets StyledWriter format it again; equal text means
// write uses the same layout and escapes. The negative number, the control characters and the
// filled lists cover cases that the defaults file does not contain.
TEST_F(SettingsFileTest, LayoutIsStyledWriterLayout)
{
    Settings settings = NonDefaultSettings();
    settings.frmMain.positionX = -40;
    settings.audio.outputDevice = "tab\there, line\nbreak, bell\x07";
    ASSERT_EQ(settings.write(path), 0);

    const std::string written = ReadFile(path);
    Json::Value parsed;
    ASSERT_TRUE(Json::Reader().parse(written, parsed));
    EXPECT_EQ(written, Json::StyledWriter().write(parsed));
}

TEST_F(SettingsFileTest, RoundTripKeepsEveryMember)
{
    Settings original = NonDefaultSettings();
    // This window lies fully inside the screen, so reading applies no correction that would break
    // the comparison.
    original.frmMain = { 100, 50, 700, 900, true, false };
    original.contacts.fileName = "łódź_contacts.json";
    // Mixes valid UTF-8 with the lone byte E9, which is not valid UTF-8, and two control
    // characters. The bytes must come back unchanged, whatever their encoding.
    original.audio.outputDevice = "Głośniki \xE9 cp1250 \x7F\x01";
    ASSERT_EQ(original.write(path), 0);

    const std::string written = ReadFile(path);
    EXPECT_NE(written.find("\"łódź_contacts.json\""), std::string::npos);
    EXPECT_NE(written.find("\"Głośniki \xE9 cp1250 \x7F\\u0001\""), std::string::npos);

    Settings restored;
    ASSERT_EQ(restored.read(path, kScreenWidth, kScreenHeight), 0);
    EXPECT_EQ(Members(restored), Members(original));
}

// Shows which return code belongs to which state of the file, and that none of these files changes
// a member. A group of the wrong type, such as a number for frmMain, counts as absent and is not
// an error.
TEST_F(SettingsFileTest, FileDecidesTheResult)
{
    struct Case {
        const char* name;
        std::function<void(const std::string&)> prepare;
        int result;
    };
    const std::vector<Case> cases = {
        { "missing file", [](const std::string& p) { std::filesystem::remove(p); }, 2 },
        { "empty file", [](const std::string& p) { WriteFile(p, ""); }, 2 },
        { "only a comment", [](const std::string& p) { WriteFile(p, "// nothing\n"); }, 2 },
        { "broken JSON", [](const std::string& p) { WriteFile(p, "{\"frmMain\": {\"width\": 700"); }, 2 },
        { "a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, 1 },
        { "empty object", [](const std::string& p) { WriteFile(p, "{}"); }, 0 },
        { "array root", [](const std::string& p) { WriteFile(p, "[1, 2]"); }, 0 },
        { "null root", [](const std::string& p) { WriteFile(p, "null"); }, 0 },
        { "groups of other types", [](const std::string& p) { WriteFile(p, R"({"frmMain": 5, "logging": []})"); }, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder case leaves a directory at path, which the next case could not write a file
        // over.
        std::filesystem::remove_all(path);
        c.prepare(path);
        Settings settings = NonDefaultSettings();
        // The large screen keeps the preset window size within range, so even a successful read
        // has nothing to correct.
        EXPECT_EQ(settings.read(path, 3000, 3000), c.result);
        EXPECT_EQ(Members(settings), Members(NonDefaultSettings()));
    }
}

TEST_F(SettingsFileTest, TextThatIsNotJsonIsLoggedWithTheParsersMessage)
{
    struct Case {
        const char* text;
        const char* message;
    };
    const std::vector<Case> cases = {
        { "{ \"frmMain\" : { \"width\" : 700, } }", "Line 1, Column 32: Missing '}' or object member name" },
        { "{\n  \"logging\": {\"flush\": true\n", "Line 3, Column 1: Missing ',' or '}' in object declaration" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        Settings settings = NonDefaultSettings();
        EXPECT_EQ(readText(settings, c.text), 2);
        EXPECT_EQ(settings.readError, c.message);
        EXPECT_EQ(Members(settings), Members(NonDefaultSettings()));
        EXPECT_TRUE(log.contains("Settings file " + path + " cannot be read: " + c.message
            + "; the default settings are used"));
    }
    // A file that is only missing or empty is no error the user made.
    for (const char* text : { "", " \n" }) {
        Settings settings;
        readText(settings, text);
        EXPECT_TRUE(settings.readError.empty()) << text;
        EXPECT_TRUE(settings.unparsedFile.empty()) << text;
    }
}

// A file that failed to parse may hold settings typed by hand, so write moves it aside under a
// free name before putting the new file in its place.
TEST_F(SettingsFileTest, AFileThatCouldNotBeParsedIsKeptBeforeTheNextWrite)
{
    const std::string typo = "{ \"frmMain\" : { \"width\" : 700, } }\n";
    // The name .broken is already taken and its content must survive, so the copy has to go to
    // .broken.2.
    WriteFile(path + ".broken", "an older one");
    Settings settings;
    ASSERT_EQ(readText(settings, typo), 2);
    LogCapture log;
    ASSERT_EQ(settings.write(path), 0);
    EXPECT_EQ(ReadFile(path + ".broken"), "an older one");
    EXPECT_EQ(ReadFile(path + ".broken.2"), typo);
    EXPECT_EQ(ReadFile(path), kDefaultsFile);
    EXPECT_TRUE(log.contains("Settings file " + path + " kept as " + path + ".broken.2"));

    // Kept once: the next write replaces the file written by this run.
    ASSERT_EQ(settings.write(path), 0);
    EXPECT_EQ(folderEntries(), (std::vector<std::string> { "vellowin.json", "vellowin.json.broken",
                                   "vellowin.json.broken.2" }));

    // A file that was read is replaced as before.
    Settings good;
    // The file now holds valid JSON written above. After a successful read, write makes no further
    // copy and the folder stays at three entries.
    ASSERT_EQ(good.read(path, kScreenWidth, kScreenHeight), 0);
    ASSERT_EQ(good.write(path), 0);
    EXPECT_EQ(folderEntries().size(), 3u);
}

// When the unparsable file cannot be put aside, write gives up with 1 instead of destroying the
// only copy.
TEST_F(SettingsFileTest, AFileThatCannotBeKeptIsNotOverwritten)
{
    const std::string typo = "{ \"frmMain\" : { \"width\" : 700, } }\n";
    // Mounted before the file is written, because a mount hides what the folder held until then.
    TmpfsMount mount(folder.path(), "size=64k");
    if (!mount.ok())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    Settings settings;
    ASSERT_EQ(readText(settings, typo), 2);
    // Comes after readText, which still needs to create the file.
    ASSERT_TRUE(mount.makeReadOnly());
    LogCapture log;
    EXPECT_EQ(settings.write(path), 1);
    EXPECT_EQ(ReadFile(path), typo);
    EXPECT_TRUE(log.containsText("cannot be kept as " + path + ".broken"));
}

// Puts one JSON value into one key per case and checks the converted member, or the error when the
// type does not fit.
TEST_F(SettingsFileTest, ValuesConvertToTheMemberType)
{
    // The values index the keys array below, so both must keep the same order.
    enum Kind { Signed, Unsigned, Boolean, Text };
    struct Case {
        Kind kind;
        const char* json;
        std::string expected; // empty for a conversion error
    };
    // Fractions are cut off, not rounded: 4.9 gives 4 and 0.99 gives 0. Numbers outside the 32-bit
    // type, such as 1e10 or -1 for an unsigned member, are errors. 2147483647 still converts but
    // exceeds the 1048576000 allowed for maxFileSize, so the default 10485760 appears. Null gives
    // the zero value of the type and is not an error.
    const std::vector<Case> cases = {
        { Signed, "null", "0" },
        { Signed, "12", "12" },
        // The bounds of 32 bits convert, and are then out of the member's own range.
        { Signed, "2147483647", "10485760" },
        { Signed, "2147483648", "" },
        { Signed, "-2147483648", "10485760" },
        { Signed, "-2147483649", "" },
        { Signed, "4.9", "4" },
        { Signed, "0.99", "0" },
        { Signed, "3e5", "300000" },
        { Signed, "1e10", "" },
        { Signed, "true", "1" },
        { Signed, "false", "0" },
        { Signed, "\"12\"", "" },
        { Signed, "[12]", "" },
        { Signed, "{}", "" },
        { Unsigned, "null", "0" },
        { Unsigned, "7", "7" },
        { Unsigned, "4294967295", "4294967295" },
        { Unsigned, "4294967296", "" },
        { Unsigned, "-1", "" },
        { Unsigned, "4.9", "4" },
        { Unsigned, "true", "1" },
        { Unsigned, "false", "0" },
        { Unsigned, "\"7\"", "" },
        { Unsigned, "[]", "" },
        { Unsigned, "{\"a\": 1}", "" },
        { Boolean, "null", "false" },
        { Boolean, "0", "false" },
        { Boolean, "1", "true" },
        { Boolean, "-3", "true" },
        { Boolean, "18446744073709551615", "true" },
        { Boolean, "0.0", "false" },
        { Boolean, "0.5", "true" },
        { Boolean, "true", "true" },
        { Boolean, "false", "false" },
        { Boolean, "\"true\"", "" },
        { Boolean, "[true]", "" },
        { Boolean, "{}", "" },
        { Text, "null", "(empty)" },
        { Text, "\"a\\\\b \\u0142\"", "a\\b ł" },
        { Text, "true", "true" },
        { Text, "false", "false" },
        { Text, "5", "" },
        { Text, "1.5", "" },
        { Text, "[\"x\"]", "" },
        { Text, "{}", "" },
    };
    const char* const keys[] = { "maxFileSize", "maxUiLogLines", "logToFile", "fileName" };
    for (const Case& c : cases) {
        const std::string key = keys[c.kind];
        const std::string group = c.kind == Text ? "contacts" : "logging";
        SCOPED_TRACE(key + " = " + c.json);
        // threadCount is read after both groups: it shows whether reading went on.
        const std::string text
            = "{\"" + group + "\": {\"" + key + "\": " + c.json + "}, \"transcription\": {\"threadCount\": 9}}";
        Settings settings;
        // Preset so that the null case proves something: the name must turn empty, which differs
        // from leaving the member untouched.
        settings.contacts.fileName = "before";
        LogCapture log;
        const int result = readText(settings, text);

        if (c.expected.empty()) {
            EXPECT_EQ(result, 1);
            // 2 is the default; the 9 from the file was not reached because reading stopped at the
            // bad value.
            EXPECT_EQ(settings.transcription.threadCount, 2u);
            ASSERT_EQ(log.messages().size(), 1u);
            EXPECT_TRUE(log.containsText(group + "." + key));
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(settings.transcription.threadCount, 9u);
        EXPECT_TRUE(log.messages().empty());
        switch (c.kind) {
        case Signed:
            EXPECT_EQ(std::to_string(settings.logging.maxFileSize), c.expected);
            break;
        case Unsigned:
            EXPECT_EQ(std::to_string(settings.logging.maxUiLogLines), c.expected);
            break;
        case Boolean:
            EXPECT_EQ(settings.logging.logToFile ? "true" : "false", c.expected);
            break;
        case Text:
            // An empty expected string already means a conversion error, so an empty name is
            // compared as "(empty)".
            EXPECT_EQ(settings.contacts.fileName.empty() ? "(empty)" : settings.contacts.fileName, c.expected);
            break;
        }
    }
}

// Reading stops at the first bad value without undoing what it has already taken over: width is
// kept, while height and what is read after it stay at their defaults.
TEST_F(SettingsFileTest, ConversionErrorKeepsEarlierKeysAndStopsThere)
{
    Settings settings;
    LogCapture log;
    EXPECT_EQ(readText(settings, R"({"frmMain": {"width": 700, "height": "tall", "positionX": 5, "maximized": true},
                                    "logging": {"logToFile": true}})"),
        1);
    // jsoncpp sorts keys, which puts height before width. That width arrives shows that read asks
    // for the keys in its own order and does not walk through the parsed object.
    EXPECT_EQ(settings.frmMain.width, 700);
    EXPECT_EQ(settings.frmMain.height, 500);
    EXPECT_EQ(settings.frmMain.positionX, 30);
    EXPECT_FALSE(settings.frmMain.maximized);
    EXPECT_FALSE(settings.logging.logToFile);
    EXPECT_EQ(log.messages(),
        std::vector<std::string> {
            "Settings file " + path + ": invalid value of frmMain.height, the remaining settings are not read" });
}

// A list is replaced as a whole or not at all. The first address here is valid, yet the 7 after it
// makes the old list stay.
TEST_F(SettingsFileTest, ListWithAWrongElementIsAConversionError)
{
    Settings settings;
    settings.transcription.servers = { "http://kept:8080/inference" };
    LogCapture log;
    EXPECT_EQ(readText(settings, R"({"transcription": {"servers": ["http://a:1/inference", 7]}})"), 1);
    EXPECT_EQ(settings.transcription.servers, std::vector<std::string> { "http://kept:8080/inference" });
    EXPECT_EQ(readText(settings, R"({"recordings": {"columnWidths": "wide"}})"), 1);
    EXPECT_TRUE(settings.recordings.columnWidths.empty());
}

// Values of the right type but outside their range are corrected, and read still returns 0.
TEST_F(SettingsFileTest, RangeCorrectionsAtTheirBounds)
{
    struct Case {
        const char* json;
        std::function<void(const Settings&)> check;
    };
    // An unusable size falls back to 400 or 300, not to the defaults 600 and 500. Height may
    // exceed the usable 1048 by 20: 1068 is accepted, 1069 is not.
    const std::vector<Case> cases = {
        { R"({"frmMain": {"width": 3000}})", [](const Settings& s) { EXPECT_EQ(s.frmMain.width, 400); } },
        { R"({"frmMain": {"width": 1941}})", [](const Settings& s) { EXPECT_EQ(s.frmMain.width, 400); } },
        { R"({"frmMain": {"width": 1930}})",
            [](const Settings& s) {
                EXPECT_EQ(s.frmMain.width, 1930);
                // The window is wider than the screen, so the right edge decides: 1920 - 1930 =
                // -10. This correction prevails over the one that turns negative positions into 0.
                EXPECT_EQ(s.frmMain.positionX, -10);
            } },
        { R"({"frmMain": {"width": 250}})", [](const Settings& s) { EXPECT_EQ(s.frmMain.width, 250); } },
        { R"({"frmMain": {"width": 249}})", [](const Settings& s) { EXPECT_EQ(s.frmMain.width, 400); } },
        { R"({"frmMain": {"height": 200}})", [](const Settings& s) { EXPECT_EQ(s.frmMain.height, 200); } },
        { R"({"frmMain": {"height": 199}})", [](const Settings& s) { EXPECT_EQ(s.frmMain.height, 300); } },
        { R"({"frmMain": {"height": 1068}})",
            [](const Settings& s) {
                EXPECT_EQ(s.frmMain.height, 1068);
                EXPECT_EQ(s.frmMain.positionY, 1048 - 1068);
            } },
        { R"({"frmMain": {"height": 1069}})", [](const Settings& s) { EXPECT_EQ(s.frmMain.height, 300); } },
        { R"({"frmMain": {"positionX": -5, "positionY": -1}})",
            [](const Settings& s) {
                EXPECT_EQ(s.frmMain.positionX, 0);
                EXPECT_EQ(s.frmMain.positionY, 0);
            } },
        { R"({"frmMain": {"positionX": 1320, "positionY": 548}})",
            [](const Settings& s) {
                // Exactly at the limit, since 1320 + 600 = 1920 and 548 + 500 = 1048. One pixel
                // more, as in the next case, is pulled back.
                EXPECT_EQ(s.frmMain.positionX, 1320);
                EXPECT_EQ(s.frmMain.positionY, 548);
            } },
        { R"({"frmMain": {"positionX": 1321, "positionY": 2147483647}})",
            [](const Settings& s) {
                EXPECT_EQ(s.frmMain.positionX, 1320);
                EXPECT_EQ(s.frmMain.positionY, 548);
            } },
        { R"({"frmMain": {"height": 700, "positionX": 77}})",
            [](const Settings& s) {
                // Width is absent from the file and keeps the value it had before the read.
                EXPECT_EQ(s.frmMain.width, 600);
                EXPECT_EQ(s.frmMain.positionX, 77);
            } },
        { R"({"logging": {"maxFileSize": 1048576000}})",
            [](const Settings& s) { EXPECT_EQ(s.logging.maxFileSize, 1048576000); } },
        { R"({"logging": {"maxFileSize": 1048576001}})",
            [](const Settings& s) { EXPECT_EQ(s.logging.maxFileSize, 10485760); } },
        { R"({"logging": {"maxFileSize": 0}})", [](const Settings& s) { EXPECT_EQ(s.logging.maxFileSize, 0); } },
        { R"({"logging": {"maxFileSize": -1}})",
            [](const Settings& s) { EXPECT_EQ(s.logging.maxFileSize, 10485760); } },
        { R"({"recordings": {"transcriptionFilter": 0}})",
            [](const Settings& s) { EXPECT_EQ(s.recordings.transcriptionFilter, 0); } },
        { R"({"recordings": {"transcriptionFilter": 6}})",
            [](const Settings& s) { EXPECT_EQ(s.recordings.transcriptionFilter, 6); } },
        { R"({"recordings": {"transcriptionFilter": 7}})",
            [](const Settings& s) { EXPECT_EQ(s.recordings.transcriptionFilter, 3); } },
        { R"({"recordings": {"transcriptionFilter": -1}})",
            [](const Settings& s) { EXPECT_EQ(s.recordings.transcriptionFilter, 3); } },
        { R"({"audio": {"volume": 0}})", [](const Settings& s) { EXPECT_EQ(s.audio.volume, 0u); } },
        { R"({"audio": {"volume": 100}})", [](const Settings& s) { EXPECT_EQ(s.audio.volume, 100u); } },
        { R"({"audio": {"volume": 101}})", [](const Settings& s) { EXPECT_EQ(s.audio.volume, 100u); } },
        { R"({"audio": {"volume": 4294967295}})", [](const Settings& s) { EXPECT_EQ(s.audio.volume, 100u); } },
        { R"({"frmMain": {"maximized": 1}, "transcription": {"threadCount": 4.9}})",
            [](const Settings& s) {
                EXPECT_TRUE(s.frmMain.maximized);
                EXPECT_EQ(s.transcription.threadCount, 4u);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Settings settings;
        // Differs from the default 1, so the cases 7 and -1 show that an invalid filter leaves the
        // previous value in place.
        settings.recordings.transcriptionFilter = 3;
        EXPECT_EQ(readText(settings, c.json), 0);
        c.check(settings);
    }
}

// Read accepts comments and unknown keys, but write builds the file from the members, so both are
// gone after the next save.
TEST_F(SettingsFileTest, CommentsAndUnknownKeysAreNotWrittenBack)
{
    Settings settings;
    ASSERT_EQ(readText(settings, R"(// written by hand
{
   "frmMain" : { "width" : 610, /* a bit wider */ "colour" : "blue" },
   "plugins" : [ "x" ]
}
)"),
        0);
    EXPECT_EQ(settings.frmMain.width, 610);
    ASSERT_EQ(settings.write(path), 0);

    // Default settings with the same width, written separately: equal files mean that nothing but
    // the width came over from the handwritten text.
    Settings expected;
    expected.frmMain.width = 610;
    ASSERT_EQ(expected.write(folder.file("expected.json")), 0);
    EXPECT_EQ(ReadFile(path), ReadFile(folder.file("expected.json")));
}

TEST(TranscriptionFilterName, NamesEveryMode)
{
    const std::vector<std::pair<int, std::string>> cases = {
        { 0, "Call details" },
        { 1, "Details and transcripts" },
        { 2, "Details and my side" },
        { 3, "Details and the other side" },
        { 4, "Transcripts" },
        { 5, "My side" },
        { 6, "The other side" },
        { 7, "???" },
        { -1, "???" },
        { 128, "???" },
    };
    for (const auto& [mode, name] : cases)
        EXPECT_EQ(GetTranscriptionFilterName(mode), name) << mode;
}

// Failures while writing: the old file must stay whole.

namespace {

// Limits the size of files this process may write for as long as the object lives, which makes a
// write fail partway without a full disk. The limit also hits other files of the process, such as
// redirected test output, so keep its scope short.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write call fails with an error instead.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // The hard limit stays as it was, so the destructor can raise the soft limit again without
        // privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Lifts the limit first and then restores the handler, so the default action is not active
    // while the limit still applies.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }
    // A copy would restore the limit and the handler a second time, possibly in the middle of
    // another limit.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved {};
    void (*previousHandler)(int) = SIG_DFL;
};

// Tries to create a file, because permission bits alone say little for root or on a read-only
// mount. The result is taken before the file is closed and removed, and a failed removal is
// ignored since there may be no file.
bool FolderIsWritable(const std::string& folder)
{
    const std::string probe = folder + "/probe";
    std::ofstream out(probe);
    const bool writable = static_cast<bool>(out);
    out.close();
    std::error_code ignored;
    std::filesystem::remove(probe, ignored);
    return writable;
}

} // namespace

TEST_F(SettingsFileTest, WriteReplacesTheOldFileAndLeavesNoTemporary)
{
    // Longer than the new content, so remains of the old text would show if the file were
    // overwritten without being cut. This object has not read the file, so no .broken copy is
    // expected either.
    WriteFile(path, std::string(5000, 'x'));
    ASSERT_EQ(Settings().write(path), 0);
    EXPECT_EQ(ReadFile(path), kDefaultsFile);
    EXPECT_EQ(folderEntries(), std::vector<std::string> { "vellowin.json" });
}

// Write reports the failure and does not create the missing folder.
TEST_F(SettingsFileTest, WriteIntoAMissingFolderFails)
{
    LogCapture log;
    EXPECT_EQ(Settings().write(folder.file("gone/vellowin.json")), 1);
    EXPECT_TRUE(log.containsText("gone/vellowin.json not written"));
    EXPECT_FALSE(std::filesystem::exists(folder.file("gone")));
}

TEST_F(SettingsFileTest, ReadOnlyFolderKeepsTheOldFile)
{
    const std::string old = "{ \"frmMain\" : { \"width\" : 700 } }\n";
    TmpfsMount mount(folder.path(), "size=64k");
    if (::geteuid() == 0) {
        // Permissions do not stop root: use a read-only file system instead.
        if (!mount.ok())
            GTEST_SKIP() << "cannot mount a tmpfs here";
        WriteFile(path, old);
        ASSERT_TRUE(mount.makeReadOnly());
    } else {
        WriteFile(path, old);
        // Without write permission on the folder, no file can be added, renamed or removed in it,
        // although the old file itself stays writable.
        std::filesystem::permissions(
            folder.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
    }
    // Confirms that the setup really blocks writing; otherwise the checks below would fail for a
    // misleading reason.
    ASSERT_FALSE(FolderIsWritable(folder.path()));

    EXPECT_EQ(Settings().write(path), 1);
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(folderEntries(), std::vector<std::string> { "vellowin.json" });
}

TEST_F(SettingsFileTest, ShortWriteKeepsTheOldFile)
{
    const std::string old = "{ \"frmMain\" : { \"width\" : 700 } }\n";
    WriteFile(path, old);
    // Declared outside the block so that the checks, which may print or write, run after the limit
    // is lifted.
    int result = 0;
    {
        // The kernel accepts the first 100 bytes, then refuses with EFBIG.
        FileSizeLimit limit(100);
        result = Settings().write(path);
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(folderEntries(), std::vector<std::string> { "vellowin.json" });
}

TEST_F(SettingsFileTest, FullDiskKeepsTheOldFile)
{
    // Room for four blocks of 4096 bytes. The old file occupies the first and the filler takes the
    // rest, which leaves none for the new settings.
    TmpfsMount mount(folder.path(), "size=16k");
    if (!mount.ok())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string old = "{ \"frmMain\" : { \"width\" : 700 } }\n";
    WriteFile(path, old);
    {
        std::ofstream filler(folder.file("filler"), std::ios::binary);
        const std::string block(4096, 'f');
        // Flushing after each block brings the error out at once; otherwise the stream could
        // buffer data and report the full disk late.
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) { }
    }

    LogCapture log;
    EXPECT_EQ(Settings().write(path), 1);
    EXPECT_EQ(ReadFile(path), old);
    // The filler belongs to the test; a partly written temporary file would appear as a third
    // name.
    EXPECT_EQ(folderEntries(), (std::vector<std::string> { "filler", "vellowin.json" }));
    EXPECT_TRUE(log.containsText("No space left on device"));
}
