// What leaving each channel's silence out saves: a batch of stereo calls in
// which each side speaks about 40 % of the time, at other times than the
// other side, with line noise under both, goes through the speech-to-text
// program with skipSilence off and on (the automatic runs and threads of
// the application in both); then the same channels go through GNU parallel
// with one whisper-cli thread per channel, as an expert would type it.
//
//   speech_only_bench [calls] [seconds per call] [model shape]
//
// Prints wall and processor time of each, the share of the audio sent to
// the engine, and whether every stored segment lies inside its recording.
#include "core/platform/Processors.h"
#include "core/settings/Settings.h"
#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/AudioTranscriptionFilename.h"
#include "core/transcript/Transcription.h"
#include "core/transcription/CreateEngines.h"
#include "core/transcription/TranscriptionScheduler.h"

#include "Command.h"
#include "SpokenChannel.h"
#include "TempDir.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// GNU parallel over the channel files, one thread each.
Batch Parallel(const TempAppFolder& app, const std::vector<std::string>& calls, const std::string& whisper,
               const std::string& model)
{
    std::vector<std::string> argv { "parallel", "-j", std::to_string(AvailableProcessorCount()), whisper, "-t", "1",
                                    "-l", "en", "-m", model, "--output-json", "-f", "{}", ":::" };
    std::filesystem::create_directory(app.file("channels"));
    for (size_t i = 0; i < calls.size(); ++i)
        for (const int channel : { 1, 2 }) {
            const std::string file = app.file("channels/" + std::to_string(i) + "_" + std::to_string(channel) + ".wav");
            RunCommand({ "sox", "-V1", calls[i], "-r", "16000", "-b", "16", file, "remix", std::to_string(channel) });
            argv.push_back(file);
        }
    Batch batch;
    const double processorBefore = ChildrenProcessorSeconds();
    const double start = Now();
    RunCommand(argv, app.file("parallel.out"));
    batch.wall = Now() - start;
    batch.processor = ChildrenProcessorSeconds() - processorBefore;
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
    const Batch off = Transcribe(made, whisper, model, seconds, false);
    const Batch on = Transcribe(made, whisper, model, seconds, true);
    const Batch parallel = Parallel(app, made, whisper, model);
    std::printf("skipSilence off: %7.1f s wall, %8.1f s processor, %zu done, %.0f %% of the audio sent\n", off.wall,
                off.processor, off.done, 100 * off.sentShare);
    std::printf("skipSilence on:  %7.1f s wall, %8.1f s processor, %zu done, %.0f %% of the audio sent, "
                "%zu segments outside their recording\n",
                on.wall, on.processor, on.done, 100 * on.sentShare, on.outside);
    std::printf("GNU parallel, whisper-cli -t 1 per channel: %7.1f s wall, %8.1f s processor\n", parallel.wall,
                parallel.processor);
    std::printf("on/off processor: %.2f (aim <= 0.6); parallel/on wall: %.2f (aim >= 1.5)\n",
                on.processor / off.processor, parallel.wall / on.wall);
    return 0;
}
