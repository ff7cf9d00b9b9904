#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A stand-in for the speech-to-text program: a small shell script that
// records its arguments and the input file of each run beside itself, then
// acts as its mode file says. The result goes to "<-of value>.json", or
// without -of to "<input>.json", as the real program's does.
//   ""               write the result with one segment and exit 0
//   "exit N"         exit with N and write nothing
//   "sleep"          write its pid to "<script>.pid" and sleep until killed
//   "fail-on TEXT"   exit 1 when the input path contains TEXT, else as ""
//   "complain TEXT"  write a line and TEXT to standard error, exit 3
//   "crash"          write the first 40 bytes of the result, then die of SIGSEGV
//   "half"           write the first 40 bytes of the result and exit 0
//   "copy FILE"      write FILE's content as the result and exit 0 (a full
//                    disk cuts it short; the script still exits 0)
//   "gate FILE"      add its pid to "<script>.started", wait until FILE
//                    exists, then as ""
//   "size"           a result whose text is " N bytes", N the input's size
class FakeWhisper {
public:
    // Writes the script as folder/name (the folder must exist).
    explicit FakeWhisper(const std::string& folder, const std::string& name = "fake-whisper");

    const std::string& path() const { return script; }
    void setMode(const std::string& mode) const;

    // The argument vector of the last run, argv[0] included.
    std::vector<std::string> lastArguments() const;
    // The input file of every run, oldest first.
    std::vector<std::string> runs() const;
    // The --threads value of every run, oldest first (0 when none was given).
    std::vector<unsigned> threadsOfRuns() const;
    // The pid of a sleeping run, once it has become "sleep 600" (-1 after
    // the time-out).
    int waitForSleepingPid(int timeoutMs = 10000) const;
    // Waits until count runs in "gate" mode have begun; how many have.
    size_t waitForStartedRuns(size_t count, int timeoutMs = 20000) const;
    // The sleeping run of that pid has ended and been reaped. The pid may
    // already name another process on a busy machine: only a live or
    // zombie "sleep 600" counts as still there.
    static bool SleeperIsGone(int pid);
    void forgetRuns() const;

    // What a successful run writes.
    static const char* resultJson();

private:
    std::string script;
};
