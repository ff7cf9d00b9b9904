// The fast reader of transcription files against jsoncpp, the reference:
// the same results, segments and log lines for every kind of document, and
// the usual ones read without jsoncpp.
#include "core/transcript/TranscriptionFile.h"

#include "Files.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// Makes a file with two segments, of which the caller controls the first. All three arguments go
// in unescaped: text must already be valid inside a JSON string, and from and to can be any JSON
// token, such as true, {} or 2e3. The token list inside the segment has its own "text" member,
// which must not be taken for the text of the segment.
std::string Whisper(const std::string& text, const std::string& from = "0", const std::string& to = "1500")
{
    return "{\n\t\"systeminfo\": \"AVX = 1 | AVX2 = 1\",\n\t\"model\": {\"type\": \"base\", \"vocab\": 51865,"
           " \"audio\": {\"ctx\": 1500}},\n\t\"params\": {\"language\": \"de\", \"translate\": false},\n"
           "\t\"result\": {\"language\": \"de\"},\n\t\"transcription\": [\n\t\t{\n\t\t\t\"timestamps\": {\"from\":"
           " \"00:00:00,000\", \"to\": \"00:00:01,500\"},\n\t\t\t\"offsets\": {\"from\": "
        + from + ", \"to\": " + to + "},\n\t\t\t\"text\": \"" + text
        + "\",\n\t\t\t\"tokens\": [{\"text\": \"x\", \"p\": 0.5, \"t_dtw\": -1}]\n\t\t},\n\t\t{\"offsets\": {\"from\": "
          "1500,"
          " \"to\": 3000}, \"text\": \" zweite\"}\n\t]\n}\n";
}

struct Case {
    const char* name;
    std::string text;
    bool fast; // expected to be read without jsoncpp
};

