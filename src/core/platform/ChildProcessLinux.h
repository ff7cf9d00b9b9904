#pragma once

#include "core/platform/ChildProcess.h"

#include <sys/types.h>

#include <atomic>

// A child held through a pidfd: signals sent through it reach this child
// or nothing, never a process that later got the same pid.
class ChildProcessLinux final : public ChildProcess {
public:
    // Takes over a started, not yet reaped child.
    ChildProcessLinux(pid_t pid, int pidfd);
    ~ChildProcessLinux() override;

    int wait(int& exitCode) override;
    void terminate(int exitCode) override;

    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv, int& error,
                                               const ChildStreams& streams);

private:
    const pid_t pid;
    const int pidfd;
    bool reaped = false;
    std::atomic<bool> terminateRequested{false};
    std::atomic<int> terminateExitCode{-1};
};
