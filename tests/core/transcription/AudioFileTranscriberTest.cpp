/*
 * Starts a fake whisper program through AudioFileTranscriber and RunProcess and checks the
 * arguments it received, the value returned, the log and the JSON it leaves. The fixture puts the
 * program and the paths it is given into a folder with an awkward name, and setMode decides how
 * the program behaves. A ProcessSlot shared by the test and the transcriber carries a stop from
 * one thread to the child started in another. Separate tests cover the summary of error messages
 * and the lookup of the program and model paths.
 */
#include "core/transcription/AudioFileTranscriber.h"

#include "core/settings/Settings.h"
#include "core/platform/FileDescriptor.h"
#include "core/platform/ProcessSlot.h"
#include "core/transcription/ProgramEngine.h"

#include "FakeWhisper.h"
#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <thread>

namespace {

// A folder whose name holds what a shell or a quoted command line would
// mangle: spaces, both quotes, a dollar sign and non-ASCII letters.
const std::string kAwkwardName = "calls 'a' \"b\" $HOME ünïcödé";

class AudioFileTranscriberTest : public ::testing::Test {
protected:
    // The folder's name is built from app.path(), so app must stay declared before folder. The
    // wave and the model are only paths here; the fixture itself writes neither file.
    AudioFileTranscriberTest()
        : folder(app.path() + "/" + kAwkwardName)
    {
        std::filesystem::create_directory(folder);
        fake = std::make_unique<FakeWhisper>(folder, "whisper $1 \"x\"");
        wave = folder + "/tmp_L.wav";
        model = folder + "/models/ggml 'base'.bin";
    }

    // The transcriber is new for each call but the slot is the fixture's, so a stop put into the
    // slot beforehand still counts.
    int transcribe(const std::string& language, const std::string& modelPath, unsigned threads = 2)
    {
        AudioFileTranscriber transcriber(slot);
        return transcriber.transcribe(wave, fake->path(), modelPath, language, threads);
    }

    TempAppFolder app;
    std::string folder;
    std::unique_ptr<FakeWhisper> fake;
    std::string wave;
    std::string model;
    ProcessSlot slot;
    LogCapture log;
};

} // namespace

TEST_F(AudioFileTranscriberTest, ArgumentsReachTheProgramIntactAndTheCommandIsLogged)
{
    struct Case {
        std::string language;
        bool withModel;
        unsigned threads;
        std::vector<std::string> options;   // between the thread count and -f
        std::string logged;                 // between the thread count and -f
    };
    const std::string quotedModel = "\"" + model + "\"";
    // The options are what the program receives, one string per argument, while logged is the same
    // joined for reading. An empty language or model leaves its spaces in the log but adds no
    // argument. In the last case the log looks like two options, yet the program gets the whole
    // language as one.
    const std::vector<Case> cases = {
        { "pl", true, 3, { "-l", "pl", "-m", model }, " -l pl  -m " + quotedModel },
        { "", true, 2, { "-m", model }, "  -m " + quotedModel },
        { "de", false, 4, { "-l", "de" }, " -l de " },
        { "", false, 2, {}, " " },
        { "", false, 0, {}, " " },
        // A language code stays one argument whatever it holds.
        { "en -m /etc/passwd", false, 1, { "-l", "en -m /etc/passwd" }, " -l en -m /etc/passwd " },
    };
    for (const Case& test : cases) {
        log.clear();
        EXPECT_EQ(transcribe(test.language, test.withModel ? model : "", test.threads), 0);

        std::vector<std::string> expected { fake->path(), "--output-json", "--threads", std::to_string(test.threads) };
        expected.insert(expected.end(), test.options.begin(), test.options.end());
        expected.insert(expected.end(), { "-f", wave });
        EXPECT_EQ(fake->lastArguments(), expected) << test.language;

        const std::string command = "\"" + fake->path() + "\" --output-json --threads " + std::to_string(test.threads)
            + " " + test.logged + " -f \"" + wave + "\"";
        // The whole log is compared, so the command must be the only message of a run.
        EXPECT_EQ(log.messages(), std::vector<std::string> { "Transcribe cmd = " + command });
    }
    EXPECT_EQ(ReadFile(wave + ".json"), std::string(FakeWhisper::resultJson()) + "\n");
}

