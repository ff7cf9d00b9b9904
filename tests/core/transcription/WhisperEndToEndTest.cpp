/*
 * Runs the real whisper-cli program end to end on synthetic calls and checks the transcription
 * files it leaves beside the recording. Speech is made with espeak-ng, shaped into 8 kHz channels
 * and merged or re-encoded with sox and ffmpeg, then handed to a TranscriptionJob together with a
 * generated model. The first two tests build their own audio and model; the parameterised tests
 * share one set, made once per suite and encoded anew for each format. Where whisper-cli does not
 * exist, the tests are skipped instead of failing.
 */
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
    // The intermediate file stands beside the target under a longer name: local.wav is first
    // spoken into local.wav.22k.wav, so sox never reads and writes the same file.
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
    // sox does not create missing folders, so this one has to exist before the recording is
    // written.
    std::filesystem::create_directory(app.file("recordings"));
    const std::string local = app.file("local.wav");
    const std::string remote = app.file("remote.wav");
    Speak("Hello, this is the help desk. How can I help you today?", local);
    Speak("Good morning. My printer does not print since yesterday.", remote);
    const std::string recording = app.file("recordings/20240131_154502_1_MTIz.wav");
    // With -M sox stacks its inputs as separate channels instead of mixing them: local becomes the
    // first channel and remote the second.
    ASSERT_EQ(RunCommand({ "sox", "-V1", "-M", local, remote, "-b", "16", recording }), 0);

    LogCapture log;
    const TranscriptionJob::Outcome outcome = RunProgramJob(recording, whisperCli, model, "en", 2);
    EXPECT_EQ(outcome.outcome, SpeechToTextEngine::Outcome::Done) << outcome.reason;

    for (uint8_t channel : { L, R })
        EXPECT_TRUE(std::filesystem::exists(GetTranscriptionFileName(recording, channel))) << GetChannelName(channel);
    // A finished job must leave no working files behind. This overload of is_empty throws if the
    // folder itself is missing, so the check also needs tmp to exist.
    EXPECT_TRUE(std::filesystem::is_empty(app.file("tmp")));

    // Only the file name is filled in; the two flags checked below must come from what
    // LoadTranscriptionState finds for that recording.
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
    // The phrases of the two sides are set at different times, 1.0 and 10.0 here against 5.0 for
    // the remote side, leaving most of each 16 second channel without speech.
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
    // A fatal check, because the loop below reads files that only a finished job is expected to
    // have written.
    ASSERT_EQ(outcome.outcome, SpeechToTextEngine::Outcome::Done) << outcome.reason;
    EXPECT_GT(outcome.speechSeconds, 3);
    // Two whole channels would be 2 x 16 = 32 seconds, so a result below 16 proves that at least
    // half of the audio was left out.
    EXPECT_LT(outcome.speechSeconds, 16) << "far less than the two whole channels";
    for (uint8_t channel : { L, R }) {
        Json::Value root;
        TranscriptionData data;
        ASSERT_EQ(ReadJsonFile(GetTranscriptionFileName(recording, channel), root), 0);
        ASSERT_EQ(data.fromJson(root), 0);
        for (const Transcription& segment : data.segments()) {
            EXPECT_LE(segment.from, segment.to);
            // Segment times are in milliseconds, so the limit is 16 x 1000 = 16000. Times counted
            // on the shortened audio alone would also stay below it; the check catches segments
            // past the end. A channel without segments passes.
            EXPECT_LE(segment.to, seconds * 1000) << GetChannelName(channel) << " " << segment.text;
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(app.file("tmp")));
}

namespace {

// A call in another recorder's format, made from the spoken WAVE call.
struct RecorderFormat {
    // Also serves as the test name suffix, where googletest accepts only letters, digits and
    // underscores, and must be unique in the list.
    const char* name;
    const char* extension;
    bool stereo;
    std::vector<std::string> encode;   // ffmpeg's output options; empty: sox writes AMR-NB
};

// googletest finds this overload by argument-dependent lookup and prints the short name in
// messages instead of the bytes of the struct.
void PrintTo(const RecorderFormat& format, std::ostream* out)
{
    *out << format.name;
}

class WhisperFormatsTest : public ::testing::TestWithParam<RecorderFormat> {
protected:
    static void SetUpTestSuite()
    {
        if (!std::filesystem::exists(VELLOWIN_WHISPER_CLI))
            return;
        // Has to be set before model() or file() is used, since both go through this pointer. The
        // early return above leaves it null, which is how the test body knows to skip.
        sources = std::make_unique<TempDir>();
        ASSERT_EQ(RunCommand({ "python3", VELLOWIN_SOURCE_DIR "/scripts/make-test-model.py", model() }), 0);
        Speak("Hello, this is the help desk.", sources->file("local.wav"));
        Speak("My printer does not print.", sources->file("remote.wav"));
        ASSERT_EQ(RunCommand({ "sox", "-V1", "-M", sources->file("local.wav"), sources->file("remote.wav"), "-b", "16",
                               sources->file("stereo.wav") }), 0);
    }
    static void TearDownTestSuite() { sources.reset(); }
    static std::string model() { return sources->file("tiny-random.bin"); }

