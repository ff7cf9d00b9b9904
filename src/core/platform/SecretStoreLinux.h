#pragma once

#include "core/platform/SecretStore.h"

#include <gio/gio.h>

#include <memory>

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// The Secret Service (gnome-keyring, KWallet, KeePassXC) through libsecret.
// Items go to the default collection, labelled with the server's address.
class SecretStoreLinux : public SecretStore {
public:
    SecretStoreLinux();

    int lookupKey(const std::string& server, std::string& key, std::string& error) override;
    int storeKey(const std::string& server, const std::string& key, std::string& error) override;
    int removeKey(const std::string& server, std::string& error) override;

private:
    // The session bus, which libsecret shares (GLib keeps one per process):
    // held so that it is the one told not to end this process when the bus
    // goes away.
    std::unique_ptr<GDBusConnection, GObjectUnref> bus;
};
