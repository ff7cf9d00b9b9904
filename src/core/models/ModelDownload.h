#pragma once

#include "core/models/DownloadProgress.h"
#include "core/models/ModelFetch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Runs one model download at a time on a worker thread of its own, so that
// the window only starts it, shows its progress and may cancel it.
class ModelDownload {
public:
    ModelDownload() = default;
    // Cancels a running download and waits for its worker.
    ~ModelDownload();
    ModelDownload(const ModelDownload&) = delete;
    ModelDownload& operator=(const ModelDownload&) = delete;

    // 0 started; -1 a download runs already.
    int start(const ModelDownloadRequest& request);
    // Asks the worker to stop; the part received is kept. Does not wait.
    void cancel();
    bool running() const;
    // True once no download runs (at once when none was started).
    bool wait(std::chrono::milliseconds timeout);

    DownloadProgress progress() const;
    // The outcome of the last download that ended.
    DownloadOutcome outcome() const;

private:
    void run(ModelDownloadRequest request);
    void join();

    std::thread worker;
    std::atomic<bool> stopRequested { false };
    mutable std::mutex lock;
    std::condition_variable ended;
    bool active = false;
    DownloadProgress current;
    DownloadOutcome last;
};
