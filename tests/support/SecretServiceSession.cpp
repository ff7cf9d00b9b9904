/*
 * Brings up a D-Bus daemon and then gnome-keyring-daemon, both as child processes with their files
 * in one temporary folder. The environment is changed before either starts, because they inherit
 * it, and startBus() adds the bus address that the keyring and dbus-send need to find the bus.
 * Each start waits for a sign that the daemon can be used, not merely that it was launched. A
 * failure leaves ready false and the reason in why.
 */
#include "SecretServiceSession.h"

#include "Command.h"
#include "Files.h"
#include "WaitUntil.h"

#include <csignal>
#include <filesystem>

namespace {

// A session bus that only this test uses: it listens in the test's folder
// and starts no service on demand, so no other keyring can appear on it.
std::string BusConfiguration(const std::string& socket)
{
    // The policy lets any connection own a name, which the keyring needs to claim
    // org.freedesktop.secrets, and lets the others call it there.
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" + socket + "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

} // namespace

SecretServiceSession& SecretServiceSession::forThisProcess()
{
    // Built on the first call and destroyed at normal process exit, which is when the daemons are
    // stopped.
    static SecretServiceSession session;
    return session;
}

SecretServiceSession::SecretServiceSession()
{
    // Checked before the environment is touched, so a process without the tools keeps its own.
    // dbus-send is needed to ask the bus whether the keyring has arrived.
    for (const char* tool : { "dbus-daemon", "dbus-send", "gnome-keyring-daemon" }) {
        if (!HaveProgram(tool)) {
            missingTools = true;
            why = std::string(tool) + " is not installed";
            return;
        }
    }
    const std::string home = folder.file("home");
    const std::string runtime = folder.file("runtime");
    std::filesystem::create_directories(home + "/.local/share");
    std::filesystem::create_directories(runtime);
    // A runtime directory is meant to be accessible to its owner only, whatever the umask gave it.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    environment.set("HOME", home);
    environment.set("XDG_DATA_HOME", home + "/.local/share");
    environment.set("XDG_RUNTIME_DIR", runtime);
    // Without DISPLAY the children cannot open a window on the user's X display.
    environment.unset("DISPLAY");
    // The order is needed: the keyring is started only once the bus address is in the environment.
    ready = startBus() && startKeyring();
}

SecretServiceSession::~SecretServiceSession()
{
    // The keyring goes first because it is a client of the bus. Either pointer is null when the
    // constructor gave up before that start.
    if (keyring)
        keyring->stop(SIGTERM);
    if (bus)
        bus->stop(SIGTERM);
}

std::string SecretServiceSession::keyringFolder() const
{
    // gnome-keyring keeps its files in this folder below XDG_DATA_HOME, so the path must match
    // what the constructor sets.
    return folder.file("home/.local/share/keyrings");
}

bool SecretServiceSession::startBus()
{
    const std::string socket = folder.file("bus");
    WriteFile(folder.file("bus.conf"), BusConfiguration(socket));
    // The address goes to standard output and so into bus.address, where it doubles as the sign
    // that the bus listens. With --nofork the daemon stays the process that bus can stop.
    bus = std::make_unique<ToolProcess>(
        std::vector<std::string> { "dbus-daemon", "--config-file=" + folder.file("bus.conf"), "--nofork", "--print-address=1" },
        folder.file("bus.address"), folder.file("bus.log"));
    const std::string addressFile = folder.file("bus.address");
    // The wait also ends when the daemon does, so a failed start is reported at once and not after
    // 20 seconds; the end must therefore be checked again below.
    const bool listening = WaitUntil(
        [&] {
            return bus->hasEnded() || (std::filesystem::exists(addressFile) && !ReadFile(addressFile).empty());
        },
        std::chrono::seconds(20));
    if (!listening || bus->hasEnded()) {
        why = "dbus-daemon did not start";
        return false;
    }
    std::string address = ReadFile(addressFile);
    // The printed line's end would otherwise become part of the address.
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r'))
        address.pop_back();
    environment.set("DBUS_SESSION_BUS_ADDRESS", address);
    return true;
}

bool SecretServiceSession::startKeyring()
{
    // No newline follows the password, because --unlock takes its whole standard input as the
    // password.
    WriteFile(folder.file("password"), "test-keyring-password");
    keyring = std::make_unique<ToolProcess>(
        std::vector<std::string> { "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets" },
        folder.file("keyring.log"), folder.file("keyring.log"), folder.file("password"));
    // Owning the name on the bus is the sign that the keyring can be called. As above, a true
    // result may also mean that the daemon has ended.
    if (!WaitUntil([&] { return keyring->hasEnded() || secretsServiceOwned(); }, std::chrono::seconds(20))
        || keyring->hasEnded()) {
        why = "gnome-keyring-daemon did not start: " + ReadFile(folder.file("keyring.log"));
        return false;
    }
    return true;
}

bool SecretServiceSession::secretsServiceOwned() const
{
    const std::string answer = folder.file("owned");
    // The question goes to the bus itself, so it gets an answer even while no keyring is there.
    return RunCommand({ "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets" },
                      answer)
        == 0
        && ReadFile(answer).find("boolean true") != std::string::npos;
}
