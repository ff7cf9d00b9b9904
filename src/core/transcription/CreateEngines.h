#pragma once

#include "core/transcription/SpeechRegions.h"
#include "core/transcription/SpeechToTextEngine.h"

#include <cstdint>
#include <memory>
#include <vector>

class Settings;

// How many runs of the speech-to-text program go at once when the setting
// leaves it to the application: the processors divided by each run's
// threads, but never so many that their models and audio (about the model
// file's size plus the audio, each) take more than half of the available
// memory (0: unknown, no limit); at least 1.
unsigned AutomaticProgramJobs(unsigned processors, unsigned threadCount, uint64_t modelBytes, uint64_t audioBytes,
                              uint64_t availableMemory);

// The threads of one run of the speech-to-text program that starts now
// under the automatic setting: the processors no run uses (free), shared
// evenly by the channels that may start now (at least this one), and at
// most kMostThreadsPerRun; 0 when no processor is free, so that the run
// waits for one.
unsigned AutomaticRunThreads(unsigned freeProcessors, size_t channelsStarting);
inline constexpr unsigned kMostThreadsPerRun = 2;

// The engines a batch runs on, one per slot, as the settings say: for the
// "program" engine, parallelJobs runs of the speech-to-text program (0:
// AutomaticProgramJobs for this machine at one thread a run, with
// audioBytesPerJob as the audio's share); for the "server" engine, CreateServerEngines with the
// secret store of this session. Empty for an engine this build does not
// know.
std::vector<std::unique_ptr<SpeechToTextEngine>> CreateEngines(const Settings& settings, uint64_t audioBytesPerJob);

// The processors that the automatic setting shares among the runs of the
// speech-to-text program (one run per processor at most, each given its
// share of the processors as it starts); 0 when the setting fixes the runs
// and threads, or for servers.
unsigned AutomaticThreadBudget(const Settings& settings);

// What the settings say about skipping the silence of each channel.
SpeechDetection SpeechDetectionOf(const Settings& settings);
