/*
 * Checks the text that a call's dialogue is exported as, in plain text, SubRip and WebVTT. Most
 * tests take one of two sample calls, build its dialogue and party name, and compare the whole
 * exported string, so a change in spacing or line ends also fails. Further tests cover bookmarks
 * among the blocks and the choice of format from a file name. The last group writes the subtitles
 * to disk and has ffprobe read the cue times back.
 */
#include "DialogueFixtures.h"

#include "Command.h"
#include "Files.h"
#include "TempDir.h"
#include "core/dialogue/Dialogue.h"
#include "core/dialogue/TranscriptExport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Remote segments end first here, so the dialogue order (by end time)
// differs from the order of the start times.
S_RECORD Stereo()
{
    // The first local segment ends at 90'000 and the first remote one at 86'500, so the remote one
    // leads in dialogue order although it starts later. The line break must come out as a space,
    // and the segment of spaces must not come out at all. 3'700'250 ms is 1 h 1 min 40.250 s,
    // which exercises the hours field.
    return StereoCall({{83'400, 90'000, " Hello, this is <Me> & co."}, {3'700'250, 3'702'000, " Bye."}},
                      {{85'000, 86'500, " Hi!\nSecond line."}, {91'000, 92'000, "   "}, {3'600'000, 3'601'000, " Yes"}},
                      "Jan Kowalski");
}

S_RECORD Mono()
{
    // The first text is valid UTF-8 and must pass through unchanged. The byte FF can't occur in
    // UTF-8, so the exports must hold the replacement character U+FFFD (EF BF BD) in its place.
    return MonoCall({{0, 2500, " Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84"},
                     {2500, 4000, " Second\xFF part "}});
}

// Takes the same steps for each format, without bookmarks or a name for the local speaker, who
// then appears as "Me".
std::string Export(const S_RECORD& record, TranscriptFormat format)
{
    return ExportTranscript(BuildDialogue(record), PartyName(record), format);
}

TEST(TranscriptExportTest, PlainTextIsOneLineABlockInDialogueOrder)
{
    // Times are cut to whole seconds, not rounded up: 83'400 ms gives 00:01:23. The lines follow
    // the end times, so 00:01:25 stands before 00:01:23.
    EXPECT_EQ(Export(Stereo(), TranscriptFormat::PlainText), "[00:01:25] Jan Kowalski: Hi! Second line.\n"
                                                             "[00:01:23] Me: Hello, this is <Me> & co.\n"
                                                             "[01:00:00] Jan Kowalski: Yes\n"
                                                             "[01:01:40] Me: Bye.\n");
    // A mono call doesn't tell who speaks, so its lines have no name. The spaces around the text
    // are trimmed.
    EXPECT_EQ(Export(Mono(), TranscriptFormat::PlainText),
              "[00:00:00] Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84\n"
              "[00:00:02] Second\xEF\xBF\xBD part\n");
}

TEST(TranscriptExportTest, SubRipNumbersCuesByStartTime)
{
    // Cues are sorted by start time, unlike the plain text, so the local segment at 83'400 comes
    // first. The numbers count the cues written: the blank segment leaves no gap between 2 and 3.
    EXPECT_EQ(Export(Stereo(), TranscriptFormat::SubRip), "1\n00:01:23,400 --> 00:01:30,000\nMe: Hello, this is <Me> & co.\n\n"
                                                          "2\n00:01:25,000 --> 00:01:26,500\nJan Kowalski: Hi! Second line.\n\n"
                                                          "3\n01:00:00,000 --> 01:00:01,000\nJan Kowalski: Yes\n\n"
                                                          "4\n01:01:40,250 --> 01:01:42,000\nMe: Bye.\n\n");
    EXPECT_EQ(Export(Mono(), TranscriptFormat::SubRip),
              "1\n00:00:00,000 --> 00:00:02,500\nZa\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 "
              "ja\xC5\xBA\xC5\x84\n\n"
              "2\n00:00:02,500 --> 00:00:04,000\nSecond\xEF\xBF\xBD part\n\n");
}

