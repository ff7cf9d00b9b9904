/*
 * Checks how the transcription files beside a recording are loaded into its S_RECORD. A table
 * gives the files present and the expected result, flags, search texts and log. For each case
 * LoadTranscriptionState() is called on one record, then ReadRecordings() lists the folder and
 * must reach the same state with the same messages. The later tests look closer at damaged
 * segments, odd bytes, a lone side of a pair, and ReadJsonFile() with its return values, reusable
 * buffer and size limit.
 */
#include "core/catalogue/Catalogue.h"
#include "core/catalogue/Record.h"
#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/Transcription.h"

#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The stem that ties the files together: the recording is this plus ".wav", a transcription this
// plus "_MONO.json", "_L.json" or "_R.json".
const std::string kBase = "20240131_154502_1_MTIz";

// A transcription file with one segment per text, 1 s each.
std::string SegmentsJson(const std::vector<std::string>& texts)
{
    std::string json = "{\"transcription\":[";
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            json += ",";
        // The second text, with i = 1, runs from 1000 to 2000. Texts are put in as they are,
        // without JSON escaping, so they must not contain quotes or backslashes.
        json += "{\"offsets\":{\"from\":" + std::to_string(i * 1000) + ",\"to\":" + std::to_string(i * 1000 + 1000) +
                "},\"text\":\"" + texts[i] + "\"}";
    }
    return json + "]}";
}

// These constants are built when the program starts, in the order they stand here. The case table
// copies them and so has to come after them.
const std::string kLocal = SegmentsJson({"Hello", "World"});
const std::string kRemote = SegmentsJson({" Ärger", " ŁÓDŹ", " ΣΟΦΙΑΣ"});
const std::string kNotJson = "{\"transcription\": [";
// The segment itself would be valid; only the object around the list is absent.
const std::string kRootArray = "[{\"offsets\":{\"from\":0,\"to\":1},\"text\":\"x\"}]";
const std::string kNoTranscription = "{\"result\":{\"language\":\"en\"}}";
const std::string kEmptyArray = "{\"transcription\":[]}";
// Each segment's text is preceded by a space and put in lower case, so "Hello" and "World" give "
// hello world".
const std::string kLocalText = " hello world";
// The segments of kRemote bring a leading space of their own, hence two spaces before each word.
// The last letter shows that lower-casing looks at the position: a sigma at the end of a word
// becomes ς, elsewhere σ.
const std::string kRemoteText = "  ärger  łódź  σοφιας";

struct StateCase {
    std::string title;
    std::map<std::string, std::string> files;  // channel suffix ("MONO", "L", "R") to content
    // 0 when a mono file or a full pair was loaded, and -1 otherwise, which includes a recording
    // with no transcription at all.
    int result;
    bool mono;
    bool stereo;
    std::string localText;
    std::string remoteText;
    std::vector<std::string> log;  // "{MONO}", "{L}", "{R}" stand for the file's path
};

// Lets GoogleTest print a failing case by its title.
std::ostream& operator<<(std::ostream& out, const StateCase& c)
{
    return out << c.title;
}

