#include "core/transcription/ServerEngine.h"

#include "core/transcript/Transcription.h"

#include "Command.h"
#include "Files.h"
#include "LogCapture.h"
#include "StandInServer.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "WhisperServerProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

using namespace std::chrono_literals;
using Outcome = SpeechToTextEngine::Outcome;

namespace {

const char* OutcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Done:
        return "Done";
    case Outcome::Failed:
        return "Failed";
    case Outcome::TryElsewhere:
        return "TryElsewhere";
    case Outcome::Stopped:
        return "Stopped";
    }
    return "?";
}

ServerEngine::Options OptionsFor(const std::string& url)
{
    ServerEngine::Options options;
    options.url = url;
    return options;
}

// A channel as the job hands it over: 16 kHz mono speech.
void SpeakWave(const std::string& text, const std::string& path)
{
    const std::string spoken = path + ".22k.wav";
    ASSERT_EQ(RunCommand({ "espeak-ng", "-w", spoken, text }), 0);
    ASSERT_EQ(RunCommand({ "sox", "-V1", spoken, "-r", "16000", "-c", "1", "-b", "16", path }), 0);
}

TranscriptionData LoadResult(const std::string& path)
{
    Json::Value root;
    TranscriptionData data;
    EXPECT_EQ(ReadJsonFile(path, root), 0);
    EXPECT_EQ(data.fromJson(root), 0);
    return data;
}

class ServerEngineTest : public testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(wave, SilentWave(1500));
    }

    TempDir folder;
    const std::string wave = folder.file("tmp_L.wav");
    const std::string result = folder.file("tmp_L.wav.json");
};

} // namespace

// The real whisper.cpp server, on its own path and on the OpenAI-compatible
// one: the result file loads as the program's does, and the server's log
// shows the request.
TEST_F(ServerEngineTest, RealWhisperServerGivesALoadableResult)
{
    const std::string exe = VELLOWIN_WHISPER_SERVER;
    if (!std::filesystem::exists(exe))
        GTEST_SKIP() << "whisper-server is not built at " << exe << " (scripts/build-whisper.sh builds it)";
    const std::string model = folder.file("tiny-random.bin");
    ASSERT_EQ(RunCommand({ "python3", VELLOWIN_SOURCE_DIR "/scripts/make-test-model.py", model }), 0);
    const std::string speech = folder.file("speech.wav");
    SpeakWave("Good morning, my printer does not print since yesterday.", speech);

    for (const char* path : { "/inference", "/v1/audio/transcriptions" }) {
        WhisperServerProcess server(exe, model, path);
        ASSERT_TRUE(server.running()) << server.log();
        ServerEngine::Options options = OptionsFor(server.url());
        options.language = "en";
        ServerEngine engine(options);
        const auto outcome = engine.transcribe(speech, result);
        ASSERT_EQ(outcome.outcome, Outcome::Done) << outcome.reason;
        const TranscriptionData data = LoadResult(result);
        ASSERT_FALSE(data.empty()) << ReadFile(result);
        for (const Transcription& segment : data.segments()) {
            EXPECT_LE(segment.from, segment.to);
            EXPECT_FALSE(segment.text.empty());
        }
        EXPECT_EQ(server.requestsBegun(), 1u) << server.log();
        EXPECT_EQ(engine.describe(), server.url());
        std::filesystem::remove(result);
    }
}

// What the request carries: the form fields every such server knows, the
// language only when there is one, the key only when there is one.
TEST_F(ServerEngineTest, RequestCarriesTheFormFieldsAndTheKey)
{
    StandInServer server({ "ok" });
    ASSERT_TRUE(server.running());
    ServerEngine::Options options = OptionsFor(server.url("/v1/audio/transcriptions"));
    options.model = "large-v3";
    options.language = "pl";
    options.apiKey = "sk-test-123";
    ASSERT_EQ(ServerEngine(options).transcribe(wave, result).outcome, Outcome::Done);
    ASSERT_EQ(ServerEngine(OptionsFor(server.url())).transcribe(wave, result).outcome, Outcome::Done);

    const std::vector<Json::Value> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const Json::Value& full = requests[0];
    EXPECT_EQ(full["path"].asString(), "/v1/audio/transcriptions");
    EXPECT_EQ(full["authorization"].asString(), "Bearer sk-test-123");
    EXPECT_EQ(full["fields"]["response_format"].asString(), "verbose_json");
    EXPECT_EQ(full["fields"]["temperature"].asString(), "0");
    EXPECT_EQ(full["fields"]["model"].asString(), "large-v3");
    EXPECT_EQ(full["fields"]["language"].asString(), "pl");
    EXPECT_EQ(full["fileBytes"].asUInt64(), std::filesystem::file_size(wave));

    const Json::Value& plain = requests[1];
    EXPECT_EQ(plain["authorization"].asString(), "");
    EXPECT_EQ(plain["fields"]["model"].asString(), "whisper-1");
    EXPECT_FALSE(plain["fields"].isMember("language"));

    const TranscriptionData data = LoadResult(result);
    const std::vector<Transcription> segments = data.segments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].to, 1500u);
    EXPECT_EQ(segments[0].text, " hello from the stand-in");
}