// Shared by the table test, which also checks the fast flag, and by the mangling test, which only
// takes the texts as raw material.
std::vector<Case> Cases()
{
    // Several cases sit on either side of a limit: an offset of 2^32 is still read by the fast
    // reader, one of 2^64 is left to jsoncpp; 1e-400 is read, 1e400 is not. Skipped members count
    // too, since a bad value there changes the outcome for the whole document. In the control
    // character case the literal is split because \x01b would be a single escape.
    return {
        { "whisper output", Whisper(" Guten Tag, hier ist Müller."), true },
        { "escapes", Whisper(" \\\"zitiert\\\" \\u00e9\\ud83d\\ude00 \\n\\t\\\\ \\/"), true },
        { "escaped zero byte", Whisper(" a\\u0000b"), true },
        { "lone low surrogate", Whisper(" \\udc00"), false },
        { "lone high surrogate", Whisper(" \\ud800x"), false },
        { "empty array", "{\"transcription\": []}", true },
        { "no transcription", "{\"result\": {}}", true },
        { "transcription not an array", "{\"transcription\": {\"a\": 1}}", true },
        { "root an array", "[1, 2]", false },
        { "root a string", "\"text\"", false },
        { "empty", "", false },
        { "blank", " \n\t ", false },
        { "comment", "// a note\n" + Whisper(" x"), false },
        { "block comment", "{/* c */\"transcription\": []}", false },
        { "raw control character",
            Whisper(std::string(" a\x01"
                                "b\tc")),
            false },
        { "invalid UTF-8", Whisper(" a\xff\xfe b \xc3"), false },
        { "byte order mark", "\xEF\xBB\xBF" + Whisper(" bom"), false },
        { "trailing text", Whisper(" x") + " garbage", false },
        { "second document", Whisper(" x") + Whisper(" y"), false },
        { "duplicate transcription", "{\"transcription\": [], \"transcription\": [{\"text\": \"b\"}]}", false },
        { "duplicate text", "{\"transcription\": [{\"text\": \"a\", \"text\": \"b\"}]}", false },
        { "duplicate offset", "{\"transcription\": [{\"offsets\": {\"from\": 1, \"from\": 2}, \"text\": \"a\"}]}",
            false },
        { "real offset", Whisper(" r", "1.75", "2e3"), false },
        { "negative offset", Whisper(" n", "-5", "10"), true },
        { "minus zero", Whisper(" z", "-0", "10"), true },
        { "largest offset", Whisper(" l", "4294967295", "4294967295"), true },
        { "offset above 32 bits", Whisper(" o", "4294967296", "10"), true },
        { "offset above 64 bits", Whisper(" o", "18446744073709551616", "10"), false },
        { "boolean and null offsets", Whisper(" b", "true", "null"), true },
        { "string offset", Whisper(" s", "\"12\"", "10"), true },
        { "object offset", Whisper(" s", "{}", "[]"), true },
        { "missing members",
            "{\"transcription\": [{\"offsets\": {}, \"text\": \" a\"}, {\"text\": \" b\"}, {\"offsets\": {\"from\": "
            "1}},"
            " 7, \"x\", null, {\"offsets\": 3, \"text\": \" c\"}, {\"offsets\": {\"to\": 9}, \"text\": 5}]}",
            true },
        { "members in another order",
            "{\"transcription\": [{\"text\": \" t\", \"offsets\": {\"to\": 2, \"from\": 1}}]}", true },
        { "escaped key", "{\"tr\\u0061nscription\": [{\"text\": \" k\"}]}", true },
        { "key with a zero byte", "{\"transcription\\u0000\": [{\"text\": \" k\"}]}", true },
        { "truncated", Whisper(" x").substr(0, 200), false },
        { "missing comma", "{\"transcription\": [{\"text\": \" a\"} {\"text\": \" b\"}]}", false },
        { "trailing comma", "{\"transcription\": [{\"text\": \" a\"},]}", false },
        { "bad atom in skipped member", "{\"model\": tru, \"transcription\": []}", false },
        { "huge number in skipped member", "{\"model\": 1e400, \"transcription\": []}", false },
        { "tiny number in skipped member", "{\"model\": 1e-400, \"transcription\": []}", true },
        { "big integer in skipped member", "{\"model\": 123456789012345678901234567890, \"transcription\": []}",
            false },
        { "deep nesting", "{\"model\": " + std::string(300, '[') + std::string(300, ']') + ", \"transcription\": []}",
            false },
        { "too deep for jsoncpp", std::string(1200, '[') + std::string(1200, ']'), false },
    };
}

struct Result {
    TranscriptionFileContent content;
    bool leftToReference = false;
};

// Each call starts with an empty result and buffer, so nothing from one parser can reach the
// other. The outcome is taken from the content, which carries the result codes and log lines.
Result Read(const std::string& path, TranscriptionParser parser)
{
    Result result;
    std::string buffer;
    // The counter is shared by all reads, so only its change tells whether this one went to
    // jsoncpp. That holds as long as nothing else parses a transcription between the two calls.
    const uint64_t before = GetTranscriptionParseCounts().leftToReference;
    ReadTranscriptionFile(path, result.content, buffer, nullptr, parser);
    result.leftToReference = GetTranscriptionParseCounts().leftToReference != before;
    return result;
}

// Compares error codes and log lines as well as the data, so the two parsers must also fail in the
// same way.
void ExpectSame(
    const TranscriptionFileContent& fast, const TranscriptionFileContent& reference, const std::string& where)
{
    EXPECT_EQ(fast.readResult, reference.readResult) << where;
    EXPECT_EQ(fast.dataResult, reference.dataResult) << where;
    EXPECT_EQ(fast.readLog.lines(), reference.readLog.lines()) << where;
    EXPECT_EQ(fast.dataLog.lines(), reference.dataLog.lines()) << where;
    EXPECT_EQ(fast.data.searchText(), reference.data.searchText()) << where;
    // The search text alone would not be enough: the segments "x" and "y" join to the same string
    // as the single segment "x y".
    const std::vector<Transcription> a = fast.data.segments();
    const std::vector<Transcription> b = reference.data.segments();
    // Ends the helper on different sizes, so that the loop below does not read past the end of b.
    ASSERT_EQ(a.size(), b.size()) << where;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].from, b[i].from) << where << " " << i;
        EXPECT_EQ(a[i].to, b[i].to) << where << " " << i;
        EXPECT_EQ(a[i].text, b[i].text) << where << " " << i;
    }
}