// An existing MONO file decides alone: even a broken one gives -1, and the L and R files are not
// consulted. Without it both sides are needed, and a single one is passed over with no message. An
// empty list of segments still counts as loaded, with its flag set and no text. The log texts are
// compared letter for letter.
const std::vector<StateCase> kStateCases = {
    {"NoFiles", {}, -1, false, false, "", "", {}},
    {"MonoOnly", {{"MONO", kLocal}}, 0, true, false, kLocalText, "", {}},
    {"OnlyL", {{"L", kLocal}}, -1, false, false, "", "", {}},
    {"OnlyR", {{"R", kRemote}}, -1, false, false, "", "", {}},
    {"Stereo", {{"L", kLocal}, {"R", kRemote}}, 0, false, true, kLocalText, kRemoteText, {}},
    {"MonoHidesStereo", {{"MONO", kRemote}, {"L", kLocal}, {"R", kLocal}}, 0, true, false, kRemoteText, "", {}},
    {"BrokenMonoHidesStereo",
     {{"MONO", kNotJson}, {"L", kLocal}, {"R", kRemote}},
     -1, false, false, "", "",
     {"Failed to parse text from {MONO} as JSON"}},
    {"EmptyMonoFile", {{"MONO", ""}}, -1, false, false, "", "", {"Failed to parse text from {MONO} as JSON"}},
    {"MonoRootArray", {{"MONO", kRootArray}}, -1, false, false, "", "", {"TranscriptionData: unextected JSON root type"}},
    {"MonoRootNumber", {{"MONO", "42"}}, -1, false, false, "", "", {"TranscriptionData: unextected JSON root type"}},
    {"MonoWithoutTranscription",
     {{"MONO", kNoTranscription}, {"L", kLocal}, {"R", kRemote}},
     -1, false, false, "", "",
     {"TranscriptionData/transcription: unexpected type"}},
    {"MonoTranscriptionNotArray",
     {{"MONO", "{\"transcription\":{\"text\":\"x\"}}"}},
     -1, false, false, "", "",
     {"TranscriptionData/transcription: unexpected type"}},
    {"EmptyArrayLoads", {{"MONO", kEmptyArray}}, 0, true, false, "", "", {}},
    {"EmptyArraysLoadStereo", {{"L", kEmptyArray}, {"R", kEmptyArray}}, 0, false, true, "", "", {}},
    {"BrokenLStopsBeforeR",
     {{"L", kNotJson}, {"R", kNotJson}},
     -1, false, false, "", "",
     {"Failed to parse text from {L} as JSON"}},
    {"BrokenR", {{"L", kLocal}, {"R", kNotJson}}, -1, false, false, "", "", {"Failed to parse text from {R} as JSON"}},
    // Both files are read before either is parsed.
    {"BadRootLThenBrokenR",
     {{"L", kRootArray}, {"R", kNotJson}},
     -1, false, false, "", "",
     {"Failed to parse text from {R} as JSON"}},
    {"BadRootLStopsBeforeR",
     {{"L", kRootArray}, {"R", kNoTranscription}},
     -1, false, false, "", "",
     {"TranscriptionData: unextected JSON root type"}},
    {"BadRootR", {{"L", kLocal}, {"R", kNoTranscription}}, -1, false, false, "", "",
     {"TranscriptionData/transcription: unexpected type"}},
    {"CommentsAreAccepted",
     {{"MONO", "// written by hand\n{\"transcription\": [ /* one */ {\"offsets\":{\"from\":1,\"to\":2},\"text\":\"X\"}]}"}},
     0, true, false, " x", "", {}},
};

class TranscriptionStateTest : public ::testing::TestWithParam<StateCase> {
protected:
    std::string recording() const { return folder.file(kBase + ".wav"); }
    std::string transcription(const std::string& channel) const { return folder.file(kBase + "_" + channel + ".json"); }

    // The folder is created per test, so its path is not known when the table is built; the marks
    // are replaced here. "{L}" becomes the full path of the "_L.json" file. One occurrence of each
    // mark is replaced.
    std::string withPaths(std::string message) const
    {
        for (const char* channel : {"MONO", "L", "R"}) {
            const std::string placeholder = "{"s + channel + "}";
            const size_t at = message.find(placeholder);
            if (at != std::string::npos)
                message.replace(at, placeholder.size(), transcription(channel));
        }
        return message;
    }

    TempDir folder;
};

TEST_P(TranscriptionStateTest, LoadsTheFilesThatCount)
{
    const StateCase& c = GetParam();
    WriteFile(recording(), "RIFF");
    for (const auto& [channel, content] : c.files)
        WriteFile(transcription(channel), content);
    S_RECORD record;
    record.fileName = recording();
    // Left-overs of an earlier load must not survive.
    record.hasMonoTranscription = record.hasStereoTranscription = true;
    record.localTranscription = record.remoteTranscription = TranscriptionData({ { 0, 1, "Stale" } });

    LogCapture log;
    EXPECT_EQ(LoadTranscriptionState(record), c.result);

    EXPECT_EQ(record.hasMonoTranscription, c.mono);
    EXPECT_EQ(record.hasStereoTranscription, c.stereo);
    EXPECT_EQ(record.localText(), c.localText);
    EXPECT_EQ(record.remoteText(), c.remoteText);
    std::vector<std::string> expectedLog;
    for (const std::string& message : c.log)
        expectedLog.push_back(withPaths(message));
    // The whole log is compared, so an extra message fails the test as much as an absent one.
    EXPECT_EQ(log.messages(), expectedLog);

    // The folder's listing finds the same files without asking for each.
    LogCapture scanLog;
    std::vector<S_RECORD> listed;
    ReadRecordings(folder.path(), listed, {}, 1);
    // A single record also shows that the .json files beside the recording are not listed as
    // recordings.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].hasMonoTranscription, c.mono);
    EXPECT_EQ(listed[0].hasStereoTranscription, c.stereo);
    EXPECT_EQ(listed[0].localText(), c.localText);
    EXPECT_EQ(listed[0].remoteText(), c.remoteText);
    EXPECT_EQ(scanLog.messages(), expectedLog);
}

