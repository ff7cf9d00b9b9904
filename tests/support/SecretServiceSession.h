#pragma once

#include "ScopedEnvironment.h"
#include "TempDir.h"
#include "ToolProcess.h"

#include <memory>
#include <string>

// A private Secret Service for this process and the children it starts: a
// D-Bus session bus of its own (nothing is started on demand on it) with
// gnome-keyring-daemon, whose login keyring lives in a temporary home and is
// unlocked with a password given on its standard input. Both are stopped by
// their pid when the process ends.
//
// One per process, started on first use: the desktop's libraries keep their
// connection to the first session bus for the life of the process, so a
// second session would never be reached. Tests in one process share it and
// use server addresses of their own.
class SecretServiceSession {
public:
    static SecretServiceSession& forThisProcess();

    SecretServiceSession();
    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    bool running() const { return ready; }
    // Why it is not running: a tool missing here (the test then skips) or
    // what failed.
    const std::string& problem() const { return why; }
    bool toolsMissing() const { return missingTools; }
    // The keyring files, where a stored key would be found on disk.
    std::string keyringFolder() const;

private:
    bool startBus();
    bool startKeyring();
    bool secretsServiceOwned() const;

    TempDir folder { "vellowin-secrets" };
    ScopedEnvironment environment;
    std::unique_ptr<ToolProcess> bus;
    std::unique_ptr<ToolProcess> keyring;
    bool ready = false;
    bool missingTools = false;
    std::string why;
};
