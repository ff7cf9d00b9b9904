/*
 * Checks that the factory picks a reader by the file's extension alone and returns it already
 * opened. The fixture makes one WAVE and one Opus recording, and copyAs puts their contents under
 * other names. Captured log messages tell a refused extension from a reader that failed to open
 * its file.
 */
#include "core/audio/AudioFileFactory.h"

#include "core/audio/AudioFileOggOpus.h"
#include "core/audio/AudioFileWavePcm.h"

#include "AudioFixtures.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class AudioFileFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeSoxWave(folder.file("call.wav"), 8000, 2, 0.2);
        MakeSoxWave(folder.file("source48k.wav"), 48000, 1, 0.2);
        // The 48 kHz wave serves only as input for the encoder.
        MakeOpus(folder.file("source48k.wav"), folder.file("call.ogg"), 1);
    }

    // Copies a fixture under another name, so the name alone differs.
    std::string copyAs(const std::string& fixture, const std::string& name)
    {
        // Names such as "folder.wav/call" need their directory first. copy_file does not
        // overwrite, so a name can be used once per test.
        std::filesystem::create_directories(std::filesystem::path(folder.file(name)).parent_path());
        std::filesystem::copy_file(folder.file(fixture), folder.file(name));
        return folder.file(name);
    }

    TempDir folder;
    LogCapture log;
};

} // namespace

TEST_F(AudioFileFactoryTest, LowerCaseExtensionsChooseTheReaderAndOpenIt)
{
    const std::unique_ptr<AudioFile> wave = CreateAudioFile(folder.file("call.wav"));
    ASSERT_NE(wave, nullptr);
    EXPECT_NE(dynamic_cast<AudioFileWavePcm*>(wave.get()), nullptr);
    EXPECT_EQ(wave->channelCount(), 2);
    EXPECT_GT(wave->totalFrames(), 0u);

    const std::unique_ptr<AudioFile> opus = CreateAudioFile(folder.file("call.ogg"));
    ASSERT_NE(opus, nullptr);
    EXPECT_NE(dynamic_cast<AudioFileOggOpus*>(opus.get()), nullptr);
    EXPECT_EQ(opus->sourceChannelCount(), 1);
    EXPECT_GT(opus->totalFrames(), 0u);

    // Only what follows the last dot counts as the extension.
    const std::unique_ptr<AudioFile> dotted = CreateAudioFile(copyAs("call.wav", "a.b.c.wav"));
    EXPECT_NE(dotted, nullptr);
    EXPECT_FALSE(log.contains("Unhandled file extension!"));
}

TEST_F(AudioFileFactoryTest, ExtensionsAreComparedWithoutRegardToCase)
{
    for (const char* name : {"call.WAV", "call.Wav", "call.OGG", "call.oGg", "call.opus", "call.OGA"}) {
        SCOPED_TRACE(name);
        // Just the WAVE names contain ".W". The contents must suit the extension, because the
        // chosen reader really opens the file.
        const bool wave = std::string(name).find(".W") != std::string::npos;
        EXPECT_NE(CreateAudioFile(copyAs(wave ? "call.wav" : "call.ogg", name)), nullptr);
    }
    EXPECT_FALSE(log.contains("Unhandled file extension!"));
}

TEST_F(AudioFileFactoryTest, OtherExtensionsAreUnhandled)
{
    const char* names[] = {"call", "call.wav.bak", "call.json", "call.", "folder.wav/call", "folder.ogg/call"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // The contents are a genuine recording each time, so only the name can be the cause of the
        // refusal. An extension on the directory must not count.
        const std::string path = copyAs(std::string(name).find(".ogg") != std::string::npos ? "call.ogg" : "call.wav",
                                        name);
        // Emptied for each name, so the comparison below proves exactly one message per call.
        log.clear();
        std::string reason;
        EXPECT_EQ(CreateAudioFile(path, reason), nullptr);
        EXPECT_EQ(reason, "not an audio recording");
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Unhandled file extension!"});
    }
}

TEST_F(AudioFileFactoryTest, MissingFileFailsInTheReader)
{
    // The extension is a known one, so the factory gets as far as the reader, and the message is
    // about opening.
    const std::string missing = folder.file("missing.wav");
    EXPECT_EQ(CreateAudioFile(missing), nullptr);
    EXPECT_TRUE(log.contains("Failed to open " + missing));
}
