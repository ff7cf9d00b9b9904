#include "core/transcription/ServerEngines.h"

#include "core/settings/Settings.h"
#include "core/log/Log.h"
#include "core/platform/FileDescriptor.h"
#include "core/platform/SecretStore.h"
#include "core/transcription/ServerEngine.h"

#include "Files.h"
#include "LogCapture.h"
#include "SecretServiceSession.h"
#include "StandInServer.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The whole of a /proc file, or what could be read of it: a process may end
// while it is read.
std::string ReadProcFile(const std::filesystem::path& path)
{
    std::string content;
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return content;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(file.get(), buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<size_t>(got));
    return content;
}

// The processes whose command line holds the text (what any user of the
// machine can read in /proc).
std::vector<std::string> CommandLinesHolding(const std::string& text)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (ReadProcFile(entry.path() / "cmdline").find(text) != std::string::npos)
            found.push_back(name);
    }
    return found;
}

std::vector<std::string> Names(const std::vector<std::unique_ptr<SpeechToTextEngine>>& engines)
{
    std::vector<std::string> names;
    for (const auto& engine : engines)
        names.push_back(engine->describe());
    return names;
}

} // namespace

TEST(ServerEnginesTest, OnePerServerOrTheChosenNumberInTurn)
{
    Settings settings;
    settings.transcription.engine = Settings::kEngineServer;
    settings.transcription.servers = { "http://a:8080/inference", "http://user:pw@b:8080/inference" };
    SecretServiceSession& session = SecretServiceSession::forThisProcess();
    if (session.toolsMissing())
        GTEST_SKIP() << session.problem();
    ASSERT_TRUE(session.running()) << session.problem();
    auto secrets = CreateSecretStore();

    EXPECT_EQ(Names(CreateServerEngines(settings, *secrets)),
              (std::vector<std::string> { "http://a:8080/inference", "http://b:8080/inference" }));
    settings.transcription.parallelJobs = 3;
    EXPECT_EQ(Names(CreateServerEngines(settings, *secrets)),
              (std::vector<std::string> { "http://a:8080/inference", "http://b:8080/inference",
                                          "http://a:8080/inference" }));

    LogCapture log;
    settings.transcription.servers.clear();
    EXPECT_TRUE(CreateServerEngines(settings, *secrets).empty());
    EXPECT_TRUE(log.containsText("no speech-to-text server is set up"));
}

// Each engine asks with its own server's key, the model and the language of
// the settings; a server without a key is asked without one.
TEST(ServerEnginesTest, EnginesCarryTheirServersKey)
{
    SecretServiceSession& session = SecretServiceSession::forThisProcess();
    if (session.toolsMissing())
        GTEST_SKIP() << session.problem();
    ASSERT_TRUE(session.running()) << session.problem();
    StandInServer keyed({ "ok" });
    StandInServer open({ "ok" });
    ASSERT_TRUE(keyed.running() && open.running());
    std::string error;
    auto secrets = CreateSecretStore();
    ASSERT_EQ(secrets->storeKey(keyed.url(), "sk-engines-key", error), 0) << error;
    ASSERT_EQ(secrets->removeKey(open.url(), error), 0) << error;

    Settings settings;
    settings.transcription.engine = Settings::kEngineServer;
    settings.transcription.servers = { keyed.url(), open.url() };
    settings.transcription.serverModel = "medium";
    settings.transcription.language = "de";
    auto engines = CreateServerEngines(settings, *secrets);
    ASSERT_EQ(engines.size(), 2u);
    TempDir folder;
    WriteFile(folder.file("in.wav"), SilentWave(500));
    for (auto& engine : engines)
        ASSERT_EQ(engine->transcribe(folder.file("in.wav"), folder.file("out.json")).outcome,
                  SpeechToTextEngine::Outcome::Done);

    const Json::Value keyedRequest = keyed.requests().at(0);
    EXPECT_EQ(keyedRequest["authorization"].asString(), "Bearer sk-engines-key");
    EXPECT_EQ(keyedRequest["fields"]["model"].asString(), "medium");
    EXPECT_EQ(keyedRequest["fields"]["language"].asString(), "de");
    EXPECT_EQ(open.requests().at(0)["authorization"].asString(), "");
}

// While a request with the key is under way, and after a server sent the
// key back in an error, the key is in no command line of any process, in no
// log line and not in the settings file.
TEST(ServerEnginesTest, KeyStaysOutOfCommandLinesLogAndSettings)
{
    SecretServiceSession& session = SecretServiceSession::forThisProcess();
    if (session.toolsMissing())
        GTEST_SKIP() << session.problem();
    ASSERT_TRUE(session.running()) << session.problem();
    StandInServer server({ "stall", "echo-401" }, 30);
    ASSERT_TRUE(server.running());
    // Made at run time, so that no other process on the machine happens to
    // hold it (a shell showing this test's source does).
    const std::string key = "sk-" + std::to_string(std::random_device {}()) + "-" + std::to_string(::getpid());
    std::string error;
    auto secrets = CreateSecretStore();
    ASSERT_EQ(secrets->storeKey(server.url(), key, error), 0) << error;

    LogCapture log;
    Settings settings;
    settings.transcription.engine = Settings::kEngineServer;
    settings.transcription.servers = { server.url() };
    auto engines = CreateServerEngines(settings, *secrets);
    ASSERT_EQ(engines.size(), 1u);
    SpeechToTextEngine& engine = *engines.front();
    TempDir folder;
    WriteFile(folder.file("in.wav"), SilentWave(500));

    auto stalled = std::async(std::launch::async, [&] { return engine.transcribe(folder.file("in.wav"), folder.file("out.json")); });
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(server.requests().at(0)["authorization"].asString(), "Bearer " + key);
    EXPECT_TRUE(CommandLinesHolding(key).empty());
    EXPECT_FALSE(CommandLinesHolding("SpeechServerStandIn.py").empty()) << "the command lines can be read";
    engine.stop();
    EXPECT_EQ(stalled.get().outcome, SpeechToTextEngine::Outcome::Stopped);

    static_cast<ServerEngine&>(engine).reset();
    const auto refused = engine.transcribe(folder.file("in.wav"), folder.file("out.json"));
    EXPECT_EQ(refused.outcome, SpeechToTextEngine::Outcome::Failed);
    LOG("Transcription failed: %s", refused.reason.c_str());
    EXPECT_TRUE(log.containsText("HTTP 401"));
    for (const std::string& line : log.messages())
        EXPECT_EQ(line.find(key), std::string::npos) << line;

    ASSERT_EQ(settings.write(folder.file("settings.json")), 0);
    EXPECT_EQ(ReadFile(folder.file("settings.json")).find(key), std::string::npos);
    EXPECT_TRUE(CommandLinesHolding(key).empty());
}
