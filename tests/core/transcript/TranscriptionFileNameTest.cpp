#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/AudioTranscriptionFilename.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AudioFileChannelTest, NamesTheThreeChannelsAndNothingElse)
{
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(GetChannelName(MONO), "MONO");
    EXPECT_STREQ(GetChannelName(L), "L");
    EXPECT_STREQ(GetChannelName(R), "R");
    EXPECT_STREQ(GetChannelName(3), "???");
    EXPECT_STREQ(GetChannelName(255), "???");
    EXPECT_EQ(sizeof(AudioFileChannel), 1u);
}

struct NameCase {
    std::string recording;
    uint8_t channel;
    std::string baseName;
    std::string transcription;
};

class TranscriptionFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(TranscriptionFileNameTest, StandsBesideTheRecording)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(GetFileBaseName(c.recording), c.baseName) << c.recording;
    EXPECT_EQ(GetTranscriptionFileName(c.recording, c.channel), c.transcription) << c.recording;
}

// Only the last dot after the last slash starts an extension: x.y.ogg keeps x.y, and /a.b/c has
// none to remove. A path that ends in a slash, or a name that is only an extension, gives an empty
// base name, and the file name then starts with the underscore.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriptionFileNameTest,
    ::testing::Values(
        NameCase{"/calls/recordings/20240131_154502_1_MTIz.wav", MONO, "20240131_154502_1_MTIz",
                 "/calls/recordings/20240131_154502_1_MTIz_MONO.json"},
        NameCase{"/calls/recordings/20240131_154502_1_MTIz.ogg", L, "20240131_154502_1_MTIz",
                 "/calls/recordings/20240131_154502_1_MTIz_L.json"},
        NameCase{"/calls/recordings/20240131_154502_1_MTIz.wav", R, "20240131_154502_1_MTIz",
                 "/calls/recordings/20240131_154502_1_MTIz_R.json"},
        NameCase{"x.wav", MONO, "x", "x_MONO.json"}, NameCase{"x", MONO, "x", "x_MONO.json"},
        NameCase{"x.y.ogg", MONO, "x.y", "x.y_MONO.json"},
        // Dots in folder names are never looked at.
        NameCase{"/a.b/c", L, "c", "/a.b/c_L.json"}, NameCase{"/a.b/c.d/e.f.wav", R, "e.f", "/a.b/c.d/e.f_R.json"},
        NameCase{"/calls/", MONO, "", "/calls/_MONO.json"}, NameCase{".wav", MONO, "", "_MONO.json"},
        NameCase{"/calls/x.wav", 3, "x", "/calls/x_???.json"},
        NameCase{"/calls/x.wav", 200, "x", "/calls/x_???.json"}));

} // namespace
