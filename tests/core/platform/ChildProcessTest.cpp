#include "core/platform/ChildProcess.h"
#include "core/platform/ProcessSlot.h"

#include "Files.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

// Runs a shell probe (the child is the shell itself, started from argv) and
// waits for it. The probe gets the output path as $1.
int RunProbe(const std::string& probe, const std::string& outputPath)
{
    int error = 0;
    auto child = StartChildProcess({ "/bin/sh", "-c", probe, "probe", outputPath }, error);
    if (!child)
        return -1000 - error;
    int exitCode = 0;
    return child->wait(exitCode) == 0 ? exitCode : -2000;
}

bool ProcessIsGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Alive and not a zombie.
bool ProcessIsRunning(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto state = stat.find(") ");
    return state != std::string::npos && stat[state + 2] != 'Z';
}

// A sleeping child that tells its pid.
std::unique_ptr<ChildProcess> StartSleeper(const TempDir& folder, pid_t& pid)
{
    const std::string pidFile = folder.file("sleeper.pid");
    int error = 0;
    auto child = StartChildProcess({ "/bin/sh", "-c", "echo $$ > \"$1.part\"; mv \"$1.part\" \"$1\"; exec sleep 600",
                                     "sh", pidFile },
                                   error);
    while (child && !std::filesystem::exists(pidFile))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pid = child ? std::stoi(ReadFile(pidFile)) : -1;
    return child;
}

} // namespace

TEST(ChildProcessTest, ExitCodeIsReported)
{
    for (int code : { 0, 1, 3, 255 }) {
        int error = 0;
        auto child = StartChildProcess({ "/bin/sh", "-c", "exit " + std::to_string(code) }, error);
        ASSERT_TRUE(child) << error;
        int exitCode = -7;
        ASSERT_EQ(child->wait(exitCode), 0);
        EXPECT_EQ(exitCode, code);
    }
}

TEST(ChildProcessTest, DeathBySomeOtherSignalIs128PlusTheSignal)
{
    TempDir folder;
    EXPECT_EQ(RunProbe("kill -TERM $$", folder.file("unused")), 128 + SIGTERM);
}

TEST(ChildProcessTest, MissingOrNonExecutableProgramIsNotStarted)
{
    TempDir folder;
    WriteFile(folder.file("plain.txt"), "not a program");
    struct Case {
        std::string path;
        int error;
    };
    for (const Case& test : { Case { folder.file("missing"), ENOENT }, Case { folder.file("plain.txt"), EACCES },
                              Case { "", ENOENT } }) {
        int error = 0;
        EXPECT_FALSE(StartChildProcess({ test.path }, error)) << test.path;
        EXPECT_EQ(error, test.error) << test.path;
    }
}

TEST(ChildProcessTest, ChildGetsNullStreamsLowPriorityAndNoOpenFilesOfOurs)
{
    TempDir folder;
    const std::string leaked = folder.file("leaked-descriptor");
    const int fd = ::open(leaked.c_str(), O_WRONLY | O_CREAT, 0644);  // inheritable on purpose
    ASSERT_GE(fd, 0);
    const std::string output = folder.file("probe.txt");
    // The shell's own descriptors are listed before it redirects anything.
    ASSERT_EQ(RunProbe("fds=$(ls -l /proc/$$/fd); n=$(nice); printf '%s\\nnice=%s\\n' \"$fds\" \"$n\" > \"$1\"", output), 0);
    ::close(fd);

    const std::string report = ReadFile(output);
    for (const char* stream : { " 0 -> /dev/null", " 1 -> /dev/null", " 2 -> /dev/null" })
        EXPECT_NE(report.find(stream), std::string::npos) << stream << "\n" << report;
    EXPECT_EQ(report.find("leaked-descriptor"), std::string::npos) << report;
    if (::getpriority(PRIO_PROCESS, 0) <= 10) {
        EXPECT_NE(report.find("nice=10\n"), std::string::npos) << report;
    }
}