TEST_F(AudioFileTranscriberTest, OutputBaseAndStandardErrorGoWhereTheyAreTold)
{
    const std::string base = folder + "/out 'x'";
    const std::string messages = folder + "/messages";
    fake->setMode("complain the model is no model");
    {
        // The inner scope closes the descriptor before the messages are read. Without a language
        // and a model the logged command has three spaces before -of, one for each gap left empty
        // and one before the option.
        const FileDescriptor errors(::open(messages.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        AudioFileTranscriber transcriber(slot);
        EXPECT_EQ(transcriber.transcribe(wave, fake->path(), "", "", 2, base, errors.get()), 3);
    }
    EXPECT_EQ(ReadFile(messages), "whisper_init: loading model\nthe model is no model\n\n");
    const std::vector<std::string> expected { fake->path(), "--output-json", "--threads", "2", "-of", base, "-f", wave };
    EXPECT_EQ(fake->lastArguments(), expected);
    EXPECT_TRUE(log.contains("Transcribe cmd = \"" + fake->path() + "\" --output-json --threads 2   -of \"" + base
                             + "\" -f \"" + wave + "\""));

    fake->setMode("");
    AudioFileTranscriber transcriber(slot);
    // Without a descriptor for the messages the output base still applies: the result is named
    // after it, and nothing appears beside the wave file.
    EXPECT_EQ(transcriber.transcribe(wave, fake->path(), "", "", 2, base), 0);
    EXPECT_EQ(ReadFile(base + ".json"), std::string(FakeWhisper::resultJson()) + "\n");
    EXPECT_FALSE(std::filesystem::exists(wave + ".json"));
}

TEST(ProgramEngineTest, LastLinesOfTheMessagesTellWhy)
{
    // Blank lines are skipped, trailing spaces and the carriage return are cut, and the last three
    // lines are joined: a is dropped, b, c and d stay. The last check limits the text to 10
    // characters.
    EXPECT_EQ(ProgramEngine::LastLines("a\n\nb  \r\nc\nd\n\n"), "b | c | d");
    EXPECT_EQ(ProgramEngine::LastLines(""), "");
    EXPECT_EQ(ProgramEngine::LastLines(std::string(1000, 'x'), 3, 10), std::string(10, 'x'));
}

TEST_F(AudioFileTranscriberTest, ExitCodeIsTheResult)
{
    // 255 is the largest exit code a POSIX program can report, so a program's own code cannot be
    // mistaken for the -1 that stands for a failed start or a stop.
    for (int code : { 0, 1, 3, 255 }) {
        log.clear();
        fake->setMode("exit " + std::to_string(code));
        EXPECT_EQ(transcribe("", model), code);
    }
}

TEST_F(AudioFileTranscriberTest, ProgramThatCannotStartGivesMinusOne)
{
    struct Case {
        std::string exe;
        int error;
    };
    WriteFile(folder + "/not-executable", "#!/bin/sh\n");
    for (const Case& test : { Case { folder + "/missing-whisper", ENOENT }, Case { folder + "/not-executable", EACCES } }) {
        log.clear();
        AudioFileTranscriber transcriber(slot);
        EXPECT_EQ(transcriber.transcribe(wave, test.exe, model, "en", 2), -1);
        const auto messages = log.messages();
        // The command is logged before the start is tried, so the failure is the second message;
        // it carries the errno value of the attempt.
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[1], "CreateProcess failed (" + std::to_string(test.error) + ")");
    }
}

TEST_F(AudioFileTranscriberTest, StopKillsTheRunningProgram)
{
    fake->setMode("sleep");
    // transcribe blocks until the program ends, so it needs a thread of its own for the test to be
    // able to stop it.
    auto result = std::async(std::launch::async, [&] { return transcribe("en", model); });
    const int pid = fake->waitForSleepingPid();
    ASSERT_GT(pid, 0);
    // The child can be running before the thread that started it has put it
    // into the slot.
    EXPECT_TRUE(WaitUntil([&] { return slot.holdsProcess(); }, std::chrono::seconds(10)));

    slot.terminate(-1);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), -1);
    EXPECT_FALSE(slot.holdsProcess());
    EXPECT_TRUE(FakeWhisper::SleeperIsGone(pid));
    EXPECT_FALSE(std::filesystem::exists(wave + ".json"));
}

TEST_F(AudioFileTranscriberTest, StopBeforeTheProgramStartsIsNotLost)
{
    fake->setMode("sleep");
    // No process is in the slot yet, so the stop has to be remembered until one is put there. The
    // program would sleep, and a forgotten stop would show as a call that does not return in time.
    slot.terminate(-1);
    EXPECT_EQ(transcribe("en", model), -1);

    // Clears the remembered stop, so the next program can run to its end.
    slot.reset();
    fake->setMode("");
    EXPECT_EQ(transcribe("en", model), 0);
}

TEST_F(AudioFileTranscriberTest, RunProcessPublishesTheChildOnlyWhileItRuns)
{
    fake->setMode("sleep");
    auto result = std::async(std::launch::async, [&] { return RunProcess({ fake->path() }, slot); });
    ASSERT_GT(fake->waitForSleepingPid(), 0);
    EXPECT_TRUE(WaitUntil([&] { return slot.holdsProcess(); }, std::chrono::seconds(10)));
    slot.terminate(-1);
    EXPECT_EQ(result.get(), -1);
    EXPECT_FALSE(slot.holdsProcess());
}

TEST(WhisperPathsTest, SettingIsTakenBesideTheApplicationWhenSuchAFileIsThere)
{
    TempAppFolder app;
    std::filesystem::create_directories(app.file("whisper.cpp/models"));
    WriteFile(app.file("whisper.cpp/whisper-cli"), "");
    WriteFile(app.file("whisper.cpp/models/ggml-base.en.bin"), "");
    std::filesystem::create_directory(app.file("a-folder"));
    // appSettings is shared by the whole test program, so the old values are kept here and put
    // back at the end.
    const Settings::Transcription saved = appSettings.transcription;

    struct Case {
        std::string setting;
        std::string expected;
    };
    const std::vector<Case> cases = {
        { "whisper.cpp/whisper-cli", app.file("whisper.cpp/whisper-cli") },
        { "/usr/bin/whisper-cli", "/usr/bin/whisper-cli" },      // absolute: as it is
        { "elsewhere/whisper-cli", "elsewhere/whisper-cli" },    // no such file beside the application
        { "a-folder", "a-folder" },                              // a folder is not a file
        { "", "" },
    };
    for (const Case& test : cases) {
        // Both settings get the same text, so one table checks both functions. An empty setting
        // must stay empty and not turn into the application's folder.
        appSettings.transcription.whisperExe = test.setting;
        appSettings.transcription.model = test.setting;
        EXPECT_EQ(GetWhisperExePath(), test.expected) << test.setting;
        EXPECT_EQ(GetWhisperModelPath(), test.expected) << test.setting;
    }
    appSettings.transcription.model = "whisper.cpp/models/ggml-base.en.bin";
    EXPECT_EQ(GetWhisperModelPath(), app.file("whisper.cpp/models/ggml-base.en.bin"));
    appSettings.transcription = saved;
}
