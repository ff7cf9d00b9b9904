#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A real tool running beside the test (parec, a server), started without a
// shell. Standard input is the given file (or /dev/null); standard output
// and error go to the given files (or /dev/null; one path given for both
// collects both in it). The destructor ends it if it still runs.
class ToolProcess {
public:
    ToolProcess(const std::vector<std::string>& argv, const std::string& outputPath = {},
                 const std::string& errorPath = {}, const std::string& inputPath = {});
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    bool started() const { return pid > 0; }
    pid_t processId() const { return pid; }
    // True once it has ended (it is then waited for).
    bool hasEnded();
    // Sends the signal and waits for the end. The exit code, or -1 after a
    // signal or when nothing was started.
    int stop(int signal);
    // Waits for the end on its own.
    int wait();

private:
    pid_t pid = -1;
};