TEST(ChildProcessTest, ChildSharesEnvironmentAndCurrentFolder)
{
    TempDir folder;
    const std::string output = folder.file("probe.txt");
    ASSERT_EQ(RunProbe("{ pwd -P; printf '%s\\n' \"$HOME\"; } > \"$1\"", output), 0);
    const char* home = std::getenv("HOME");
    const auto lines = ReadLines(output);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::filesystem::canonical(std::filesystem::current_path()).string());
    EXPECT_EQ(lines[1], home ? home : "");
}

TEST(ChildProcessTest, TerminateEndsTheChildWithTheGivenCode)
{
    int error = 0;
    auto child = StartChildProcess({ "/bin/sleep", "600" }, error);
    ASSERT_TRUE(child);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        child->terminate(-1);
    });
    int exitCode = 0;
    EXPECT_EQ(child->wait(exitCode), 0);
    stopper.join();
    EXPECT_EQ(exitCode, -1);
    child->terminate(-1);  // after the end: reaches nothing
}

TEST(ChildProcessTest, TerminateAfterANaturalEndKeepsTheRealExitCode)
{
    int error = 0;
    auto child = StartChildProcess({ "/bin/sh", "-c", "exit 4" }, error);
    ASSERT_TRUE(child);
    // Ended, not yet reaped: the child is this test's only one.
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_ALL, 0, &ended, WEXITED | WNOWAIT), 0);
    child->terminate(-1);
    int exitCode = 0;
    ASSERT_EQ(child->wait(exitCode), 0);
    EXPECT_EQ(exitCode, 4);
}

TEST(ChildProcessTest, DestroyingAnUnwaitedChildEndsIt)
{
    TempDir folder;
    pid_t pid = -1;
    auto child = StartSleeper(folder, pid);
    ASSERT_TRUE(child);
    EXPECT_TRUE(ProcessIsRunning(pid));
    child.reset();
    EXPECT_TRUE(ProcessIsGone(pid));
}

