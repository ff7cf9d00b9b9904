#include "core/platform/TerminationSignals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array kSignals { SIGTERM, SIGINT, SIGHUP };

// The handler's only way out: a write to the pipe is async-signal-safe.
std::atomic<int> signalPipe { -1 };

void OnTerminationSignal(int signal)
{
    const int savedErrno = errno;
    const int pipe = signalPipe.load();
    if (pipe >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        // A full pipe already holds a request; the byte is not needed.
        [[maybe_unused]] const ssize_t written = ::write(pipe, &number, 1);
    }
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        setUpError = -errno;
        return;
    }
    readEnd.emplace(ends[0]);
    writeEnd.emplace(ends[1]);
    signalPipe.store(ends[1]);

    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the next signal meets the default action, so a program
    // that does not manage to end is still ended by a second one.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (!writeEnd)
        return;
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (const int signal : kSignals)
        ::sigaction(signal, &defaultAction, nullptr);
    signalPipe.store(-1);
}

int TerminationSignals::descriptor() const
{
    return readEnd ? readEnd->get() : -1;
}

int TerminationSignals::take()
{
    if (!readEnd)
        return 0;
    unsigned char number = 0;
    return ::read(readEnd->get(), &number, 1) == 1 ? number : 0;
}

const char* TerminationSignalName(int signal)
{
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}