// Every way a server can let us down: whether another server may take the
// recording, a reason that names the server and says what happened, and no
// result file.
TEST_F(ServerEngineTest, MisbehavingServersGiveTheirOutcomeAndReason)
{
    struct Case {
        const char* answer;
        Outcome outcome;
        const char* reason;
    };
    const Case cases[] = {
        { "500", Outcome::TryElsewhere, " answered HTTP 500: {\"error\":\"stand-in says 500\"}" },
        { "404", Outcome::Failed, " answered HTTP 404: {\"error\":\"stand-in says 404\"}" },
        { "garbage", Outcome::Failed, " answered HTTP 200, but the answer is not JSON: <html>this is not JSON" },
        { "text-only", Outcome::Failed, " answered HTTP 200, but the answer has text and no segments" },
        { "cut", Outcome::Failed, " sent a cut-off answer (HTTP 200)" },
        { "close", Outcome::TryElsewhere, ": Empty reply from server" },
        // 1 s, and 2 s for the second of audio (whole seconds only).
        { "stall", Outcome::TryElsewhere, " sent no answer within 3 s" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        StandInServer server({ c.answer });
        ASSERT_TRUE(server.running());
        ServerEngine::Options options = OptionsFor(server.url());
        options.stallTimeoutSeconds = 1;
        const auto outcome = ServerEngine(options).transcribe(wave, result);
        EXPECT_STREQ(OutcomeName(outcome.outcome), OutcomeName(c.outcome));
        EXPECT_EQ(outcome.reason.rfind(server.url() + c.reason, 0), 0u) << outcome.reason;
        EXPECT_FALSE(std::filesystem::exists(result));
    }
}

TEST_F(ServerEngineTest, NoServerAtTheAddressMayBeTriedElsewhere)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(FreeLocalPort()) + "/inference";
    const auto outcome = ServerEngine(OptionsFor(url)).transcribe(wave, result);
    EXPECT_EQ(outcome.outcome, Outcome::TryElsewhere);
    EXPECT_EQ(outcome.reason.rfind(url + ": ", 0), 0u) << outcome.reason;
    EXPECT_FALSE(std::filesystem::exists(result));

    const auto badAddress = ServerEngine(OptionsFor("ftp://127.0.0.1/inference")).transcribe(wave, result);
    EXPECT_EQ(badAddress.outcome, Outcome::Failed) << badAddress.reason;
}

// A channel nobody spoke in is transcribed with no segments, as the program
// does it, and the log says so.
TEST_F(ServerEngineTest, NoSpeechGivesAnEmptyResultAndALogLine)
{
    StandInServer server({ "empty" });
    ASSERT_TRUE(server.running());
    LogCapture log;
    const auto outcome = ServerEngine(OptionsFor(server.url())).transcribe(wave, result);
    ASSERT_EQ(outcome.outcome, Outcome::Done) << outcome.reason;
    EXPECT_TRUE(LoadResult(result).empty());
    EXPECT_TRUE(log.contains("Transcription: " + server.url() + " heard no speech in tmp_L.wav"));
}

// The result path is replaced, never written through: a link planted there
// is replaced and what it pointed at stays as it was.
TEST_F(ServerEngineTest, ResultReplacesWhatIsAtItsPathWithoutFollowingALink)
{
    StandInServer server({ "ok" });
    ASSERT_TRUE(server.running());
    const std::string elsewhere = folder.file("elsewhere.txt");
    WriteFile(elsewhere, "untouched");
    std::filesystem::create_symlink(elsewhere, result);
    ASSERT_EQ(ServerEngine(OptionsFor(server.url())).transcribe(wave, result).outcome, Outcome::Done);
    EXPECT_FALSE(std::filesystem::is_symlink(result));
    EXPECT_EQ(LoadResult(result).size(), 1u);
    EXPECT_EQ(ReadFile(elsewhere), "untouched");
}

