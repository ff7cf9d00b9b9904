/*
 * Feeds the transcription loader a result for both sides of a call and checks what ends up in the
 * record. The recording and its two JSON files are written to a temporary folder, then
 * LoadTranscriptionState fills the record, starting from nothing but the recording's file name.
 * Segment texts must come back byte for byte, while the joined text of a side is the lower-case
 * form.
 */
#include "core/catalogue/Record.h"

#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// A result as whisper.cpp's command line writes it with --output-json:
// tab indentation, members the loader does not read, raw control
// characters inside strings and a character split between two segments.
const std::string kWhisperResult =
    "{\n"
    "\t\"systeminfo\": \"AVX = 1 | AVX2 = 1 | AVX512 = 0 | FMA = 1 | NEON = 0 | ARM_FMA = 0 | F16C = 1 | "
    "FP16_VA = 0 | WASM_SIMD = 0 | SSE3 = 1 | SSSE3 = 1 | VSX = 0 | COREML = 0 | OPENVINO = 0\",\n"
    "\t\"model\": {\n"
    "\t\t\"type\": \"base\",\n"
    "\t\t\"multilingual\": true,\n"
    "\t\t\"vocab\": 51865,\n"
    "\t\t\"audio\": {\n"
    "\t\t\t\"ctx\": 1500,\n"
    "\t\t\t\"state\": 512,\n"
    "\t\t\t\"head\": 8,\n"
    "\t\t\t\"layer\": 6\n"
    "\t\t},\n"
    "\t\t\"text\": {\n"
    "\t\t\t\"ctx\": 448,\n"
    "\t\t\t\"state\": 512,\n"
    "\t\t\t\"head\": 8,\n"
    "\t\t\t\"layer\": 6\n"
    "\t\t},\n"
    "\t\t\"mels\": 80,\n"
    "\t\t\"ftype\": 1\n"
    "\t},\n"
    "\t\"params\": {\n"
    "\t\t\"model\": \"models/ggml-base.bin\",\n"
    "\t\t\"language\": \"de\",\n"
    "\t\t\"translate\": false\n"
    "\t},\n"
    "\t\"result\": {\n"
    "\t\t\"language\": \"de\"\n"
    "\t},\n"
    "\t\"transcription\": [\n"
    "\t\t{\n"
    "\t\t\t\"timestamps\": {\n"
    "\t\t\t\t\"from\": \"00:00:00,000\",\n"
    "\t\t\t\t\"to\": \"00:00:02,480\"\n"
    "\t\t\t},\n"
    "\t\t\t\"offsets\": {\n"
    "\t\t\t\t\"from\": 0,\n"
    "\t\t\t\t\"to\": 2480\n"
    "\t\t\t},\n"
    "\t\t\t\"text\": \" Guten Tag, hier ist Müller.\"\n"
    "\t\t},\n"
    "\t\t{\n"
    "\t\t\t\"timestamps\": {\n"
    "\t\t\t\t\"from\": \"00:00:02,480\",\n"
    "\t\t\t\t\"to\": \"00:00:05,120\"\n"
    "\t\t\t},\n"
    "\t\t\t\"offsets\": {\n"
    "\t\t\t\t\"from\": 2480,\n"
    "\t\t\t\t\"to\": 5120\n"
    "\t\t\t},\n"
    "\t\t\t\"text\": \" Das kostet 20 \xE2\x82\"\n"
    "\t\t},\n"
    "\t\t{\n"
    "\t\t\t\"timestamps\": {\n"
    "\t\t\t\t\"from\": \"00:00:05,120\",\n"
    "\t\t\t\t\"to\": \"00:00:09,000\"\n"
    "\t\t\t},\n"
    "\t\t\t\"offsets\": {\n"
    "\t\t\t\t\"from\": 5120,\n"
    "\t\t\t\t\"to\": 9000\n"
    "\t\t\t},\n"
    "\t\t\t\"text\": \"\xAC im Monat.\x01\tJa\n\x07GUT\"\n"
    "\t\t}\n"
    "\t]\n"
    "}\n";

// The texts hold bytes that a strict JSON or UTF-8 reader would refuse, so replacing the parser or
// adding validation in the loader shows up here first.
TEST(WhisperResultTest, ProgramOutputLoadsWithItsBytesKept)
{
    TempDir folder;
    const std::string recording = folder.file("20240131_154502_1_MTIz.wav");
    WriteFile(recording, "RIFF");
    // The result files are found by name: the recording's name without .wav, plus _L.json or
    // _R.json. Both get the same content, so the test proves that two sides load, but not which
    // suffix feeds which side.
    WriteFile(folder.file("20240131_154502_1_MTIz_L.json"), kWhisperResult);
    WriteFile(folder.file("20240131_154502_1_MTIz_R.json"), kWhisperResult);
    S_RECORD record;
    record.fileName = recording;

    LogCapture log;
    EXPECT_EQ(LoadTranscriptionState(record), 0);

    EXPECT_TRUE(log.messages().empty());
    EXPECT_TRUE(record.hasStereoTranscription);
    const std::vector<Transcription> segments = record.localTranscription.segments();
    // An assertion, because the lines below index the segments and must not run on a shorter list.
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].from, 0u);
    EXPECT_EQ(segments[0].to, 2480u);
    EXPECT_EQ(segments[0].text, " Guten Tag, hier ist Müller.");
    EXPECT_EQ(segments[1].from, 2480u);
    EXPECT_EQ(segments[1].text, " Das kostet 20 \xE2\x82");
    EXPECT_EQ(segments[2].to, 9000u);
    EXPECT_EQ(segments[2].text, "\xAC im Monat.\x01\tJa\n\x07GUT");
    EXPECT_EQ(record.remoteTranscription.size(), 3u);
    // Joining puts a space before each segment. The first two bring their own leading space, hence
    // two in a row, and the split character stays split: E2 82, the added space, then AC.
    const std::string text = "  guten tag, hier ist müller.  das kostet 20 \xE2\x82 \xAC im monat.\x01\tja\n\x07gut";
    EXPECT_EQ(record.localText(), text);
    EXPECT_EQ(record.remoteText(), text);
}

} // namespace