TEST(TranscriptionParser, FastReaderGivesWhatJsoncppGivesForEveryKindOfDocument)
{
    TempDir folder;
    const std::string path = folder.file("x_MONO.json");
    for (const Case& c : Cases()) {
        // Both parsers read the same path, so a log line that names the file cannot differ between
        // them.
        WriteFile(path, c.text);
        const Result fast = Read(path, TranscriptionParser::Fast);
        const Result reference = Read(path, TranscriptionParser::Reference);
        ExpectSame(fast.content, reference.content, c.name);
        // Needed besides the comparison: a document that is handed to jsoncpp gives equal results
        // by itself, so only this check notices when the fast reader stops taking a case it
        // should, or takes one it should leave.
        EXPECT_EQ(fast.leftToReference, !c.fast) << c.name;
    }
}

TEST(TranscriptionParser, MissingFolderOrOversizedFileGivesWhatReadJsonFileGives)
{
    TempDir folder;
    // One byte over the limit, the smallest size that must be refused.
    WriteFile(folder.file("large.json"), std::string(kMaxTranscriptionFileBytes + 1, ' '));
    std::filesystem::create_directory(folder.file("folder.json"));
    for (const char* name : { "missing.json", "folder.json", "large.json" }) {
        const Result fast = Read(folder.file(name), TranscriptionParser::Fast);
        const Result reference = Read(folder.file(name), TranscriptionParser::Reference);
        ExpectSame(fast.content, reference.content, name);
        EXPECT_NE(fast.content.readResult, 0) << name;
        // Equal logs could also both be empty, so the single line is checked on its own.
        EXPECT_EQ(fast.content.readLog.lines().size(), 1u) << name;
    }
}

// Documents made from the cases by cutting, doubling and changing bytes:
// whatever the fast reader takes, it takes as jsoncpp does.
TEST(TranscriptionParser, MangledDocumentsGiveWhatJsoncppGives)
{
    TempDir folder;
    const std::string path = folder.file("x_L.json");
    std::mt19937 random(20240131);
    const std::vector<Case> cases = Cases();
    // Mostly characters with a meaning in JSON, numbers and literals, so an edit often changes the
    // structure and not just a text. The last three bytes are a control character and the two
    // halves of one UTF-8 letter, which are invalid when inserted alone.
    const std::string alphabet = "{}[]\",:\\ 0123456789-.eEtrufalsn\x01\xc3\xa9";
    for (int round = 0; round < 3000; ++round) {
        std::string text = cases[random() % cases.size()].text;
        const int edits = 1 + static_cast<int>(random() % 3);
        // One to three edits per document. The loop ends early once the text is empty, because the
        // remainder by a size of 0 is undefined; an empty document is then tested as it is.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = random() % text.size();
            switch (random() % 3) {
            case 0:
                text[at] = alphabet[random() % alphabet.size()];
                break;
            case 1:
                text.erase(at, 1 + random() % 4);
                break;
            default:
                text.insert(at, 1, alphabet[random() % alphabet.size()]);
                break;
            }
        }
        WriteFile(path, text);
        // The order in which the two arguments are evaluated is not fixed, which does not matter
        // here, as each read fills a result of its own.
        ExpectSame(Read(path, TranscriptionParser::Fast).content, Read(path, TranscriptionParser::Reference).content,
            "round " + std::to_string(round) + ": " + text);
        // Stops at the first round that differs, so the output shows one document with its round
        // number and not thousands.
        if (HasFailure())
            return;
    }
}

} // namespace
