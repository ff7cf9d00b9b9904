#include "transcription/ServerEngines.h"

#include "app/Settings.h"
#include "platform/SecretStore.h"
#include "transcription/ServerEngine.h"

#include "Files.h"
#include "LogCapture.h"
#include "SecretServiceSession.h"
#include "StandInServer.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace {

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