// The title becomes part of the test's name, so it must be unique and consist of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Combinations, TranscriptionStateTest, ::testing::ValuesIn(kStateCases),
                         [](const auto& info) { return info.param.title; });

class TranscriptionFileTest : public ::testing::Test {
protected:
    TempDir folder;
};

// Half a pair is told as such, and nothing of it is loaded or searched.
TEST_F(TranscriptionFileTest, OnlyOneSideOfAPairIsThatSide)
{
    struct Case {
        std::vector<std::string> channels;
        int8_t side;
    };
    // A side is named only when it stands alone. With no files, with both sides, or with a MONO
    // file present, the value is 0.
    const std::vector<Case> cases = {
        { {}, 0 },
        { { "L" }, L },
        { { "R" }, R },
        { { "L", "R" }, 0 },
        { { "MONO", "L" }, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.channels));
        // The cases share one folder, so it is emptied first; files of the previous case would
        // otherwise count for the next.
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
        WriteFile(folder.file(kBase + ".wav"), "RIFF");
        for (const std::string& channel : c.channels)
            WriteFile(folder.file(kBase + "_" + channel + ".json"), kLocal);
        S_RECORD record;
        record.fileName = folder.file(kBase + ".wav");
        // Starts from a wrong value, so the cases expecting 0 or L show that loading sets the
        // field afresh.
        record.transcribedSide = R;
        LoadTranscriptionState(record);
        EXPECT_EQ(record.transcribedSide, c.side);
        if (c.side != 0) {
            EXPECT_FALSE(record.hasMonoTranscription || record.hasStereoTranscription);
            EXPECT_EQ(record.localText(), "");
            EXPECT_EQ(record.remoteText(), "");
        }
    }
}

// Nine of the twelve items are refused, and loading still succeeds with the other three. The index
// in a message is the position in the file's list, counting refused items, so the last one is told
// as 11.
TEST_F(TranscriptionFileTest, DamagedItemsAreSkippedWithTheirIndex)
{
    const std::string path = folder.file(kBase + "_MONO.json");
    WriteFile(folder.file(kBase + ".wav"), "RIFF");
    WriteFile(path, R"({"transcription": [
        "not an object",
        {"text": " no offsets"},
        {"offsets": 5, "text": " offsets not an object"},
        {"offsets": {"from": "1", "to": 2}, "text": " from is a string"},
        {"offsets": {"from": -1, "to": 2}, "text": " from is negative"},
        {"offsets": {"from": 0, "to": "x"}, "text": " to is a string"},
        {"offsets": {"from": 0, "to": 1}},
        {"offsets": {"from": 0, "to": 1}, "text": 5},
        {"offsets": {"to": 5}, "text": " Kept"},
        {"offsets": {"from": 1.9, "to": true}, "text": " REAL"},
        {"offsets": {"from": 4294967295, "to": null}, "text": ""},
        {"offsets": {"from": 4294967296, "to": 0}, "text": " too large"}
    ]})");
    S_RECORD record;
    record.fileName = folder.file(kBase + ".wav");

    LogCapture log;
    EXPECT_EQ(LoadTranscriptionState(record), 0);

    EXPECT_TRUE(record.hasMonoTranscription);
    const std::vector<Transcription> segments = record.localTranscription.segments();
    ASSERT_EQ(segments.size(), 3u);
    // An absent "from" counts as 0, while an absent "text" makes the item damaged, as index 6
    // shows.
    EXPECT_EQ(segments[0].from, 0u);
    EXPECT_EQ(segments[0].to, 5u);
    EXPECT_EQ(segments[0].text, " Kept");
    // Numbers are converted, not refused: 1.9 is cut to 1 and true becomes 1.
    EXPECT_EQ(segments[1].from, 1u);
    EXPECT_EQ(segments[1].to, 1u);
    // The largest value 32 bits can hold without a sign. One more, as in the last item, is
    // refused, and the null beside this one is read as 0.
    EXPECT_EQ(segments[2].from, 4294967295u);
    EXPECT_EQ(segments[2].to, 0u);
    EXPECT_EQ(segments[2].text, "");
    // Each text gets a space in front: " Kept" and " REAL" have one of their own and so show two,
    // and the empty third text leaves the single space at the end.
    EXPECT_EQ(record.localText(), "  kept  real ");
    // A refused item leaves two messages, first the reason and then its index.
    const std::vector<std::string> expected = {
        "Transcription: unexpected JSON type",
        "Failed to load transcription at index 0",
        "Transcription/offsets: unexpected JSON type",
        "Failed to load transcription at index 1",
        "Transcription/offsets: unexpected JSON type",
        "Failed to load transcription at index 2",
        "Transcription/offsets/from: unexpected JSON type",
        "Failed to load transcription at index 3",
        "Transcription/offsets/from: unexpected JSON type",
        "Failed to load transcription at index 4",
        "Transcription/offsets/to: unexpected JSON type",
        "Failed to load transcription at index 5",
        "Transcription/text: unexpected JSON type",
        "Failed to load transcription at index 6",
        "Transcription/text: unexpected JSON type",
        "Failed to load transcription at index 7",
        "Transcription/offsets/from: unexpected JSON type",
        "Failed to load transcription at index 11",
    };
    EXPECT_EQ(log.messages(), expected);
}

