/*
 * Runs a speech server as a child process on a loopback port and watches it through its log file.
 * The constructor picks a port, starts the server and waits until it accepts connections, trying
 * again on another port if that fails. A port above 0 records success, and url() is built from it.
 */
#include "WhisperServerProcess.h"

#include "Files.h"
#include "WaitUntil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace {

constexpr int kAttempts = 5;

sockaddr_in LocalAddress(int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    // Searching on from behind each hit counts matches without overlap: "aa" is found twice in
    // "aaaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

} // namespace

int FreeLocalPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // Binding to port 0 lets the system choose; getsockname() then tells which port it was.
    // Closing the socket gives the port up again, so it is not reserved for the caller.
    sockaddr_in address = LocalAddress(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool AcceptsConnections(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in address = LocalAddress(port);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

WhisperServerProcess::WhisperServerProcess(const std::string& exe, const std::string& model,
                                           const std::string& inferencePath, unsigned threads,
                                           const std::vector<std::string>& decoding)
    : inferencePath(inferencePath), threads(threads)
{
    // Another process may take the free port before the server binds it:
    // the server then ends, and another port is tried.
    for (int attempt = 0; attempt < kAttempts && port == 0; ++attempt) {
        const int candidate = FreeLocalPort();
        if (candidate > 0 && startOn(candidate, exe, model, decoding))
            port = candidate;
    }
}

bool WhisperServerProcess::startOn(int candidatePort, const std::string& exe, const std::string& model,
                                   const std::vector<std::string>& decoding)
{
    std::vector<std::string> argv { exe, "-m", model, "--host", "127.0.0.1", "--port", std::to_string(candidatePort),
                                    "-t", std::to_string(threads), "--inference-path", inferencePath };
    argv.insert(argv.end(), decoding.begin(), decoding.end());
    process = std::make_unique<ToolProcess>(argv, folder.file("log"), folder.file("log"));
    // A server that dies early ends the wait before the 60 seconds are up. The second hasEnded()
    // is needed because the connection may have been taken by another process holding the port.
    const bool listening = WaitUntil([&] { return process->hasEnded() || AcceptsConnections(candidatePort); },
                                     std::chrono::seconds(60))
        && !process->hasEnded();
    // Destroying the ToolProcess also kills a server that still runs but never listened, before
    // the next attempt.
    if (!listening)
        process.reset();
    return listening;
}

WhisperServerProcess::~WhisperServerProcess()
{
    kill();
}

std::string WhisperServerProcess::url() const
{
    return "http://127.0.0.1:" + std::to_string(port) + inferencePath;
}

std::string WhisperServerProcess::log() const
{
    try {
        // An unreadable log counts as empty, so requestsBegun() then gives 0.
        return ReadFile(folder.file("log"));
    } catch (...) {
        return {};
    }
}

size_t WhisperServerProcess::requestsBegun() const
{
    return CountOf(log(), ": processing '");
}

void WhisperServerProcess::kill()
{
    // The port stays set: running() and url() answer as before, while pid() turns to -1.
    if (process)
        process->stop(SIGKILL);
    process.reset();
}
