// What leaving each channel's silence out saves: a batch of stereo calls in
// which each side speaks about 40 % of the time, at other times than the
// other side, with line noise under both, goes through the speech-to-text
// program with skipSilence off and on (the automatic runs and threads of
// the application in both); then the same calls go through what an expert
// would type: sox splits each channel to 16 kHz, and GNU parallel runs
// whisper-cli with one thread per channel file, as many at once as there
// are processors, with the decoding options the application uses (the
// program's own: beam search, temperature fallback). Last, GNU parallel
// runs over the very files the application's converter writes, so that the
// whole-channel batch can be held against it like for like: the same
// arguments, the same input, no more threads than processors.
//
//   speech_only_bench [calls] [seconds per call] [model shape]
//
// Prints wall and processor time of each with the load average at its end,
// the share of the audio sent to the engine, and whether every stored
// segment lies inside its recording. With random weights the decoder's
// work depends on what it hears (temperature fallbacks, runs to the token
// limit), so only batches over the same input compare exactly.
#include "core/audio/AudioFileFactory.h"
#include "core/platform/Processors.h"
#include "core/settings/Settings.h"
#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/AudioTranscriptionFilename.h"
#include "core/transcript/Transcription.h"
#include "core/transcription/AudioFileConverter.h"
#include "core/transcription/CreateEngines.h"
#include "core/transcription/TranscriptionScheduler.h"

#include "Command.h"
#include "SpokenChannel.h"
#include "TempDir.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

double ChildrenProcessorSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + 1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

std::string LoadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one;
    file >> one;
    return one;
}

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The length of each sentence as espeak-ng speaks it.
std::vector<double> SentenceLengths(const TempDir& folder)
{
    std::vector<double> lengths;
    for (const char* sentence : kSentences) {
        std::vector<SpeechRegion> spoken;
        if (!MakeSpokenChannel(folder.file("one.wav"), 8, { { 0, sentence } }, 0, &spoken) || spoken.empty())
            std::exit(2);
        lengths.push_back((spoken[0].toMs - spoken[0].fromMs) / 1000.0);
    }
    return lengths;
}

// The two sides take turns: a sentence, a pause, the other side's sentence.
std::vector<std::string> MakeCalls(const TempAppFolder& app, size_t count, double seconds)
{
    std::filesystem::create_directory(app.file("recordings"));
    const std::vector<double> lengths = SentenceLengths(app);
    std::vector<std::string> calls;
    for (size_t i = 0; i < count; ++i) {
        std::vector<SpokenPhrase> sides[2];
        double at = 0.5;
        for (size_t turn = i; at < seconds - 5; ++turn) {
            const size_t sentence = turn % std::size(kSentences);
            sides[turn % 2].push_back({ at, kSentences[sentence] });
            at += lengths[sentence] + 1.5;
        }
        char name[64];
        std::snprintf(name, sizeof name, "recordings/20240131_%06zu_1_MTIz.wav", 100000 + i);
        calls.push_back(app.file(name));
        if (!MakeSpokenChannel(app.file("l.wav"), seconds, sides[0], kLineNoiseVolume)
            || !MakeSpokenChannel(app.file("r.wav"), seconds, sides[1], kLineNoiseVolume)
            || RunCommand({ "sox", "-V1", "-M", app.file("l.wav"), app.file("r.wav"), "-b", "16", calls.back() }) != 0)
            std::exit(2);
    }
    return calls;
}

struct Batch {
    double wall = 0;
    double processor = 0;
    double sentShare = 0;
    size_t done = 0;
    size_t outside = 0;
    std::string load;
};

Batch Transcribe(const std::vector<std::string>& calls, const std::string& whisper, const std::string& model,
                 double seconds, bool skipSilence)
{
    for (const std::string& call : calls)
        for (const uint8_t channel : { L, R })
            std::filesystem::remove(GetTranscriptionFileName(call, channel));
    Settings settings;
    settings.transcription.whisperExe = whisper;
    settings.transcription.model = model;
    settings.transcription.language = "en";
    settings.transcription.skipSilence = skipSilence;
    TranscriptionScheduler scheduler;
    scheduler.setEngines(CreateEngines(settings, 0), AutomaticThreadBudget(settings));
    scheduler.setSpeechDetection(SpeechDetectionOf(settings));
    Batch batch;
    const double processorBefore = ChildrenProcessorSeconds();
    const double start = Now();
    for (const std::string& call : calls)
        scheduler.add(call);
    scheduler.wait(std::chrono::hours(24));
    batch.wall = Now() - start;
    batch.processor = ChildrenProcessorSeconds() - processorBefore;
    batch.load = LoadAverage();
    const TranscriptionScheduler::Progress progress = scheduler.progress();
    batch.done = progress.done;
    batch.sentShare = progress.audioSecondsDone > 0 ? progress.speechSecondsDone / (2 * progress.audioSecondsDone) : 0;
    for (const std::string& call : calls)
        for (const uint8_t channel : { L, R }) {
            Json::Value root;
            TranscriptionData data;
            if (ReadJsonFile(GetTranscriptionFileName(call, channel), root) != 0 || data.fromJson(root) != 0)
                continue;
            for (const Transcription& segment : data.segments())
                batch.outside += segment.to > seconds * 1000 + 10 ? 1 : 0;
        }
    return batch;
}