TEST_F(TranscriptionFileTest, TextsAreLowerCasedAsUnicodeAndBadBytesSurvive)
{
    WriteFile(folder.file(kBase + ".wav"), "RIFF");
    // A character split between two segments, stray bytes and an escaped
    // zero, as the speech-to-text program may write them.
    WriteFile(folder.file(kBase + "_MONO.json"),
              "{\"transcription\":[{\"offsets\":{\"from\":0,\"to\":1},\"text\":\" PREIS 5 \xE2\x82\"},"
              "{\"offsets\":{\"from\":1,\"to\":2},\"text\":\"\xAC \xFF\xFE ÉCOLE\\u0000NUL İ\"}]}");
    S_RECORD record;
    record.fileName = folder.file(kBase + ".wav");

    EXPECT_EQ(LoadTranscriptionState(record), 0);

    const std::vector<Transcription> segments = record.localTranscription.segments();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].text, " PREIS 5 \xE2\x82");
    // The s suffix makes a std::string of the full length; a plain literal would end the
    // comparison at the zero byte.
    EXPECT_EQ(segments[1].text, "\xAC \xFF\xFE ÉCOLE\0NUL İ"s);
    // The bytes of the split character stay apart, because the joining space falls between them.
    // The stray bytes pass through unchanged, and İ becomes two characters, an i and a combining
    // dot.
    EXPECT_EQ(record.localText(), "  preis 5 \xE2\x82 \xAC \xFF\xFE école\0nul i̇"s);
}

// Only a regular file can hide the pair. A broken MONO file stops the loading, but a folder of
// that name is passed over without a message, and L and R are used.
TEST_F(TranscriptionFileTest, FolderNamedLikeATranscriptionFileDoesNotCount)
{
    WriteFile(folder.file(kBase + ".wav"), "RIFF");
    std::filesystem::create_directory(folder.file(kBase + "_MONO.json"));
    WriteFile(folder.file(kBase + "_L.json"), kLocal);
    WriteFile(folder.file(kBase + "_R.json"), kRemote);
    S_RECORD record;
    record.fileName = folder.file(kBase + ".wav");

    LogCapture log;
    EXPECT_EQ(LoadTranscriptionState(record), 0);

    EXPECT_TRUE(record.hasStereoTranscription);
    EXPECT_EQ(record.remoteText(), kRemoteText);
    EXPECT_TRUE(log.messages().empty());
}

