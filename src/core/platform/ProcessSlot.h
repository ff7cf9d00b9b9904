#pragma once

#include <mutex>

class ChildProcess;

// Where the worker that runs a child publishes it, so that another thread
// can stop it. Everything happens under one lock: a process is terminated
// only while it is held here, and its owner clears the slot before it
// lets the process go, so a stop never acts on a released process.
//
// A stop that comes while no process is held is kept: the next process
// published is terminated at once, so a stop between two runs is not lost.
// reset() forgets it before a new piece of work begins.
class ProcessSlot {
public:
    ProcessSlot() = default;
    ProcessSlot(const ProcessSlot&) = delete;
    ProcessSlot& operator=(const ProcessSlot&) = delete;

    void hold(ChildProcess& process);
    void clear();
    bool holdsProcess() const;

    // Terminates the held process (if any) with exitCode, and every
    // process published after it until reset().
    void terminate(int exitCode);
    void reset();

private:
    mutable std::mutex lock;
    ChildProcess* process = nullptr;
    bool terminating = false;
    int terminateExitCode = -1;
};