// What an expert types: sox splits each channel of each call to 16 kHz
// (timed with the batch), then GNU parallel runs whisper-cli over the
// files, one thread each, one run per processor.
std::vector<std::string> SplitWithSox(const TempAppFolder& app, const std::vector<std::string>& calls)
{
    std::filesystem::create_directories(app.file("sox"));
    std::vector<std::string> files;
    for (size_t i = 0; i < calls.size(); ++i)
        for (const int channel : { 1, 2 }) {
            files.push_back(app.file("sox/" + std::to_string(i) + "_" + std::to_string(channel) + ".wav"));
            if (RunCommand({ "sox", "-V1", calls[i], "-r", "16000", "-b", "16", files.back(), "remix",
                             std::to_string(channel) })
                != 0)
                std::exit(2);
        }
    return files;
}

// Each channel as the application's converter writes it for the program.
std::vector<std::string> ConvertWithOurs(const TempAppFolder& app, const std::vector<std::string>& calls)
{
    std::filesystem::create_directories(app.file("ours"));
    std::vector<std::string> files;
    for (size_t i = 0; i < calls.size(); ++i)
        for (const uint8_t channel : { L, R }) {
            files.push_back(app.file("ours/" + std::to_string(i) + "_" + std::to_string(channel) + ".wav"));
            const std::unique_ptr<AudioFile> source = CreateAudioFile(calls[i]);
            const std::atomic<bool> stop { false };
            if (!source || AudioFileConverter().convert(*source, files.back(), channel, stop) != 0)
                std::exit(2);
        }
    return files;
}

void RunParallel(const std::vector<std::string>& files, const std::string& whisper, const std::string& model,
                 const std::string& output)
{
    // GNU parallel hands the line to a shell: each run's messages go beside its file.
    std::vector<std::string> argv { "parallel", "-j", std::to_string(AvailableProcessorCount()), whisper, "-t", "1",
                                    "-l", "en", "-m", model, "--output-json", "-f", "{}", "2>{}.messages", ":::" };
    argv.insert(argv.end(), files.begin(), files.end());
    RunCommand(argv, output);
}

Batch Parallel(const TempAppFolder& app, const std::vector<std::string>& calls, const std::string& whisper,
               const std::string& model)
{
    Batch batch;
    const double processorBefore = ChildrenProcessorSeconds();
    const double start = Now();
    RunParallel(SplitWithSox(app, calls), whisper, model, app.file("parallel.out"));
    batch.wall = Now() - start;
    batch.processor = ChildrenProcessorSeconds() - processorBefore;
    batch.load = LoadAverage();
    return batch;
}

Batch ParallelOverOurFiles(const std::vector<std::string>& files, const std::string& whisper,
                           const std::string& model, const std::string& output)
{
    Batch batch;
    const double processorBefore = ChildrenProcessorSeconds();
    const double start = Now();
    RunParallel(files, whisper, model, output);
    batch.wall = Now() - start;
    batch.processor = ChildrenProcessorSeconds() - processorBefore;
    batch.load = LoadAverage();
    return batch;
}

} // namespace

int main(int argc, char* argv[])
{
    const size_t calls = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 12;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 180;
    const std::string shape = argc > 3 ? argv[3] : "base";
    const std::string whisper = VELLOWIN_WHISPER_CLI;
    if (!std::filesystem::exists(whisper)) {
        std::fprintf(stderr, "whisper-cli is not built at %s\n", whisper.c_str());
        return 2;
    }
    TempAppFolder app;
    const std::string model = app.file("model.bin");
    if (RunCommand({ "python3", VELLOWIN_SOURCE_DIR "/scripts/make-test-model.py", model, "--shape", shape }) != 0)
        return 2;
    const std::vector<std::string> made = MakeCalls(app, calls, seconds);
    std::printf("%zu stereo calls of %.0f s, \"%s\"-shape model, %u processors\n", calls, seconds, shape.c_str(),
                AvailableProcessorCount());
    std::printf("load average at the start: %s\n", LoadAverage().c_str());
    std::fflush(stdout);
    const Batch off = Transcribe(made, whisper, model, seconds, false);
    std::printf("skipSilence off: %7.1f s wall, %8.1f s processor, %zu done, %.0f %% of the audio sent (load %s)\n",
                off.wall, off.processor, off.done, 100 * off.sentShare, off.load.c_str());
    std::fflush(stdout);
    const Batch on = Transcribe(made, whisper, model, seconds, true);
    std::printf("skipSilence on:  %7.1f s wall, %8.1f s processor, %zu done, %.0f %% of the audio sent, "
                "%zu segments outside their recording (load %s)\n",
                on.wall, on.processor, on.done, 100 * on.sentShare, on.outside, on.load.c_str());
    std::fflush(stdout);
    const Batch parallel = Parallel(app, made, whisper, model);
    std::printf("GNU parallel, sox split + whisper-cli -t 1 per channel: %7.1f s wall, %8.1f s processor (load %s)\n",
                parallel.wall, parallel.processor, parallel.load.c_str());
    std::fflush(stdout);
    const Batch same = ParallelOverOurFiles(ConvertWithOurs(app, made), whisper, model, app.file("same.out"));
    std::printf("GNU parallel over our converter's files:                %7.1f s wall, %8.1f s processor (load %s)\n",
                same.wall, same.processor, same.load.c_str());
    std::printf("on/off processor: %.2f (aim <= 0.6); GNU parallel/on wall: %.2f (aim >= 1.5)\n",
                on.processor / off.processor, parallel.wall / on.wall);
    std::printf("off against GNU parallel over the same files: %.2fx the processor time, %.2fx the wall time\n",
                off.processor / same.processor, off.wall / same.wall);
    return 0;
}
