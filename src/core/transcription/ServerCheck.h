#pragma once

#include "core/transcription/ServerEngine.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Sends one second of silence to a speech-to-text server on a thread of its
// own and tells, in words for the settings window, what came back.
class ServerCheck {
public:
    ServerCheck() = default;
    // Stops a running check and waits for its thread.
    ~ServerCheck();
    ServerCheck(const ServerCheck&) = delete;
    ServerCheck& operator=(const ServerCheck&) = delete;

    // 0 started; -1 one is running or no thread could be made.
    int start(const ServerEngine::Options& options);
    bool running() const { return isRunning.load(); }
    // What the last check found, once it has ended; empty before.
    std::string report() const;
    void stop();

private:
    void run();
    void joinWorker();

    std::atomic<bool> isRunning { false };
    mutable std::mutex lock;
    std::shared_ptr<ServerEngine> engine;
    std::string lastReport;
    std::thread worker;
};

// The words for what a check found.
std::string DescribeCheck(const std::string& server, const SpeechToTextEngine::Result& result,
                          const ServerAnswer& answer, double seconds);
