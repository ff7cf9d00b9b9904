#include "FakeWhisper.h"

#include "Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace {

const char* kScript = R"(#!/bin/sh
me=$0
printf '%s\0' "$0" "$@" > "$me.argv"
wave=
previous=
for argument in "$@"; do
  [ "$previous" = "-f" ] && wave=$argument
  previous=$argument
done
printf '%s\n' "$wave" >> "$me.runs"
result() {
  cat <<'JSON'
)";

const char* kModes = R"(JSON
}
mode=
[ -f "$me.mode" ] && mode=$(cat "$me.mode")
case "$mode" in
  "exit "*) exit "${mode#exit }" ;;
  sleep) echo $$ > "$me.pid.part"; mv "$me.pid.part" "$me.pid"; exec sleep 600 ;;
  "fail-on "*) case "$wave" in *"${mode#fail-on }"*) exit 1 ;; esac ;;
  crash) result | head -c 40 > "$wave.json"; ulimit -c 0; kill -s SEGV $$ ;;
  half) result | head -c 40 > "$wave.json"; exit 0 ;;
  "copy "*) cat "${mode#copy }" > "$wave.json"; exit 0 ;;
esac
result > "$wave.json"
exit 0
)";

const char* kResult = R"({"transcription": [{"offsets": {"from": 0, "to": 1000}, "text": " fake words"}]})";

} // namespace

FakeWhisper::FakeWhisper(const std::string& folder, const std::string& name) : script(folder + "/" + name)
{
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
    for (std::string::size_type end; (end = recorded.find('\0', start)) != std::string::npos; start = end + 1)
        arguments.push_back(recorded.substr(start, end - start));
    return arguments;
}

std::vector<std::string> FakeWhisper::runs() const
{
    if (!std::filesystem::exists(script + ".runs"))
        return {};
    return ReadLines(script + ".runs");
}

int FakeWhisper::waitForSleepingPid(int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // The script writes its pid just before it becomes the sleep: the pid
        // is handed out once the process is the sleep, not still the shell.
        if (std::filesystem::exists(script + ".pid")) {
            const int pid = std::stoi(ReadFile(script + ".pid"));
            if (!SleeperIsGone(pid))
                return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

void FakeWhisper::forgetRuns() const
{
    std::filesystem::remove(script + ".runs");
    std::filesystem::remove(script + ".pid");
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
    const bool zombie = commEnd != std::string::npos && fields.compare(commEnd + 1, 3, " Z ") == 0;
    std::ifstream cmdline(process + "/cmdline");
    const std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    const bool sleeper = command == std::string("sleep\0" "600\0", 10);
    return !zombie && !sleeper;
}
