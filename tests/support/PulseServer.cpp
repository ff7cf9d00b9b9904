/*
 * Starts a daemonized pulseaudio that loads just the modules named on its command line, then finds
 * it again through its pid file. The constructor points the environment at the temporary folder
 * before anything is started, because the server creates its socket there and each later pactl
 * call looks for it there. When the start fails serverPid stays -1, and the methods that send
 * signals then do nothing. Listing streams and modules and adding a sink all write their output to
 * one file in the folder, so these calls must not overlap.
 */
#include "PulseServer.h"

#include "ToolProcess.h"
#include "Command.h"
#include "Files.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

// Without rewinds: a sink that rewinds replays what its monitor has already
// recorded, and the monitor's recording loses the start of a new stream.
std::vector<std::string> SinkArguments(const NullSink& sink)
{
    // The description is quoted twice: the single quotes keep the property list one module
    // argument, the double quotes keep a description with spaces one value. The description itself
    // must hold neither kind of quote.
    return {"norewinds=1",
            "sink_name=" + sink.name,
            "rate=" + std::to_string(sink.sampleRate),
            "channels=" + std::to_string(sink.channels),
            "format=s16le",
            "sink_properties='device.description=\"" + sink.description + "\"'"};
}

// The -L option takes the module and its arguments as one string, so they are joined with spaces
// here; addSink() passes the same arguments to pactl as separate words.
std::string SinkModule(const NullSink& sink)
{
    std::string module = "module-null-sink";
    for (const std::string& argument : SinkArguments(sink))
        module += " " + argument;
    return module;
}

// A server that has ended may stay a zombie until its adoptive parent reaps it.
bool ProcessGone(pid_t pid)
{
    // A missing or empty stat file means that the process has been reaped.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    if (!stat || !std::getline(stat, fields))
        return true;
    // The state letter follows the process name, which may itself hold spaces and parentheses, so
    // the last parenthesis counts. In "812 (pulseaudio) Z 1" it is at 15 and the state at 17.
    const size_t nameEnd = fields.rfind(')');
    return nameEnd == std::string::npos || fields.compare(nameEnd + 2, 1, "Z") == 0;
}

// The daemon is not a child of this process, so waitpid() cannot report its end and /proc is
// polled instead.
bool WaitUntilGone(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ProcessGone(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

PulseServer::PulseServer(const std::vector<NullSink>& sinks)
{
    environment.set("XDG_RUNTIME_DIR", folder.path());
    environment.set("HOME", folder.path());
    // Either variable would win over the private folder: PULSE_SERVER names another server,
    // PULSE_SINK another default sink.
    environment.unset("PULSE_SERVER");
    environment.unset("PULSE_SINK");

    // With -n the default start-up script is not read, so no real sound device is opened. The idle
    // time of -1 keeps the server alive while no client is connected.
    std::vector<std::string> command{"pulseaudio",
                                     "-n",
                                     "--daemonize=yes",
                                     "--exit-idle-time=-1",
                                     // On a loaded machine the CPU limiter ends a server that
                                     // merely kept up, and a real-time thread can starve the test.
                                     "--no-cpu-limit=yes",
                                     "--realtime=no",
                                     "--high-priority=no",
                                     "--use-pid-file=yes",
                                     "--log-target=file:" + folder.file("server.log")};
    for (const NullSink& sink : sinks) {
        command.push_back("-L");
        command.push_back(SinkModule(sink));
    }
    // The socket module comes last, so the sinks exist before a client can connect.
    command.push_back("-L");
    command.push_back("module-native-protocol-unix");
    // The server's start-up warnings (running as root, no D-Bus) stay out of the test output.
    if (ToolProcess(command, {}, folder.file("start.err")).wait() != 0)
        return;
    // With --daemonize=yes the process waited for above is only the launcher; it exits with 0 once
    // the daemon is up, so the daemon's own pid must come from the file. An unreadable number
    // makes stol() throw and counts as not running.
    try {
        serverPid = static_cast<pid_t>(std::stol(ReadFile(folder.file("pulse/pid"))));
    } catch (const std::exception&) {
        serverPid = -1;
    }
}

PulseServer::~PulseServer()
{
    stopServer();
}

void PulseServer::stopServer()
{
    // This guard matters beyond saving work: kill() with 0 or -1 would signal the whole process
    // group or every process this user may signal.
    if (serverPid <= 0)
        return;
    // A stopped process acts on SIGTERM only after it continues.
    if (frozen)
        thaw();
    ::kill(serverPid, SIGTERM);
    // Waiting here, also after SIGKILL, lets the server end before the folder it writes to is
    // removed with the members.
    if (!WaitUntilGone(serverPid, std::chrono::seconds(3))) {
        ::kill(serverPid, SIGKILL);
        WaitUntilGone(serverPid, std::chrono::seconds(3));
    }
    serverPid = -1;
}

std::string PulseServer::log() const
{
    std::ifstream file(folder.file("server.log"));
    std::string kept;
    for (std::string line; std::getline(file, line);) {
        if (!line.starts_with("W: "))
            kept += line + "\n";
    }
    return kept;
}

void PulseServer::freeze()
{
    // The flag follows the signal only when it was delivered, because stopServer() relies on it to
    // decide whether to thaw first.
    if (serverPid > 0 && ::kill(serverPid, SIGSTOP) == 0)
        frozen = true;
}

void PulseServer::thaw()
{
    if (serverPid > 0 && ::kill(serverPid, SIGCONT) == 0)
        frozen = false;
}

std::vector<std::string> PulseServer::playbackStreams() const
{
    // A failed pactl call also gives an empty list.
    return pactl({"list", "short", "sink-inputs"});
}

bool PulseServer::addSink(const NullSink& sink)
{
    std::vector<std::string> command{"pactl", "load-module", "module-null-sink"};
    for (const std::string& argument : SinkArguments(sink))
        command.push_back(argument);
    return RunCommand(command, folder.file("pactl.out")) == 0;
}

int PulseServer::removeSinks()
{
    int removed = 0;
    // The short list has tab-separated fields, the module's index first, so the text before the
    // first tab is what unload-module needs. Unloading by index takes one sink at a time, which
    // keeps the count right; the module's name would unload all of them at once.
    for (const std::string& line : pactl({"list", "short", "modules"})) {
        if (line.find("module-null-sink") == std::string::npos)
            continue;
        if (RunCommand({"pactl", "unload-module", line.substr(0, line.find('\t'))}) == 0)
            ++removed;
    }
    return removed;
}

std::vector<std::string> PulseServer::pactl(const std::vector<std::string>& arguments) const
{
    const std::string output = folder.file("pactl.out");
    std::vector<std::string> command{"pactl"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    if (RunCommand(command, output) != 0)
        return {};
    return ReadLines(output);
}
