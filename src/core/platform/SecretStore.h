#pragma once

#include <memory>
#include <string>

// The API keys of speech-to-text servers, kept in the desktop's secret
// store, one per server address. An address is stored without its user
// name and password. Keys never go to the settings file or the log. The
// platform's implementation stands beside this file.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // 0 and the key; 1 when none is stored for the server; -1 when the
    // store cannot be used, with the reason in error (never a key).
    virtual int lookupKey(const std::string& server, std::string& key, std::string& error) = 0;
    // Stores or replaces the key. 0, or -1 with the reason.
    virtual int storeKey(const std::string& server, const std::string& key, std::string& error) = 0;
    // Forgets the key; 0 also when none was stored; -1 with the reason.
    virtual int removeKey(const std::string& server, std::string& error) = 0;

protected:
    SecretStore() = default;
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;
};

// The store of this desktop session (Secret Service on Linux). The process
// stays connected to the session it first reached; a store that was not
// there at first is tried again on every call.
std::unique_ptr<SecretStore> CreateSecretStore();
