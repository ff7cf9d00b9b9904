#include "core/platform/SecretStore.h"

#include "Files.h"
#include "ScopedEnvironment.h"
#include "SecretServiceSession.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

#define START_SECRET_SERVICE(session)                                                                                 \
    SecretServiceSession& session = SecretServiceSession::forThisProcess();                                           \
    if (session.toolsMissing())                                                                                       \
        GTEST_SKIP() << session.problem();                                                                            \
    ASSERT_TRUE(session.running()) << session.problem()

namespace {

bool AnyFileHolds(const std::string& folder, const std::string& text)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && ReadFile(entry.path().string()).find(text) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

// A key per server: stored, found again by another store (as after a
// restart), replaced and removed; other servers are not affected.
TEST(SecretStoreTest, KeysAreKeptPerServer)
{
    START_SECRET_SERVICE(session);
    const std::string first = "https://gpu.example.net/v1/audio/transcriptions";
    const std::string second = "http://127.0.0.1:8080/inference";
    std::string error;
    {
        auto store = CreateSecretStore();
        ASSERT_EQ(store->storeKey(first, "sk-first-key", error), 0) << error;
        ASSERT_EQ(store->storeKey(second, "second key", error), 0) << error;
    }
    auto store = CreateSecretStore();
    std::string key;
    ASSERT_EQ(store->lookupKey(first, key, error), 0) << error;
    EXPECT_EQ(key, "sk-first-key");
    ASSERT_EQ(store->storeKey(first, "sk-replaced", error), 0) << error;
    ASSERT_EQ(store->lookupKey(first, key, error), 0) << error;
    EXPECT_EQ(key, "sk-replaced");

    ASSERT_EQ(store->removeKey(first, error), 0) << error;
    EXPECT_EQ(store->lookupKey(first, key, error), 1);
    EXPECT_TRUE(key.empty());
    EXPECT_EQ(store->removeKey(first, error), 0) << "removing what is not there is no failure";
    ASSERT_EQ(store->lookupKey(second, key, error), 0) << error;
    EXPECT_EQ(key, "second key");
    EXPECT_EQ(store->lookupKey("http://other.example/inference", key, error), 1);
}

// The key is filed under the address without its credentials (an address's
// password must not become a readable attribute), and the keyring on disk
// does not hold it in the clear.
TEST(SecretStoreTest, AddressesAreStoredWithoutCredentials)
{
    START_SECRET_SERVICE(session);
    auto store = CreateSecretStore();
    std::string error;
    ASSERT_EQ(store->storeKey("http://user:pa55word@10.0.0.5:8080/inference", "sk-in-the-store", error), 0) << error;
    std::string key;
    ASSERT_EQ(store->lookupKey("http://10.0.0.5:8080/inference", key, error), 0) << error;
    EXPECT_EQ(key, "sk-in-the-store");
    EXPECT_FALSE(AnyFileHolds(session.keyringFolder(), "pa55word"));
    EXPECT_FALSE(AnyFileHolds(session.keyringFolder(), "sk-in-the-store"));
}

// Without a session bus every call says why, and none blocks or ends the
// process. It runs in a process of its own, as this process may already be
// connected to a bus.
TEST(SecretStoreTest, NoServiceGivesAReason)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto useStoreWithoutBus = [] {
        TempDir folder;
        ScopedEnvironment environment;
        environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder.file("no-bus"));
        environment.unset("DISPLAY");
        auto store = CreateSecretStore();
        std::string key = "left over";
        std::string error;
        const std::string server = "http://127.0.0.1:8080/inference";
        const bool lookupFailed = store->lookupKey(server, key, error) == -1 && key.empty()
            && error.find("the secret store cannot be used") != std::string::npos;
        error.clear();
        const bool storeFailed = store->storeKey(server, "sk-nowhere", error) == -1
            && error.find("sk-nowhere") == std::string::npos;
        const bool removeFailed = store->removeKey(server, error) == -1;
        std::fprintf(stderr, "%s\n", error.c_str());
        std::_Exit(lookupFailed && storeFailed && removeFailed ? 0 : 1);
    };
    EXPECT_EXIT(useStoreWithoutBus(), testing::ExitedWithCode(0), "the secret store cannot be used");
}
