/*
 * Turns the transcription settings into a list of engines, dealing the servers out by index.
 * Engines on the same server are separate objects with their own options, and share the key found
 * by the first lookup. The map of keys lives for one call, so the next batch asks the secret store
 * again. The list is empty when no server is set up.
 */
#include "core/transcription/ServerEngines.h"

#include "core/settings/Settings.h"
#include "core/log/Log.h"
#include "core/net/CurlHandle.h"
#include "core/platform/SecretStore.h"
#include "core/transcription/ServerEngine.h"

#include <map>

namespace {

std::string KeyOf(const std::string& server, SecretStore& secrets, std::map<std::string, std::string>& known)
{
    const auto found = known.find(server);
    if (found != known.end())
        return found->second;
    std::string key;
    std::string error;
    if (secrets.lookupKey(server, key, error) < 0)
        LOG("Transcription: the key of %s cannot be read, asking without one: %s",
            UrlWithoutCredentials(server).c_str(), error.c_str());
    // A failed lookup is stored as well, so a server with several engines is looked up and logged
    // once.
    known.emplace(server, key);
    return key;
}

} // namespace

std::vector<std::unique_ptr<SpeechToTextEngine>> CreateServerEngines(const Settings& settings, SecretStore& secrets)
{
    const Settings::Transcription& transcription = settings.transcription;
    std::vector<std::unique_ptr<SpeechToTextEngine>> engines;
    if (transcription.servers.empty()) {
        LOG("Transcription: no speech-to-text server is set up (Settings, \"Speech to text: servers\")");
        return engines;
    }
    // With 2 servers, 3 parallel jobs give engines on servers 0, 1 and 0.
    const size_t count = transcription.parallelJobs > 0 ? transcription.parallelJobs : transcription.servers.size();
    std::map<std::string, std::string> keys;
    for (size_t index = 0; index < count; ++index) {
        const std::string& server = transcription.servers[index % transcription.servers.size()];
        ServerEngine::Options options;
        options.url = server;
        options.model = transcription.serverModel.empty() ? "whisper-1" : transcription.serverModel;
        options.language = transcription.language;
        options.apiKey = KeyOf(server, secrets, keys);
        engines.push_back(std::make_unique<ServerEngine>(std::move(options)));
    }
    return engines;
}