// The application killed at once (kill -9): its programs get SIGTERM and
// do not run on to their end. A process of the test plays the application;
// above it, another one adopts the orphaned program (a subreaper) to learn
// how it ended, and gives up after 30 s.
TEST(ChildProcessTest, AProgramEndsWhenTheApplicationIsKilled)
{
    const pid_t reaper = ::fork();
    ASSERT_GE(reaper, 0);
    if (reaper == 0) {
        ::alarm(30);
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        int started[2];
        if (::pipe(started) != 0)
            ::_exit(2);
        const pid_t application = ::fork();
        if (application == 0) {
            int error = 0;
            const auto child = StartChildProcess({ "/bin/sleep", "300" }, error);
            const char byte = child ? '1' : '0';
            [[maybe_unused]] const ssize_t written = ::write(started[1], &byte, 1);
            for (;;)
                ::pause();
        }
        char byte = '0';
        if (::read(started[0], &byte, 1) != 1 || byte != '1')
            ::_exit(3);
        ::kill(application, SIGKILL);
        int status = 0;
        pid_t ended = 0;
        bool programTerminated = false;
        while ((ended = ::waitpid(-1, &status, 0)) > 0 || errno == EINTR)
            if (ended > 0 && ended != application)
                programTerminated = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
        ::_exit(programTerminated ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(reaper, &status, 0), reaper);
    ASSERT_TRUE(WIFEXITED(status)) << "the program was still running after 30 s";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {

// The new child says it is there, then waits at the gate.
int forkedWrite = -1;
int gateRead = -1;

void WaitAtTheGate()
{
    const char byte = 'f';
    [[maybe_unused]] const ssize_t written = ::write(forkedWrite, &byte, 1);
    char opened = 0;
    [[maybe_unused]] const ssize_t got = ::read(gateRead, &opened, 1);
}

} // namespace

// The application killed between the fork and the moment its child asks to
// follow it: the child sees that it was handed on and never runs the
// program. The child is held at the gate until the application is gone.
TEST(ChildProcessTest, AChildWhoseApplicationDiedBeforeItStartedDoesNotRunTheProgram)
{
    TempDir folder;
    const std::string marker = folder.file("ran");
    const pid_t reaper = ::fork();
    ASSERT_GE(reaper, 0);
    if (reaper == 0) {
        ::alarm(30);
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        int forked[2];
        int gate[2];
        if (::pipe(forked) != 0 || ::pipe(gate) != 0)
            ::_exit(2);
        const pid_t application = ::fork();
        if (application == 0) {
            forkedWrite = forked[1];
            gateRead = gate[0];
            SetChildForkHook(WaitAtTheGate);
            int error = 0;
            StartChildProcess({ "/usr/bin/touch", marker }, error);
            ::_exit(5);
        }
        char byte = 0;
        if (::read(forked[0], &byte, 1) != 1)
            ::_exit(3);
        ::kill(application, SIGKILL);
        int status = 0;
        ::waitpid(application, &status, 0);
        const char open = 'o';
        if (::write(gate[1], &open, 1) != 1)
            ::_exit(6);
        pid_t ended = 0;
        bool refused = false;
        while ((ended = ::waitpid(-1, &status, 0)) > 0 || errno == EINTR)
            if (ended > 0)
                refused = WIFEXITED(status) && WEXITSTATUS(status) == 127;
        ::_exit(refused ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(reaper, &status, 0), reaper);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was still there after 30 s";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ProcessSlotTest, TerminatesOnlyWhileHeldAndKeepsAStopForTheNextProcess)
{
    ProcessSlot slot;
    int error = 0;

    // A stop while the slot is empty reaches the next published process.
    slot.terminate(-1);
    auto first = StartChildProcess({ "/bin/sleep", "600" }, error);
    ASSERT_TRUE(first);
    slot.hold(*first);
    int exitCode = 0;
    ASSERT_EQ(first->wait(exitCode), 0);
    slot.clear();
    EXPECT_EQ(exitCode, -1);

    // After reset a process runs to its end.
    slot.reset();
    auto second = StartChildProcess({ "/bin/sh", "-c", "exit 0" }, error);
    ASSERT_TRUE(second);
    slot.hold(*second);
    EXPECT_TRUE(slot.holdsProcess());
    ASSERT_EQ(second->wait(exitCode), 0);
    slot.clear();
    EXPECT_FALSE(slot.holdsProcess());
    EXPECT_EQ(exitCode, 0);
}

// A stop racing the end of many short children: each run ends normally or
// as stopped, and a bystander process that never stood in the slot is
// never hit by a stray signal.
TEST(ProcessSlotTest, StopRacingTheChildsOwnEndNeverStraysToAnotherProcess)
{
    TempDir folder;
    pid_t bystanderPid = -1;
    auto bystander = StartSleeper(folder, bystanderPid);
    ASSERT_TRUE(bystander);
    int error = 0;

    ProcessSlot slot;
    constexpr int kRuns = 300;
    std::atomic<bool> done { false };
    std::atomic<int> stops { 0 };
    std::thread stopper([&] {
        while (!done.load()) {
            slot.terminate(-1);
            slot.reset();
            stops.fetch_add(1);
            std::this_thread::yield();
        }
    });
    int ended = 0, stopped = 0;
    for (int run = 0; run < kRuns; ++run) {
        auto child = StartChildProcess({ "/bin/true" }, error);
        ASSERT_TRUE(child) << error;
        slot.hold(*child);
        int exitCode = 99;
        ASSERT_EQ(child->wait(exitCode), 0);
        slot.clear();
        ASSERT_TRUE(exitCode == 0 || exitCode == -1) << exitCode;
        (exitCode == 0 ? ended : stopped)++;
    }
    done.store(true);
    stopper.join();
    EXPECT_EQ(ended + stopped, kRuns);
    EXPECT_GT(stops.load(), 0);

    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(ProcessIsRunning(bystanderPid));
}
