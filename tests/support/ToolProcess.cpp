/*
 * Spawns a program with its three standard streams redirected, and reaps it. The member pid holds
 * all the state: positive while a child is still to be reaped, otherwise -1. hasEnded() polls,
 * while stop() signals and then blocks in wait(); whichever reaps the child clears pid, so later
 * calls return at once.
 */
#include "ToolProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

extern char** environ;

ToolProcess::ToolProcess(const std::vector<std::string>& argv, const std::string& outputPath,
                           const std::string& errorPath, const std::string& inputPath)
{
    if (argv.empty())
        return;
    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string input = inputPath.empty() ? "/dev/null" : inputPath;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    const std::string output = outputPath.empty() ? "/dev/null" : outputPath;
    const std::string error = errorPath.empty() ? "/dev/null" : errorPath;
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Opening one path twice would give two file offsets, and the streams would overwrite each
    // other. Duplicating shares one offset, so standard output must be opened first.
    if (!errorPath.empty() && error == output)
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    if (posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ) == 0)
        pid = child;
    posix_spawn_file_actions_destroy(&actions);
}

ToolProcess::~ToolProcess()
{
    if (pid > 0)
        stop(SIGKILL);
}

int ToolProcess::stop(int signal)
{
    if (pid > 0)
        ::kill(pid, signal);
    return wait();
}

bool ToolProcess::hasEnded()
{
    if (pid <= 0)
        return true;
    int status = 0;
    // With WNOHANG the result is 0 while the child runs. Reaping here drops the exit code: a later
    // wait() gives -1.
    if (::waitpid(pid, &status, WNOHANG) != pid)
        return false;
    pid = -1;
    return true;
}

int ToolProcess::wait()
{
    if (pid <= 0)
        return -1;
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    // The system may reuse a reaped number, so stop() must not signal it again.
    pid = -1;
    return result > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