TEST(TranscriptExportTest, WebVttNamesSpeakersInVoiceTagsAndEscapesMarkup)
{
    // Here "<" starts a tag and "&" an escape, so both are escaped in the spoken text, while
    // SubRip keeps them as they are. Milliseconds follow a dot instead of a comma.
    EXPECT_EQ(Export(Stereo(), TranscriptFormat::WebVtt), "WEBVTT\n\n"
                                                          "00:01:23.400 --> 00:01:30.000\n<v Me>Hello, this is &lt;Me&gt; &amp; co.\n\n"
                                                          "00:01:25.000 --> 00:01:26.500\n<v Jan Kowalski>Hi! Second line.\n\n"
                                                          "01:00:00.000 --> 01:00:01.000\n<v Jan Kowalski>Yes\n\n"
                                                          "01:01:40.250 --> 01:01:42.000\n<v Me>Bye.\n\n");
    EXPECT_EQ(Export(Mono(), TranscriptFormat::WebVtt),
              "WEBVTT\n\n00:00:00.000 --> 00:00:02.500\nZa\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 "
              "ja\xC5\xBA\xC5\x84\n\n"
              "00:00:02.500 --> 00:00:04.000\nSecond\xEF\xBF\xBD part\n\n");
}

TEST(TranscriptExportTest, BookmarksStandAmongTheBlocksMarkedAsBookmarks)
{
    const S_RECORD record = Stereo();
    // The first bookmark has the same start as the remote "Hi!" segment, to test the tie: the
    // bookmark goes first. The second, 1 h 0 min 50 s, falls between two blocks.
    const std::vector<Bookmark> bookmarks = {{85'000, "price \u2014 \u20AC40 <ok>"}, {3'650'000, "end"}};
    // The last argument names the local speaker, so "Anna" replaces "Me" in the expected texts.
    const auto exported = [&](TranscriptFormat format) {
        return ExportTranscript(BuildDialogue(record), PartyName(record), format, bookmarks, "Anna");
    };
    EXPECT_EQ(exported(TranscriptFormat::PlainText), "[00:01:25] Bookmark: price \u2014 \u20AC40 <ok>\n"
                                                     "[00:01:25] Jan Kowalski: Hi! Second line.\n"
                                                     "[00:01:23] Anna: Hello, this is <Me> & co.\n"
                                                     "[01:00:00] Jan Kowalski: Yes\n"
                                                     "[01:00:50] Bookmark: end\n"
                                                     "[01:01:40] Anna: Bye.\n");
    // A bookmark is a single moment, but a cue needs a length, so it is shown for two seconds:
    // 85'000 to 87'000. It takes a number in the same sequence as the spoken cues.
    EXPECT_EQ(exported(TranscriptFormat::SubRip), "1\n00:01:23,400 --> 00:01:30,000\nAnna: Hello, this is <Me> & co.\n\n"
                                                  "2\n00:01:25,000 --> 00:01:27,000\nBookmark: price \u2014 \u20AC40 <ok>\n\n"
                                                  "3\n00:01:25,000 --> 00:01:26,500\nJan Kowalski: Hi! Second line.\n\n"
                                                  "4\n01:00:00,000 --> 01:00:01,000\nJan Kowalski: Yes\n\n"
                                                  "5\n01:00:50,000 --> 01:00:52,000\nBookmark: end\n\n"
                                                  "6\n01:01:40,250 --> 01:01:42,000\nAnna: Bye.\n\n");
    const std::string vtt = exported(TranscriptFormat::WebVtt);
    // Only the part around the bookmark is compared. Its cue has an identifier line and a class
    // instead of a voice tag, its label is escaped too, and the cue after it has no identifier.
    EXPECT_NE(vtt.find("bookmark-1\n00:01:25.000 --> 00:01:27.000\n"
                       "<c.bookmark>Bookmark: price \u2014 \u20AC40 &lt;ok&gt;</c>\n\n"
                       "00:01:25.000 --> 00:01:26.500\n<v Jan Kowalski>Hi! Second line.\n\n"),
              std::string::npos)
        << vtt;
    EXPECT_NE(vtt.find("bookmark-2\n01:00:50.000 --> 01:00:52.000\n<c.bookmark>Bookmark: end</c>\n\n"), std::string::npos);
    // Without bookmarks nothing changes.
    EXPECT_EQ(ExportTranscript(BuildDialogue(record), PartyName(record), TranscriptFormat::SubRip, {}),
              Export(record, TranscriptFormat::SubRip));
}

TEST(TranscriptExportTest, APartyWithoutNameAndEndsBeforeStarts)
{
    // With neither contact name nor number, the speaker falls back to "Remote party". The end,
    // 1000, lies before the start, 2000, and is raised to it, which gives a cue of no length
    // instead of a negative one.
    S_RECORD record = StereoCall({}, {{2000, 1000, " Who?"}}, "");
    record.number.clear();
    EXPECT_EQ(Export(record, TranscriptFormat::PlainText), "[00:00:02] Remote party: Who?\n");
    EXPECT_EQ(Export(record, TranscriptFormat::SubRip), "1\n00:00:02,000 --> 00:00:02,000\nRemote party: Who?\n\n");
    EXPECT_TRUE(Export(StereoCall({}, {}), TranscriptFormat::PlainText).empty());
    // The header is written even without cues, whereas plain text of an empty call is an empty
    // string.
    EXPECT_EQ(Export(StereoCall({}, {}), TranscriptFormat::WebVtt), "WEBVTT\n\n");
}

TEST(TranscriptExportTest, FormatFollowsTheExtension)
{
    EXPECT_EQ(TranscriptFormatForFile("/a/call.srt"), TranscriptFormat::SubRip);
    EXPECT_EQ(TranscriptFormatForFile("/a/call.SRT"), TranscriptFormat::SubRip);
    EXPECT_EQ(TranscriptFormatForFile("/a/call.vtt"), TranscriptFormat::WebVtt);
    EXPECT_EQ(TranscriptFormatForFile("/a/call.Vtt"), TranscriptFormat::WebVtt);
    EXPECT_EQ(TranscriptFormatForFile("/a/call.txt"), TranscriptFormat::PlainText);
    // The name is "srt" but there is no dot, so it isn't an extension; whatever isn't recognised
    // becomes plain text.
    EXPECT_EQ(TranscriptFormatForFile("/a/srt"), TranscriptFormat::PlainText);
    EXPECT_EQ(TranscriptFormatForFile("/a/call"), TranscriptFormat::PlainText);
}

// The start times (in ms) of the cues ffmpeg finds in a subtitle file.
std::vector<long> CueStarts(const std::string& path, const TempDir& folder)
{
    const std::string listing = folder.file("packets.txt");
    // Prints one start time in seconds per line. A failed run gives an empty list, which matches
    // neither expected list, so the test fails.
    if (RunCommand({"ffprobe", "-v", "error", "-show_entries", "packet=pts_time", "-of", "csv=p=0", path}, listing) != 0)
        return {};
    // The decimal seconds may have no exact double, so the product is rounded; cutting it off
    // could lose a millisecond.
    std::vector<long> starts;
    for (const std::string& line : ReadLines(listing))
        if (!line.empty())
            starts.push_back(std::lround(std::stod(line) * 1000));
    return starts;
}

struct ReadBackCase {
    const char* extension;
    TranscriptFormat format;
};

class SubtitleReadBackTest : public ::testing::TestWithParam<ReadBackCase> {};

TEST_P(SubtitleReadBackTest, FfmpegFindsEveryCueAtItsStart)
{
    if (!HaveProgram("ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed";
    TempDir folder;
    // The expected starts are in time order, and the blank segment at 91'000 is not among them.
    for (const auto& [record, starts] : {std::pair{Stereo(), std::vector<long>{83'400, 85'000, 3'600'000, 3'700'250}},
                                         std::pair{Mono(), std::vector<long>{0, 2500}}}) {
        const std::string path = folder.file(std::string("call") + GetParam().extension);
        WriteFile(path, Export(record, GetParam().format));
        EXPECT_EQ(CueStarts(path, folder), starts);
    }
}

// Test names can't contain a dot, so the name skips the first character: ".srt" becomes "srt".
INSTANTIATE_TEST_SUITE_P(Formats, SubtitleReadBackTest,
                         ::testing::Values(ReadBackCase{".srt", TranscriptFormat::SubRip},
                                           ReadBackCase{".vtt", TranscriptFormat::WebVtt}),
                         [](const auto& info) { return std::string(info.param.extension + 1); });

} // namespace
