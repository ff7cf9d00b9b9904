#pragma once

#include <memory>
#include <string>
#include <vector>

// A program started by the application and not yet waited for. The
// platform's implementation stands beside this file.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;

    // Blocks until the child has ended. 0 with its exit code, or -1 when the
    // end could not be observed. A child ended by terminate() reports the
    // code given there; one ended by any other signal 128 + the signal.
    virtual int wait(int& exitCode) = 0;

    // Ends the child at once. Safe from another thread while wait() blocks,
    // and harmless once the child has ended: it never reaches another process.
    virtual void terminate(int exitCode) = 0;

protected:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
};

// Starts argv[0] (a path, not searched on PATH) with the arguments as given,
// without a shell: at lowered priority, nothing on standard input, standard
// output discarded, the application's environment and current folder.
// Standard error goes to standardErrorFd when one is given (the caller
// keeps owning it), else it is discarded. Null when it cannot be started;
// error then holds the system's code.
std::unique_ptr<ChildProcess> StartChildProcess(const std::vector<std::string>& argv, int& error,
                                                int standardErrorFd = -1);

// Descriptors that become a child's standard streams (the caller keeps
// owning them); -1 leaves a stream on the null device.
struct ChildStreams {
    int input = -1;
    int output = -1;
    int error = -1;
};

// The same with any of the three streams given.
std::unique_ptr<ChildProcess> StartChildProcess(const std::vector<std::string>& argv, int& error,
                                                const ChildStreams& streams);

// For tests: called in each new child right after the fork, before it
// looks whether the application is still there (null: nothing is called).
// It must only make async-signal-safe calls.
void SetChildForkHook(void (*hook)());
