#pragma once

#include "audio/AudioFile.h"
#include "log/Mutex.h"
#include "platform/ProcessSlot.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Transcribes one recording at a time on a worker thread: each channel that
// needs it is converted to a temporary 16 kHz WAVE file beside the
// executable, the speech-to-text program is run on it, and its result is
// moved to the channel's transcription file beside the recording. The
// identifiers of recordings done without a failure are queued for the
// user-interface thread, which polls running() and popFinished().
class AudioFileTranscription {
public:
    AudioFileTranscription() = default;
    // Stops a job at work and waits for its worker, so that the worker never
    // outlives the job.
    ~AudioFileTranscription();
    AudioFileTranscription(const AudioFileTranscription&) = delete;
    AudioFileTranscription& operator=(const AudioFileTranscription&) = delete;

    // 0 started; -1 already running, unusable channel count or no thread;
    // -2 the recording cannot be opened.
    int start(uint32_t id, const std::string& path, const std::string& exe, const std::string& model,
              const std::string& language, unsigned threadCount);
    // Cuts the current channel short (the running program is terminated)
    // and skips the rest; the job then ends without queuing its identifier.
    void stop();
    // 0 and the oldest finished identifier; -1 when none is waiting.
    int popFinished(uint32_t& id);
    bool running() const { return isRunning.load(); }
    // The recording of the current or last job.
    std::string fileName() const { return recordingPath; }

    // Waits up to timeout for the worker to end (for a clean close after
    // stop()); true when no worker is left.
    bool wait(std::chrono::milliseconds timeout);

private:
    void TranscriptionThread();
    int TranscribeChannel(uint8_t channel);
    int TranscribeWhole();
    int runProgram(const std::string& wavePath);
    void joinEndedWorker();

    std::atomic<bool> isRunning { false };
    std::atomic<bool> stopRequested { false };
    uint32_t id = UINT32_MAX;
    std::string recordingPath;
    std::unique_ptr<AudioFile> source;
    std::string whisperExe;
    std::string model;
    std::string language;
    uint32_t threadCount = 2;
    ProcessSlot processHandle;
    Mutex lock;
    std::deque<uint32_t> finished;

    std::thread worker;
    std::mutex workerLock;
    std::condition_variable workerEnded;
    bool workerDone = true;
};

extern AudioFileTranscription appTranscription;
