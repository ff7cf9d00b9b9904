/*
 * Runs a ModelFetch on a worker thread and lets other threads watch or stop it. The lock guards
 * active, current and last, which both sides use; the stop request is an atomic, so cancel needs
 * no lock.
 */
#include "core/models/ModelDownload.h"

ModelDownload::~ModelDownload()
{
    cancel();
    join();
}

int ModelDownload::start(const ModelDownloadRequest& request)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (active)
            return -1;
        active = true;
        current = DownloadProgress {};
        last = DownloadOutcome {};
    }
    // The previous worker has ended its work but may still be joinable, and assigning to a
    // joinable std::thread would terminate the program.
    join();
    stopRequested = false;
    worker = std::thread(&ModelDownload::run, this, request);
    return 0;
}

void ModelDownload::cancel()
{
    stopRequested = true;
}

bool ModelDownload::running() const
{
    std::lock_guard<std::mutex> guard(lock);
    return active;
}

bool ModelDownload::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(lock);
    return ended.wait_for(guard, timeout, [this] { return !active; });
}

DownloadProgress ModelDownload::progress() const
{
    std::lock_guard<std::mutex> guard(lock);
    return current;
}

DownloadOutcome ModelDownload::outcome() const
{
    std::lock_guard<std::mutex> guard(lock);
    return last;
}

void ModelDownload::run(ModelDownloadRequest request)
{
    ModelFetch fetch(request, stopRequested, [this](const DownloadProgress& progress) {
        std::lock_guard<std::mutex> guard(lock);
        current = progress;
    });
    // Runs without the lock, because the progress callback above takes it.
    DownloadOutcome outcome = fetch.run();
    std::lock_guard<std::mutex> guard(lock);
    last = std::move(outcome);
    active = false;
    ended.notify_all();
}

void ModelDownload::join()
{
    if (worker.joinable())
        worker.join();
}