// A stop ends a transfer the server keeps waiting on, and is kept until the
// engine is reset for its next piece of work.
TEST_F(ServerEngineTest, StopEndsAStalledTransferAtOnce)
{
    StandInServer server({ "stall", "ok" }, 30);
    ASSERT_TRUE(server.running());
    ServerEngine engine(OptionsFor(server.url()));
    auto running = std::async(std::launch::async, [&] { return engine.transcribe(wave, result); });
    ASSERT_TRUE(server.waitForRequests(1));
    const auto stoppedAt = std::chrono::steady_clock::now();
    engine.stop();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    const auto took = std::chrono::steady_clock::now() - stoppedAt;
    EXPECT_LT(took, 500ms);
    EXPECT_EQ(running.get().outcome, Outcome::Stopped);
    EXPECT_FALSE(std::filesystem::exists(result));
    EXPECT_EQ(engine.transcribe(wave, result).outcome, Outcome::Stopped);
    EXPECT_EQ(server.requests().size(), 1u);
    engine.reset();
    EXPECT_EQ(engine.transcribe(wave, result).outcome, Outcome::Done);
    EXPECT_EQ(server.requests().size(), 2u);
}

// Neither the key nor a password in the address reaches a reason, even when
// the server sends them back.
TEST_F(ServerEngineTest, ReasonsHoldNoSecret)
{
    StandInServer server({ "echo-401" });
    ASSERT_TRUE(server.running());
    ServerEngine::Options options = OptionsFor("http://user:pa55word@127.0.0.1:" + server.url().substr(17));
    options.apiKey = "sk-very-secret-key";
    ServerEngine engine(options);
    const auto outcome = engine.transcribe(wave, result);
    EXPECT_EQ(outcome.outcome, Outcome::Failed);
    EXPECT_NE(outcome.reason.find("HTTP 401"), std::string::npos) << outcome.reason;
    EXPECT_NE(outcome.reason.find("Bearer ***"), std::string::npos) << outcome.reason;
    EXPECT_EQ(outcome.reason.find("sk-very"), std::string::npos) << outcome.reason;
    EXPECT_EQ(outcome.reason.find("pa55word"), std::string::npos) << outcome.reason;
    EXPECT_EQ(engine.describe().find("pa55word"), std::string::npos) << engine.describe();
}

// A page that echoes the key past the length shown: the key is taken out of
// the whole answer before the spaces are trimmed and the excerpt is cut, so
// not even its start is left.
TEST_F(ServerEngineTest, AKeyEchoedLateInTheAnswerIsNotShownInPart)
{
    StandInServer server({ "echo-401-late" });
    ASSERT_TRUE(server.running());
    ServerEngine::Options options = OptionsFor(server.url());
    options.apiKey = "sk-0123456789abcdefg";
    ASSERT_EQ(options.apiKey.size(), 20u);
    ServerEngine engine(options);
    const auto outcome = engine.transcribe(wave, result);
    EXPECT_EQ(outcome.outcome, Outcome::Failed);
    EXPECT_NE(outcome.reason.find("answered HTTP 401: Authorization: Bearer ***"), std::string::npos)
        << outcome.reason;
    for (size_t at = 0; at + 4 <= options.apiKey.size(); ++at)
        EXPECT_EQ(outcome.reason.find(options.apiKey.substr(at, 4)), std::string::npos) << outcome.reason;
}

TEST(AnswerExcerptTest, EveryCopyOfTheSecretGoesBeforeTheCut)
{
    struct Case {
        std::string body;
        size_t limit;
        std::string shown;
    };
    const std::string key = "abcdabcd";
    const Case cases[] = {
        { std::string(300, ' ') + "key=" + key, 10, "key=***" },
        { "x" + key + key + "y", 200, "x***y" },
        // Overlapping copies are covered whole, not only the first.
        { "abcdabcdabcd!", 200, "***!" },
        { "\r\n\tline\none " + key, 200, "line one ***" },
        { key.substr(0, 3) + "...", 200, "abc..." },
        { std::string(20, 'z') + key, 20, std::string(20, 'z') + "..." },
        // Cut on a character boundary: "é" is two bytes.
        { "\xc3\xa9\xc3\xa9", 3, "\xc3\xa9..." },
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnswerExcerpt(c.body, key, c.limit), c.shown) << c.body;
    EXPECT_EQ(AnswerExcerpt(" plain ", "", 200), "plain");
}

// The check sends a second of silence and hands back what came.
TEST_F(ServerEngineTest, CheckSendsOneSecondOfSilence)
{
    StandInServer server({ "ok" });
    ASSERT_TRUE(server.running());
    ServerAnswer answer;
    ASSERT_EQ(ServerEngine(OptionsFor(server.url())).check(answer).outcome, Outcome::Done);
    ASSERT_EQ(answer.segments.size(), 1u);
    EXPECT_EQ(answer.segments[0].to, 1000u);
    EXPECT_EQ(server.requests().at(0)["fileBytes"].asUInt(), 44u + 32000u);
}
