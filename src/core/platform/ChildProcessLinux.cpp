#include "core/platform/ChildProcessLinux.h"

#include <fcntl.h>
#include <signal.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Below-normal priority of a child, as a nice value.
constexpr int kChildNice = 10;

void (*childForkHook)() = nullptr;

int ReadRetrying(int fd, void* buffer, size_t size)
{
    ssize_t got;
    do {
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return static_cast<int>(got);
}

void ReapBlocking(pid_t pid)
{
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Runs in the forked child: only async-signal-safe calls from here to exec.
// A failed exec reports errno through errorFd, which exec closes on success.
[[noreturn]] void ExecChild(char* const* argv, int devNull, const ChildStreams& streams, int errorFd, pid_t parent)
{
    // The program ends with the application, also one killed at once: the
    // thread that started it waits for it, so the signal comes when the
    // application goes. A parent that died before this line was seen is
    // seen now, by the child having been handed on to another process.
    if (childForkHook)
        childForkHook();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        ::_exit(127);

    // Ignored signals would stay ignored across exec; the application's
    // handlers must not run here. Then the thread's blocked signals are freed.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &defaultAction, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    ::setpriority(PRIO_PROCESS, 0, kChildNice);
    const int given[] = { streams.input, streams.output, streams.error };
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        ::dup2(given[fd] >= 0 ? given[fd] : devNull, fd);
        ::fcntl(fd, F_SETFD, 0);
    }
    // Nothing else of the application's open files reaches the program.
    ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);

    ::execv(argv[0], argv);
    const int code = errno;
    [[maybe_unused]] const ssize_t written = ::write(errorFd, &code, sizeof(code));
    ::_exit(127);
}

} // namespace

ChildProcessLinux::ChildProcessLinux(pid_t pid, int pidfd) : pid(pid), pidfd(pidfd) {}

ChildProcessLinux::~ChildProcessLinux()
{
    // A child nobody waited for would run on unattended or stay a zombie.
    if (!reaped) {
        ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
        ReapBlocking(pid);
    }
    ::close(pidfd);
}

std::unique_ptr<ChildProcess> ChildProcessLinux::start(const std::vector<std::string>& argv, int& error,
                                                       const ChildStreams& streams)
{
    error = 0;
    if (argv.empty() || argv[0].empty()) {
        error = ENOENT;
        return nullptr;
    }
    // Everything that allocates is done before fork.
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        error = errno;
        return nullptr;
    }
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) {
        error = errno;
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return nullptr;
    }

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        ExecChild(arguments.data(), devNull, streams, errorPipe[1], parent);
    const int forkError = errno;
    ::close(devNull);
    ::close(errorPipe[1]);
    if (pid < 0) {
        ::close(errorPipe[0]);
        error = forkError;
        return nullptr;
    }

    int execError = 0;
    const int got = ReadRetrying(errorPipe[0], &execError, sizeof(execError));
    ::close(errorPipe[0]);
    if (got == static_cast<int>(sizeof(execError))) {
        ReapBlocking(pid);
        error = execError;
        return nullptr;
    }

    // The child is not reaped yet, so its pid cannot have been reused.
    const int pidfd = ::pidfd_open(pid, 0);
    if (pidfd < 0) {
        error = errno;
        ::kill(pid, SIGKILL);
        ReapBlocking(pid);
        return nullptr;
    }
    return std::make_unique<ChildProcessLinux>(pid, pidfd);
}

int ChildProcessLinux::wait(int& exitCode)
{
    if (reaped)
        return -1;
    siginfo_t info {};
    int waited;
    do {
        waited = ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0)
        return -1;
    reaped = true;
    if (info.si_code == CLD_EXITED)
        exitCode = info.si_status;
    else if (info.si_status == SIGKILL && terminateRequested.load())
        exitCode = terminateExitCode.load();
    else
        exitCode = 128 + info.si_status;
    return 0;
}

void ChildProcessLinux::terminate(int exitCode)
{
    terminateExitCode.store(exitCode);
    terminateRequested.store(true);
    // Through the pidfd: once the child is reaped this reaches nothing.
    ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
}

std::unique_ptr<ChildProcess> StartChildProcess(const std::vector<std::string>& argv, int& error,
                                                int standardErrorFd)
{
    return ChildProcessLinux::start(argv, error, ChildStreams { -1, -1, standardErrorFd });
}

std::unique_ptr<ChildProcess> StartChildProcess(const std::vector<std::string>& argv, int& error,
                                                const ChildStreams& streams)
{
    return ChildProcessLinux::start(argv, error, streams);
}

void SetChildForkHook(void (*hook)())
{
    childForkHook = hook;
}
