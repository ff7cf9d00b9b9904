/*
 * Writes a shell script that plays a speech-to-text program, and reads back the traces its runs
 * leave. The constructor joins three pieces of text into the script. From then on the object and
 * the script talk through files beside it, named after its path: setMode() writes the one that a
 * run reads after noting its arguments, and the other methods read what the runs wrote. The object
 * itself holds nothing but the path, so a mode has to be set before the run it is meant for.
 */
#include "FakeWhisper.h"

#include "Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace {

// Remembering the previous argument pairs each option with its value: "-f a.wav -of b" leaves
// wave=a.wav and output=b, and the result goes to b.json. The .argv file is overwritten by each
// run, while .runs and .threads grow by a line. This piece ends inside a here-document, whose
// quoted marker keeps the shell from expanding anything in the JSON.
const char* kScript = R"(#!/bin/sh
me=$0
printf '%s\0' "$0" "$@" > "$me.argv"
wave=
output=
threads=
previous=
for argument in "$@"; do
  [ "$previous" = "-f" ] && wave=$argument
  [ "$previous" = "-of" ] && output=$argument
  [ "$previous" = "--threads" ] && threads=$argument
  previous=$argument
done
printf '%s\n' "$wave" >> "$me.runs"
printf '%s\n' "$threads" >> "$me.threads"
out=${output:-$wave}.json
result() {
  cat <<'JSON'
)";

// The first line closes the here-document. In "sleep" mode the pid file is renamed into place, so
// a reader never sees half a number, and exec keeps that pid for the sleep. An open gate, or a
// "fail-on" text that does not match, falls through to the last two lines, which write the result.
const char* kModes = R"(JSON
}
mode=
[ -f "$me.mode" ] && mode=$(cat "$me.mode")
case "$mode" in
  "exit "*) exit "${mode#exit }" ;;
  sleep) echo $$ > "$me.pid.part.$$"; mv "$me.pid.part.$$" "$me.pid"; exec sleep 600 ;;
  "fail-on "*) case "$wave" in *"${mode#fail-on }"*) exit 1 ;; esac ;;
  "complain "*) printf 'whisper_init: loading model\n%s\n\n' "${mode#complain }" >&2; exit 3 ;;
  crash) result | head -c 40 > "$out"; ulimit -c 0; kill -s SEGV $$ ;;
  half) result | head -c 40 > "$out"; exit 0 ;;
  "copy "*) cat "${mode#copy }" > "$out"; exit 0 ;;
  "gate "*) echo $$ >> "$me.started"
    while [ ! -e "${mode#gate }" ]; do sleep 0.02; done ;;
  size) size=$(wc -c < "$wave")
    printf '{"transcription": [{"offsets": {"from": 0, "to": 1000}, "text": " %s bytes"}]}\n' $size > "$out"
    exit 0 ;;
esac
result > "$out"
exit 0
)";

const char* kResult = R"({"transcription": [{"offsets": {"from": 0, "to": 1000}, "text": " fake words"}]})";

} // namespace

FakeWhisper::FakeWhisper(const std::string& folder, const std::string& name) : script(folder + "/" + name)
{
    // The newline after the result puts the closing JSON marker on a line of its own, without
    // which the here-document would not end there.
    WriteFile(script, std::string(kScript) + kResult + "\n" + kModes);
    ::chmod(script.c_str(), 0755);
}

void FakeWhisper::setMode(const std::string& mode) const
{
    WriteFile(script + ".mode", mode);
}

std::vector<std::string> FakeWhisper::lastArguments() const
{
    const std::string recorded = ReadFile(script + ".argv");
    std::vector<std::string> arguments;
    std::string::size_type start = 0;
    // The script ends every argument with a NUL, the last one too, so "a\0b\0" gives two entries,
    // and empty arguments or ones with spaces and newlines come back unchanged.
    for (std::string::size_type end; (end = recorded.find('\0', start)) != std::string::npos; start = end + 1)
        arguments.push_back(recorded.substr(start, end - start));
    return arguments;
}

std::vector<std::string> FakeWhisper::runs() const
{
    // Before the first run there is no file, and ReadLines would throw.
    if (!std::filesystem::exists(script + ".runs"))
        return {};
    return ReadLines(script + ".runs");
}

std::vector<unsigned> FakeWhisper::threadsOfRuns() const
{
    std::vector<unsigned> threads;
    // A run without --threads still adds an empty line, which strtoul turns into 0, so there is
    // one entry for each line.
    if (std::filesystem::exists(script + ".threads"))
        for (const std::string& line : ReadLines(script + ".threads"))
            threads.push_back(static_cast<unsigned>(std::strtoul(line.c_str(), nullptr, 10)));
    return threads;
}

namespace {

// The kernel gives the arguments with a NUL after each. A process that is gone, or a zombie, gives
// an empty string.
std::string CommandLineOf(int pid)
{
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    return std::string((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
}

// The length is passed because the text holds NULs: 5 + 1 + 3 + 1 = 10 bytes. The literal is split
// because "\0600" would be read as the octal escape \060 and a 0.
const std::string kSleeperCommand("sleep\0" "600\0", 10);

} // namespace

int FakeWhisper::waitForSleepingPid(int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // The script writes its pid just before it becomes the sleep: the pid
        // is handed out once the process is the sleep, not still the shell.
        if (std::filesystem::exists(script + ".pid")) {
            const int pid = std::stoi(ReadFile(script + ".pid"));
            // Until exec has happened the command line is still the shell's, which counts as gone
            // here, so the loop looks again.
            if (!SleeperIsGone(pid))
                return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

size_t FakeWhisper::waitForStartedRuns(size_t count, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t started = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        started = std::filesystem::exists(script + ".started") ? ReadLines(script + ".started").size() : 0;
        if (started >= count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return started;
}

void FakeWhisper::forgetRuns() const
{
    // Removing a file that does not exist is no error, so this may come before any run. The mode
    // and the last arguments stay.
    std::filesystem::remove(script + ".runs");
    std::filesystem::remove(script + ".threads");
    std::filesystem::remove(script + ".pid");
    std::filesystem::remove(script + ".started");
}

const char* FakeWhisper::resultJson()
{
    return kResult;
}

bool FakeWhisper::SleeperIsGone(int pid)
{
    const std::string process = "/proc/" + std::to_string(pid);
    std::ifstream stat(process + "/stat");
    std::string fields;
    if (!std::getline(stat, fields))
        return true;
    // "pid (comm) state ...": a zombie of ours is not reaped yet.
    const size_t commEnd = fields.rfind(')');
    // The last ')' is searched because the command name may contain parentheses itself. A zombie
    // needs this test of its own, as its command line is empty.
    const bool zombie = commEnd != std::string::npos && fields.compare(commEnd + 1, 3, " Z ") == 0;
    const bool sleeper = CommandLineOf(pid) == kSleeperCommand;
    return !zombie && !sleeper;
}