    static std::unique_ptr<TempDir> sources;
};

std::unique_ptr<TempDir> WhisperFormatsTest::sources;

} // namespace

// Each channel of a call in another format is decoded, converted and
// transcribed by the real program; the transcription files stand beside it.
TEST_P(WhisperFormatsTest, EachChannelIsTranscribed)
{
    const RecorderFormat& format = GetParam();
    if (!sources)
        GTEST_SKIP() << "whisper-cli is not built at " << VELLOWIN_WHISPER_CLI;
    TempAppFolder app;
    std::filesystem::create_directory(app.file("recordings"));
    // The explicit std::string is needed because a literal and a const char* cannot be added. For
    // ".amr" the path ends in 20240131_154502_1_MTIz.amr.
    const std::string recording = app.file(std::string("recordings/20240131_154502_1_MTIz") + format.extension);
    const std::string source = sources->file(format.stereo ? "stereo.wav" : "local.wav");
    if (format.encode.empty()) {
        ASSERT_EQ(RunCommand({ "sox", "-V1", source, "-t", "amr-nb", recording }), 0);
    } else {
        std::vector<std::string> argv = { "ffmpeg", "-v", "error", "-i", source };
        // ffmpeg applies options to the file that follows them, so these must stand after the
        // input and before the output: -i stereo.wav, -c:a libmp3lame, then the recording.
        argv.insert(argv.end(), format.encode.begin(), format.encode.end());
        argv.push_back(recording);
        ASSERT_EQ(RunCommand(argv), 0);
    }

    LogCapture log;
    const TranscriptionJob::Outcome outcome = RunProgramJob(recording, VELLOWIN_WHISPER_CLI, model(), "en", 2);
    EXPECT_EQ(outcome.outcome, SpeechToTextEngine::Outcome::Done) << outcome.reason;
    EXPECT_GT(outcome.audioSeconds, 1.0);
    const std::vector<uint8_t> channels = format.stereo ? std::vector<uint8_t> { L, R } : std::vector<uint8_t> { MONO };
    for (uint8_t channel : channels)
        EXPECT_TRUE(std::filesystem::exists(GetTranscriptionFileName(recording, channel))) << GetChannelName(channel);
    EXPECT_TRUE(std::filesystem::is_empty(app.file("tmp")));
    S_RECORD record;
    record.fileName = recording;
    EXPECT_EQ(LoadTranscriptionState(record), 0);
    // Exactly one of the two flags may be set: a stereo format must not report a mono
    // transcription, nor a mono format a stereo one.
    EXPECT_EQ(record.hasStereoTranscription, format.stereo);
    EXPECT_EQ(record.hasMonoTranscription, !format.stereo);
}

// The last argument names each case after its format, giving
// Formats/WhisperFormatsTest.EachChannelIsTranscribed/Mp3 for example. GSM and AMR-NB carry a
// single channel, hence false there.
INSTANTIATE_TEST_SUITE_P(
    Formats, WhisperFormatsTest,
    ::testing::Values(RecorderFormat { "MuLawWave", ".WAV", true, { "-c:a", "pcm_mulaw" } },
                      RecorderFormat { "GsmWave", ".wav", false, { "-c:a", "libgsm_ms" } },
                      RecorderFormat { "Flac", ".flac", true, { "-c:a", "flac" } },
                      RecorderFormat { "Mp3", ".mp3", true, { "-c:a", "libmp3lame" } },
                      RecorderFormat { "VorbisInOgg", ".ogg", true, { "-c:a", "libvorbis" } },
                      RecorderFormat { "OpusInOga", ".oga", true, { "-c:a", "libopus", "-f", "ogg" } },
                      RecorderFormat { "AacInM4a", ".m4a", true, { "-c:a", "aac" } },
                      RecorderFormat { "AmrNb", ".amr", false, {} }),
    [](const ::testing::TestParamInfo<RecorderFormat>& info) { return std::string(info.param.name); });
