#pragma once

#include "core/transcription/ProgramEngine.h"
#include "core/transcription/TranscriptionJob.h"
#include "core/transcription/TranscriptionScheduler.h"

#include <chrono>
#include <future>
#include <string>
#include <vector>

// One recording's transcription job with the speech-to-text program, run
// on a thread of its own from start(), so that a test can stop it half-way
// as the application's scheduler would (also from a log line of the job:
// the object is complete before its thread begins).
class ProgramJobRun {
public:
    ProgramJobRun(const std::string& recording, const ProgramEngine::Config& config, bool redo = false);
    void start();
    // Stops the job and waits for it.
    ~ProgramJobRun();
    ProgramJobRun(const ProgramJobRun&) = delete;
    ProgramJobRun& operator=(const ProgramJobRun&) = delete;

    // True once the job has ended.
    bool wait(std::chrono::milliseconds timeout);
    void stop();
    // Waits for the end.
    TranscriptionJob::Outcome outcome();

private:
    ProgramEngine engine;
    TranscriptionJob job;
    std::future<TranscriptionJob::Outcome> result;
};

// Runs the job to its end on the calling thread.
TranscriptionJob::Outcome RunProgramJob(const std::string& recording, const std::string& exe,
                                        const std::string& model = "", const std::string& language = "",
                                        unsigned threads = 1, bool redo = false);

// Gives the scheduler `engines` runs of the program at once (it must be
// idle) and queues the recordings: how a test starts work without going
// through a window.
bool QueueWithProgram(TranscriptionScheduler& scheduler, const std::vector<std::string>& recordings,
                      const std::string& exe, size_t engines = 1);

// The name of an outcome, for test output.
const char* OutcomeName(SpeechToTextEngine::Outcome outcome);