// The results are 0 for a parsed file, 2 for text that is not JSON, and 1 for an error raised
// while reading or parsing. An absent file is not told apart from an empty one: both give 2 and
// the same message.
TEST_F(TranscriptionFileTest, ReadJsonFileResults)
{
    const std::string good = folder.file("good.json");
    const std::string empty = folder.file("empty.json");
    const std::string deep = folder.file("deep.json");
    WriteFile(good, "{\"a\": [1, 2]} // trailing comment\n");
    WriteFile(empty, "");
    WriteFile(deep, std::string(100000, '['));
    std::filesystem::create_directory(folder.file("folder.json"));

    LogCapture log;
    Json::Value root;
    EXPECT_EQ(ReadJsonFile(good, root), 0);
    // Also shows that a comment after the value does not spoil the file.
    EXPECT_EQ(root["a"][1].asInt(), 2);
    EXPECT_EQ(ReadJsonFile(folder.file("missing.json"), root), 2);
    EXPECT_EQ(ReadJsonFile(empty, root), 2);
    // A folder opens but cannot be read: an error while reading.
    EXPECT_EQ(ReadJsonFile(folder.file("folder.json"), root), 1);
    // Nesting deeper than the parser allows is an error raised while parsing.
    EXPECT_EQ(ReadJsonFile(deep, root), 1);

    const std::vector<std::string> expected = {
        "Failed to parse text from " + folder.file("missing.json") + " as JSON",
        "Failed to parse text from " + empty + " as JSON",
        "Error reading " + folder.file("folder.json"),
        "Error reading " + deep,
    };
    EXPECT_EQ(log.messages(), expected);
}

TEST_F(TranscriptionFileTest, ReusedBufferGivesTheSameResultsAsAFreshOne)
{
    const std::string large = folder.file("large.json");
    const std::string small = folder.file("small.json");
    WriteFile(large, SegmentsJson(std::vector<std::string>(500, " a longer segment of text")));
    WriteFile(small, kLocal);

    std::string buffer;
    Json::Value fromLarge;
    Json::Value fromSmall;
    // The large file goes first on purpose: if the buffer kept its old length, the tail of the
    // large file would follow the small one's text.
    ASSERT_EQ(ReadJsonFile(large, fromLarge, buffer), 0);
    ASSERT_EQ(ReadJsonFile(small, fromSmall, buffer), 0);

    Json::Value fresh;
    ASSERT_EQ(ReadJsonFile(small, fresh), 0);
    EXPECT_EQ(fromSmall, fresh);
    // The first value must still hold its 500 segments after the buffer it was parsed from has
    // been filled again.
    EXPECT_EQ(fromLarge["transcription"].size(), 500u);
    EXPECT_EQ(buffer, ReadFile(small));
}

TEST_F(TranscriptionFileTest, FileAboveTheSizeLimitCountsAsDamagedUnread)
{
    const std::string recording = folder.file(kBase + ".wav");
    const std::string mono = folder.file(kBase + "_MONO.json");
    WriteFile(recording, "RIFF");
    WriteFile(folder.file(kBase + "_L.json"), kLocal);
    WriteFile(folder.file(kBase + "_R.json"), kRemote);
    // Sparse, so making it costs nothing; a file of the limit itself is
    // still read (and fails as what it is: not JSON).
    WriteFile(mono, "");
    // 200ull << 20 is 200 MiB, far above the limit, and the first size is one byte above it. The
    // limit itself comes last, because a file of exactly that size is still read.
    for (const uint64_t size : std::vector<uint64_t> { kMaxTranscriptionFileBytes + 1, 200ull << 20, kMaxTranscriptionFileBytes }) {
        SCOPED_TRACE(size);
        // Growing a file this way fills it with zero bytes, which is why the one that is read
        // fails as JSON.
        std::filesystem::resize_file(mono, size);
        S_RECORD record;
        record.fileName = recording;
        LogCapture log;
        EXPECT_EQ(LoadTranscriptionState(record), -1);
        // Damaged: it still hides the L and R files.
        EXPECT_FALSE(record.hasMonoTranscription || record.hasStereoTranscription);
        // The two messages tell whether the file was opened for parsing at all; the return value
        // is -1 in both cases.
        const std::vector<std::string> expected = { size > kMaxTranscriptionFileBytes
                ? "Transcription file " + mono + " is larger than 64 MB, not read"
                : "Failed to parse text from " + mono + " as JSON" };
        EXPECT_EQ(log.messages(), expected);
    }
}

} // namespace
