// Throughput of a batch of calls through the speech-to-text program: one
// recording at a time with 2 threads (how the application worked before it
// ran several at once) against the automatic setting (runs and threads
// chosen by the scheduler from the work waiting), and the floor: the
// single-thread processor seconds of the program over every channel
// divided by the processors this process may use.
//
//   parallel_transcription_bench [calls] [seconds per call] [model shape] [splits|floor]
//
// With "splits", the batch goes through fixed numbers of runs at once with
// fixed threads each instead of one at a time and the servers: the
// processors split in several ways (runs x threads = processors, and one
// split with twice as many threads as processors), the figures the
// automatic rule is chosen from. With "floor", only the automatic setting
// and the floor.
//
// The calls are stereo 8 kHz WAVE files made with espeak-ng and sox; the
// model has random weights and the shape of whisper.cpp's "base" model, so
// that the program works about as hard as with a real one ("tiny" makes a
// quick check of the benchmark itself). Run it under
// `taskset -c 0,1` to see two processors. Last, the same batch goes through
// two local whisper.cpp servers with the server engine, each server with 2
// threads (as each run of the program) and whisper-cli's decoding; a server
// takes one request at a time, so two of them transcribe two channels at
// once.
#include "core/settings/Settings.h"
#include "core/platform/Processors.h"
#include "core/transcription/CreateEngines.h"
#include "core/transcription/ProgramEngine.h"
#include "core/transcription/TranscriptionScheduler.h"

#include "Command.h"
#include "SecretServiceSession.h"
#include "TempDir.h"
#include "WhisperServerProcess.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kSentences[] = {
    "Hello, this is the help desk. How can I help you today?",
    "Good morning. My printer does not print since yesterday.",
    "I am calling about the invoice from last month, the address on it is wrong.",
    "Could you send me the new order number by email, please?",
    "The delivery was supposed to arrive on Tuesday, but nothing came.",
    "Thank you for calling. Is there anything else I can do for you?",
};

struct Run {
    double wallSeconds = 0;
    double processorSeconds = 0;   // of the program runs
    size_t done = 0;
};

double ChildrenProcessorSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + 1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

bool Tool(const std::vector<std::string>& argv)
{
    if (RunCommand(argv) == 0)
        return true;
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    return false;
}

// One side of a call: sentences spoken one after the other, as long as the call.
bool MakeSide(const TempDir& folder, const std::string& path, size_t first, double seconds)
{
    std::string text;
    for (size_t i = 0; i < 3; ++i)
        text += std::string(kSentences[(first + i) % std::size(kSentences)]) + " ";
    const std::string spoken = folder.file("spoken.wav");
    return Tool({ "espeak-ng", "-w", spoken, text })
        && Tool({ "sox", "-V1", spoken, "-r", "8000", "-c", "1", "-b", "16", path, "pad", "0",
                  std::to_string(seconds), "trim", "0", std::to_string(seconds) });
}

std::vector<std::string> MakeCalls(const TempAppFolder& app, size_t count, double seconds)
{
    std::filesystem::create_directory(app.file("recordings"));
    std::vector<std::string> calls;
    for (size_t i = 0; i < count; ++i) {
        const std::string local = app.file("local.wav");
        const std::string remote = app.file("remote.wav");
        char name[64];
        std::snprintf(name, sizeof name, "recordings/20240131_%06zu_1_MTIz.wav", 100000 + i);
        calls.push_back(app.file(name));
        if (!MakeSide(app, local, i, seconds) || !MakeSide(app, remote, i + 3, seconds)
            || !Tool({ "sox", "-V1", "-M", local, remote, "-b", "16", calls.back() }))
            std::exit(2);
    }
    return calls;
}

void RemoveTranscriptions(const std::string& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".json")
            std::filesystem::remove(entry.path());
}

