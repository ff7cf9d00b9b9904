/*
 * Lets one thread stop a child process that another runs, under a single mutex.
 */
#include "core/platform/ProcessSlot.h"

#include "core/platform/ChildProcess.h"

void ProcessSlot::hold(ChildProcess& child)
{
    std::lock_guard<std::mutex> guard(lock);
    process = &child;
    // Publishing and this test share the lock, so a stop comes either before, and is seen here, or
    // after, and finds the process.
    if (terminating)
        process->terminate(terminateExitCode);
}

void ProcessSlot::clear()
{
    std::lock_guard<std::mutex> guard(lock);
    process = nullptr;
}

bool ProcessSlot::holdsProcess() const
{
    std::lock_guard<std::mutex> guard(lock);
    return process != nullptr;
}

void ProcessSlot::terminate(int exitCode)
{
    std::lock_guard<std::mutex> guard(lock);
    terminating = true;
    terminateExitCode = exitCode;
    if (process)
        process->terminate(exitCode);
}

void ProcessSlot::reset()
{
    std::lock_guard<std::mutex> guard(lock);
    terminating = false;
}
