#include "core/transcription/ServerAnswer.h"

#include "core/transcript/Transcription.h"

#include <gtest/gtest.h>

#include <json/reader.h>

namespace {

TranscriptionData ReadBack(const std::string& json)
{
    Json::Value root;
    EXPECT_TRUE(Json::Reader().parse(json, root));
    TranscriptionData data;
    EXPECT_EQ(data.fromJson(root), 0);
    return data;
}

} // namespace

// whisper.cpp's server and OpenAI-compatible endpoints give seconds; the
// result holds milliseconds and the program's text timestamps, and reads
// back as any transcription does, bytes of the text included.
TEST(ServerAnswerTest, SegmentsBecomeTheProgramsResult)
{
    ServerAnswer answer;
    std::string error;
    ASSERT_EQ(answer.parse(R"({"task":"transcribe","language":"english","duration":70.5,"text":" a b",
        "segments":[{"id":0,"start":0.72,"end":1.2345,"text":" Dzie\u0144 dobry"},
                    {"id":1,"start":62.345,"end":70.5,"text":" b","words":[]}]})", error), 0) << error;
    ASSERT_EQ(answer.segments.size(), 2u);
    EXPECT_EQ(answer.language, "english");

    const std::string json = answer.toWhisperJson();
    const std::vector<Transcription> segments = ReadBack(json).segments();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].from, 720u);
    EXPECT_EQ(segments[0].to, 1235u);
    EXPECT_EQ(segments[0].text, " Dzie\xC5\x84 dobry");
    EXPECT_EQ(segments[1].from, 62345u);
    EXPECT_EQ(segments[1].to, 70500u);
    EXPECT_NE(json.find("\"from\" : \"00:01:02,345\""), std::string::npos) << json;
    EXPECT_NE(json.find("Dzie\xC5\x84"), std::string::npos) << "UTF-8 is written as it is";
}

TEST(ServerAnswerTest, TimestampsAreWrittenAsTheProgramWritesThem)
{
    EXPECT_EQ(FormatWhisperTimestamp(0), "00:00:00,000");
    EXPECT_EQ(FormatWhisperTimestamp(1230), "00:00:01,230");
    EXPECT_EQ(FormatWhisperTimestamp(3723004), "01:02:03,004");
}

// Times the servers get wrong still give a loadable result: a negative start
// counts as 0, an end before the start as the start.
TEST(ServerAnswerTest, OddTimesAreMadeSane)
{
    ServerAnswer answer;
    std::string error;
    ASSERT_EQ(answer.parse(R"({"segments":[{"start":-1,"end":-2,"text":"x"},{"start":5,"end":4,"text":"y"}]})", error), 0);
    EXPECT_EQ(answer.segments[0].from, 0u);
    EXPECT_EQ(answer.segments[0].to, 0u);
    EXPECT_EQ(answer.segments[1].from, 5000u);
    EXPECT_EQ(answer.segments[1].to, 5000u);
}

// No segments and no words is a channel in which nobody spoke: a result, as
// the program's empty result is.
TEST(ServerAnswerTest, NoSpeechIsAnEmptyResult)
{
    for (const char* body : { R"({"text":"","segments":[]})", R"({"segments":[]})", R"({"text":" \n","segments":[]})" }) {
        ServerAnswer answer;
        std::string error;
        EXPECT_EQ(answer.parse(body, error), 0) << body;
        EXPECT_TRUE(answer.segments.empty());
        EXPECT_TRUE(ReadBack(answer.toWhisperJson()).empty());
    }
}

TEST(ServerAnswerTest, WhatIsNotATranscriptionIsRefused)
{
    struct Case {
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        { "", "not JSON" },
        { "<html>", "not JSON" },
        { "[1,2]", "not JSON" },
        { R"({"text":" hello"})", "text and no segments" },
        { R"({"text":" hello","segments":[]})", "text and no segments" },
        { R"({"segments":{}})", "no segments" },
        { R"({"segments":[{"start":0,"end":1}]})", "a segment without start, end and text" },
        { R"({"segments":[{"start":"0","end":1,"text":"a"}]})", "a segment without start, end and text" },
        { R"({"segments":[{"start":0,"end":1,"text":"a"},7]})", "a segment without start, end and text" },
    };
    for (const Case& c : cases) {
        ServerAnswer answer;
        std::string error;
        EXPECT_EQ(answer.parse(c.body, error), -1) << c.body;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.body << " gave " << error;
        EXPECT_TRUE(answer.segments.empty());
    }
}
