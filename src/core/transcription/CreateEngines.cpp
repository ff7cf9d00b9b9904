#include "core/transcription/CreateEngines.h"

#include "core/settings/Settings.h"
#include "core/log/Log.h"
#include "core/platform/Processors.h"
#include "core/platform/SecretStore.h"
#include "core/transcription/AudioFileTranscriber.h"
#include "core/transcription/ProgramEngine.h"
#include "core/transcription/ServerEngines.h"

#include <sys/stat.h>

#include <algorithm>

namespace {

uint64_t FileSize(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

std::vector<std::unique_ptr<SpeechToTextEngine>> CreateProgramEngines(const Settings& settings,
                                                                      uint64_t audioBytesPerJob)
{
    const Settings::Transcription& transcription = settings.transcription;
    const ProgramEngine::Config config { FindBesideApplication(transcription.whisperExe),
                                         FindBesideApplication(transcription.model), transcription.language,
                                         transcription.threadCount };
    unsigned jobs = transcription.parallelJobs;
    // Automatic: a run per processor, memory permitting; the scheduler
    // gives each run its threads from the work waiting.
    if (jobs == 0)
        jobs = AutomaticProgramJobs(AvailableProcessorCount(), 1, FileSize(config.model), audioBytesPerJob,
                                    AvailableMemoryBytes());
    std::vector<std::unique_ptr<SpeechToTextEngine>> engines;
    for (unsigned i = 0; i < jobs; ++i)
        engines.push_back(std::make_unique<ProgramEngine>(config));
    return engines;
}

// The engines' names, each once, in the order of the slots.
std::string DescribeAll(const std::vector<std::unique_ptr<SpeechToTextEngine>>& engines)
{
    std::vector<std::string> names;
    for (const auto& engine : engines)
        if (std::find(names.begin(), names.end(), engine->describe()) == names.end())
            names.push_back(engine->describe());
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace

unsigned AutomaticProgramJobs(unsigned processors, unsigned threadCount, uint64_t modelBytes, uint64_t audioBytes,
                              uint64_t availableMemory)
{
    unsigned jobs = processors / std::max(1u, threadCount);
    const uint64_t perJob = modelBytes + audioBytes;
    if (availableMemory > 0 && perJob > 0)
        jobs = static_cast<unsigned>(std::min<uint64_t>(jobs, availableMemory / 2 / perJob));
    return std::max(1u, jobs);
}

// Measured with the program (the "base"-shape model, 15 processors): one
// run on a minute of a call, alone on the machine, is 1.5 times as fast
// with 2 threads for 1.3 times the processor time, 2.2 times with 4 for 1.8
// times, and no faster with 7 than with 4 for 3 times. But the program runs
// below normal priority, and when anything else wants the processors a
// wide run stalls: each of its threads spins in the program's barriers
// while a partner waits for a processor. A batch of 24 channels of 16 s
// beside other work took 31 s and 240 processor seconds at one thread a
// run, 46 to 250 s and 560 to 1560 processor seconds split into 7 x 2,
// 5 x 3 or 3 x 4; 48 channels took 35 s when the last runs of the batch
// got up to 2 threads and 50 s when they got up to 4 (37 to 42 s at one
// thread each); eight runs of 3 threads on 15 processors cost 3.5 times the
// processor time of eight of one. So: one thread a run while there are
// channels for every processor, up to 2 when a few channels have the
// machine to themselves, and never more threads than free processors (a
// run waits for one).
unsigned AutomaticRunThreads(unsigned freeProcessors, size_t channelsStarting)
{
    if (freeProcessors == 0)
        return 0;
    const size_t share = freeProcessors / std::max<size_t>(1, channelsStarting);
    return static_cast<unsigned>(std::clamp<size_t>(share, 1, kMostThreadsPerRun));
}

std::vector<std::unique_ptr<SpeechToTextEngine>> CreateEngines(const Settings& settings, uint64_t audioBytesPerJob)
{
    const std::string& engine = settings.transcription.engine;
    std::vector<std::unique_ptr<SpeechToTextEngine>> engines;
    if (engine == Settings::kEngineProgram || engine.empty())
        engines = CreateProgramEngines(settings, audioBytesPerJob);
    else if (engine == Settings::kEngineServer)
        engines = CreateServerEngines(settings, *CreateSecretStore());
    else
        LOG("Transcription: unknown engine \"%s\"", engine.c_str());
    if (!engines.empty())
        LOG("Transcription: %u at once with %s", static_cast<unsigned>(engines.size()), DescribeAll(engines).c_str());
    return engines;
}

unsigned AutomaticThreadBudget(const Settings& settings)
{
    const Settings::Transcription& transcription = settings.transcription;
    const bool program = transcription.engine == Settings::kEngineProgram || transcription.engine.empty();
    return program && transcription.parallelJobs == 0 ? AvailableProcessorCount() : 0;
}

SpeechDetection SpeechDetectionOf(const Settings& settings)
{
    const Settings::Transcription& transcription = settings.transcription;
    SpeechDetection detection;
    detection.skipSilence = transcription.skipSilence;
    detection.aboveNoiseDb = transcription.speechAboveNoiseDb;
    detection.minimumDbfs = transcription.speechMinimumDbfs;
    detection.mergeGapMs = transcription.speechMergeGapMs;
    detection.padMs = transcription.speechPadMs;
    detection.minimumSpeechMs = transcription.speechMinimumMs;
    detection.pauseMs = transcription.speechPauseMs;
    return detection;
}
