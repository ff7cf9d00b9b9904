#include "ProgramJobRun.h"

#include "core/catalogue/Record.h"
#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/AudioTranscriptionFilename.h"
#include "core/transcript/Transcription.h"

#include "Command.h"
#include "LogCapture.h"
#include "SpokenChannel.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// One side of a call: espeak-ng speaks, sox makes it telephone-rate mono.
void Speak(const std::string& text, const std::string& path)
{
    const std::string spoken = path + ".22k.wav";
    ASSERT_EQ(RunCommand({ "espeak-ng", "-w", spoken, text }), 0);
    ASSERT_EQ(RunCommand({ "sox", "-V1", spoken, "-r", "8000", "-c", "1", "-b", "16", path }), 0);
}

} // namespace

// The real whisper.cpp program with a tiny generated model on a stereo 8 kHz
// call: both channel files appear beside the recording and load.
TEST(WhisperEndToEndTest, StereoCallGetsBothChannelFilesThatLoad)
{
    const std::string whisperCli = VELLOWIN_WHISPER_CLI;
    if (!std::filesystem::exists(whisperCli))
        GTEST_SKIP() << "whisper-cli is not built at " << whisperCli << " (scripts/build-whisper.sh builds it)";

    TempAppFolder app;
    const std::string model = app.file("tiny-random.bin");
    ASSERT_EQ(RunCommand({ "python3", VELLOWIN_SOURCE_DIR "/scripts/make-test-model.py", model }), 0);
    std::filesystem::create_directory(app.file("recordings"));
    const std::string local = app.file("local.wav");
    const std::string remote = app.file("remote.wav");
    Speak("Hello, this is the help desk. How can I help you today?", local);
    Speak("Good morning. My printer does not print since yesterday.", remote);
    const std::string recording = app.file("recordings/20240131_154502_1_MTIz.wav");
    ASSERT_EQ(RunCommand({ "sox", "-V1", "-M", local, remote, "-b", "16", recording }), 0);

    LogCapture log;
    const TranscriptionJob::Outcome outcome = RunProgramJob(recording, whisperCli, model, "en", 2);
    EXPECT_EQ(outcome.outcome, SpeechToTextEngine::Outcome::Done) << outcome.reason;

    for (uint8_t channel : { L, R })
        EXPECT_TRUE(std::filesystem::exists(GetTranscriptionFileName(recording, channel))) << GetChannelName(channel);
    EXPECT_TRUE(std::filesystem::is_empty(app.file("tmp")));

    S_RECORD record;
    record.fileName = recording;
    EXPECT_EQ(LoadTranscriptionState(record), 0);
    EXPECT_TRUE(record.hasStereoTranscription);
    EXPECT_FALSE(record.hasMonoTranscription);
}

// Only the speech of each side goes to the real program; every segment it
// finds is stored at a time inside the recording.
TEST(WhisperEndToEndTest, ShortenedAudioGivesSegmentsInsideTheRecording)
{
    const std::string whisperCli = VELLOWIN_WHISPER_CLI;
    if (!std::filesystem::exists(whisperCli))
        GTEST_SKIP() << "whisper-cli is not built at " << whisperCli << " (scripts/build-whisper.sh builds it)";

    TempAppFolder app;
    const std::string model = app.file("tiny-random.bin");
    ASSERT_EQ(RunCommand({ "python3", VELLOWIN_SOURCE_DIR "/scripts/make-test-model.py", model }), 0);
    std::filesystem::create_directory(app.file("recordings"));
    const double seconds = 16;
    ASSERT_TRUE(MakeSpokenChannel(app.file("local.wav"), seconds,
                                  { { 1.0, "Hello, this is the help desk." }, { 10.0, "Try it once more, please." } },
                                  kLineNoiseVolume));
    ASSERT_TRUE(MakeSpokenChannel(app.file("remote.wav"), seconds, { { 5.0, "My printer does not print." } },
                                  kLineNoiseVolume));
    const std::string recording = app.file("recordings/20240131_154502_1_MTIz.wav");
    ASSERT_EQ(RunCommand({ "sox", "-V1", "-M", app.file("local.wav"), app.file("remote.wav"), "-b", "16", recording }),
              0);

    LogCapture log;
    ProgramEngine engine({ whisperCli, model, "en", 2 });
    TranscriptionJob job(recording, 1, false, 0, SpeechDetection());
    const TranscriptionJob::Outcome outcome = job.run(engine);
    ASSERT_EQ(outcome.outcome, SpeechToTextEngine::Outcome::Done) << outcome.reason;
    EXPECT_GT(outcome.speechSeconds, 3);
    EXPECT_LT(outcome.speechSeconds, 16) << "far less than the two whole channels";
    for (uint8_t channel : { L, R }) {
        Json::Value root;
        TranscriptionData data;
        ASSERT_EQ(ReadJsonFile(GetTranscriptionFileName(recording, channel), root), 0);
        ASSERT_EQ(data.fromJson(root), 0);
        for (const Transcription& segment : data.segments()) {
            EXPECT_LE(segment.from, segment.to);
            EXPECT_LE(segment.to, seconds * 1000) << GetChannelName(channel) << " " << segment.text;
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(app.file("tmp")));
}
