/*
 * Keeps one key per server address in the desktop's secret store, through libsecret's blocking
 * calls. Storing, looking up and removing use the same schema and the same address without
 * credentials, which is how they meet the same item. A GError from a call is owned by an ErrorPtr
 * and turned into the text handed to the caller.
 */
#include "core/platform/SecretStoreLinux.h"

#include "core/net/CurlHandle.h"

#include <libsecret/secret.h>

namespace {

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// secret_password_free also wipes the memory of the key.
struct SecretPasswordFree {
    void operator()(gchar* password) const { secret_password_free(password); }
};
using PasswordPtr = std::unique_ptr<gchar, SecretPasswordFree>;

const SecretSchema* ServerKeySchema()
{
    // Items are found by schema name and attribute: changing either would leave keys stored
    // earlier unfound. The entry with the null name ends the attribute list.
    static const SecretSchema schema = {
        "org.vellowin.ServerKey",
        SECRET_SCHEMA_NONE,
        {
            { "server", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// The address under which a key is kept: never with credentials, which the
// store would keep readable as an attribute.
std::string StoredAddress(const std::string& server)
{
    return UrlWithoutCredentials(server);
}

std::string ReasonOf(const ErrorPtr& error)
{
    return std::string("the secret store cannot be used: ") + (error && error->message ? error->message : "unknown error");
}

} // namespace

std::unique_ptr<SecretStore> CreateSecretStore()
{
    return std::make_unique<SecretStoreLinux>();
}

SecretStoreLinux::SecretStoreLinux()
{
    GError* error = nullptr;
    bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    // Takes over the error, if any, so that it is freed. A failure only leaves bus empty; the
    // later calls report their own.
    ErrorPtr owned(error);
    if (bus)
        g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
}

int SecretStoreLinux::lookupKey(const std::string& server, std::string& key, std::string& error)
{
    // Cleared first, so that an old key is not mistaken for the result when the lookup fails.
    key.clear();
    GError* raw = nullptr;
    PasswordPtr password(secret_password_lookup_sync(ServerKeySchema(), nullptr, &raw, "server",
                                                     StoredAddress(server).c_str(), nullptr));
    ErrorPtr failure(raw);
    if (failure) {
        error = ReasonOf(failure);
        return -1;
    }
    // Null without an error means that no item matched.
    if (!password)
        return 1;
    key = password.get();
    return 0;
}

int SecretStoreLinux::storeKey(const std::string& server, const std::string& key, std::string& error)
{
    const std::string address = StoredAddress(server);
    const std::string label = "Vellowin: key for " + address;
    GError* raw = nullptr;
    const gboolean stored = secret_password_store_sync(ServerKeySchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                       key.c_str(), nullptr, &raw, "server", address.c_str(), nullptr);
    ErrorPtr failure(raw);
    // A refusal may come without an error object; ReasonOf() then says "unknown error".
    if (!stored || failure) {
        error = ReasonOf(failure);
        return -1;
    }
    return 0;
}

int SecretStoreLinux::removeKey(const std::string& server, std::string& error)
{
    GError* raw = nullptr;
    // The returned flag is also false when nothing was stored, so only the error decides.
    secret_password_clear_sync(ServerKeySchema(), nullptr, &raw, "server", StoredAddress(server).c_str(), nullptr);
    ErrorPtr failure(raw);
    if (failure) {
        error = ReasonOf(failure);
        return -1;
    }
    return 0;
}