Run Transcribe(std::vector<std::unique_ptr<SpeechToTextEngine>> engines, const std::vector<std::string>& calls,
               unsigned threadBudget = 0)
{
    TranscriptionScheduler scheduler;
    scheduler.setEngines(std::move(engines), threadBudget);
    const double processorsBefore = ChildrenProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& call : calls)
        scheduler.add(call);
    scheduler.wait(std::chrono::hours(24));
    Run run;
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.processorSeconds = ChildrenProcessorSeconds() - processorsBefore;
    while (const auto finished = scheduler.popFinished())
        run.done += finished->ending == TranscriptionScheduler::Ending::Done;
    return run;
}

std::vector<std::unique_ptr<SpeechToTextEngine>> ProgramEngines(const ProgramEngine::Config& config, unsigned count)
{
    std::vector<std::unique_ptr<SpeechToTextEngine>> engines;
    for (unsigned i = 0; i < count; ++i)
        engines.push_back(std::make_unique<ProgramEngine>(config));
    return engines;
}

// User and system time a running process has used so far.
double ProcessorSecondsOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t afterName = stat.rfind(')');
    if (afterName == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(afterName + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            user = std::stoull(field);
        if (index == 15) {
            system = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The batch through two whisper.cpp servers on this machine, made by the
// application's own engine factory from the settings.
Run TranscribeWithServers(const std::string& exe, const std::string& model, unsigned threads,
                          const std::vector<std::string>& calls)
{
    // A private secret store, so that no desktop keyring is asked for keys.
    SecretServiceSession& secrets = SecretServiceSession::forThisProcess();
    if (!secrets.running())
        std::fprintf(stderr, "no private secret store (%s); keys are not looked up\n", secrets.problem().c_str());
    WhisperServerProcess first(exe, model, "/inference", threads, WhisperServerProcess::kProgramDecoding);
    WhisperServerProcess second(exe, model, "/inference", threads, WhisperServerProcess::kProgramDecoding);
    if (!first.running() || !second.running()) {
        std::fprintf(stderr, "whisper-server did not start:\n%s\n", first.log().c_str());
        return {};
    }
    Settings settings;
    settings.transcription.engine = Settings::kEngineServer;
    settings.transcription.servers = { first.url(), second.url() };
    settings.transcription.language = "en";
    const double before = ProcessorSecondsOf(first.pid()) + ProcessorSecondsOf(second.pid());
    Run run = Transcribe(CreateEngines(settings, 0), calls);
    run.processorSeconds = ProcessorSecondsOf(first.pid()) + ProcessorSecondsOf(second.pid()) - before;
    return run;
}

double CallsPerMinute(size_t calls, double seconds)
{
    return seconds > 0 ? 60.0 * static_cast<double>(calls) / seconds : 0;
}

std::string LoadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one;
    file >> one;
    return one;
}

void Print(const std::string& what, size_t calls, const Run& run)
{
    std::printf("%-46s %7.1f s  %6.2f calls/min  %8.1f processor s  %zu of %zu done  (load %s)\n", what.c_str(),
                run.wallSeconds, CallsPerMinute(calls, run.wallSeconds), run.processorSeconds, run.done, calls,
                LoadAverage().c_str());
    std::fflush(stdout);
}

// The batch through fixed runs x threads: the processors split evenly in
// several ways (the floor below is the split into one thread each), and
// twice over (more threads than processors).
void PrintSplits(const std::string& whisperCli, const std::string& model, const std::vector<std::string>& calls,
                 const std::string& recordings)
{
    const unsigned processors = AvailableProcessorCount();
    std::vector<std::pair<unsigned, unsigned>> splits;
    for (const unsigned threads : { 2u, 3u, 4u })
        if (threads <= processors)
            splits.emplace_back(std::max(1u, processors / threads), threads);
    splits.emplace_back(processors, 2);
    for (const auto& [runs, threads] : splits) {
        const Run run = Transcribe(ProgramEngines({ whisperCli, model, "en", threads }, runs), calls);
        Print("fixed: " + std::to_string(runs) + " at once, " + std::to_string(threads) + " threads each", calls.size(),
              run);
        RemoveTranscriptions(recordings);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const size_t callCount = argc > 1 ? static_cast<size_t>(std::max(1, std::atoi(argv[1]))) : 24;
    const double seconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 20.0;
    const std::string shape = argc > 3 ? argv[3] : "base";
    const std::string mode = argc > 4 ? argv[4] : "";
    const bool splits = mode == "splits";
    const bool automaticOnly = splits || mode == "floor";
    const std::string whisperCli = VELLOWIN_WHISPER_CLI;
    if (!std::filesystem::exists(whisperCli)) {
        std::fprintf(stderr, "whisper-cli is not built at %s\n", whisperCli.c_str());
        return 2;
    }
    TempAppFolder app;
    const std::string model = app.file(shape + "-random.bin");
    if (!Tool({ "python3", VELLOWIN_SOURCE_DIR "/scripts/make-test-model.py", model, "--shape", shape }))
        return 2;
    const std::vector<std::string> calls = MakeCalls(app, callCount, seconds);
    const unsigned processors = AvailableProcessorCount();
    std::printf("%zu stereo calls of %.0f s, model of the \"%s\" shape with random weights, %u processors\n",
                callCount, seconds, shape.c_str(), processors);

    Run single;
    if (splits)
        PrintSplits(whisperCli, model, calls, app.file("recordings"));
    if (!automaticOnly) {
        const ProgramEngine::Config twoThreads { whisperCli, model, "en", 2 };
        single = Transcribe(ProgramEngines(twoThreads, 1), calls);
        Print("one at a time, 2 threads", callCount, single);
        RemoveTranscriptions(app.file("recordings"));
    }

    Settings settings;
    settings.transcription.whisperExe = whisperCli;
    settings.transcription.model = model;
    settings.transcription.language = "en";
    settings.transcription.threadCount = 2;
    settings.transcription.parallelJobs = 0;
    std::vector<std::unique_ptr<SpeechToTextEngine>> automatic
        = CreateEngines(settings, 2 * std::filesystem::file_size(calls.front()));
    const size_t jobs = automatic.size();
    const Run parallel = Transcribe(std::move(automatic), calls, AutomaticThreadBudget(settings));
    char label[64];
    std::snprintf(label, sizeof label, "automatic: up to %zu at once, %u processors shared", jobs, processors);
    Print(label, callCount, parallel);
    RemoveTranscriptions(app.file("recordings"));

    // The floor: every channel on one thread, as many at once as there are
    // processors; only the processor seconds count.
    const Run oneThread = Transcribe(ProgramEngines({ whisperCli, model, "en", 1 }, processors), calls);
    const double floorSeconds = oneThread.processorSeconds / processors;
    std::printf("%-46s %7.1f s  %6.2f calls/min  (%.1f single-thread processor s / %u; that run took %.1f s)\n",
                "floor", floorSeconds, CallsPerMinute(callCount, floorSeconds), oneThread.processorSeconds, processors,
                oneThread.wallSeconds);

    RemoveTranscriptions(app.file("recordings"));

    bool serversDone = true;
    const std::string whisperServer = VELLOWIN_WHISPER_SERVER;
    if (automaticOnly) {
        std::printf("automatic against the floor: %.2fx\n", parallel.wallSeconds / floorSeconds);
        return parallel.done == callCount ? 0 : 1;
    }
    if (std::filesystem::exists(whisperServer)) {
        const Run servers = TranscribeWithServers(whisperServer, model, 2, calls);
        std::snprintf(label, sizeof label, "two whisper-server processes, 2 threads each");
        Print(label, callCount, servers);
        serversDone = servers.done == callCount;
    } else {
        std::printf("whisper-server is not built at %s: no figure for servers\n", whisperServer.c_str());
    }

    std::printf("automatic against one at a time: %.2fx; automatic against the floor: %.2fx\n",
                single.wallSeconds / parallel.wallSeconds, parallel.wallSeconds / floorSeconds);
    return single.done == callCount && parallel.done == callCount && serversDone ? 0 : 1;
}
