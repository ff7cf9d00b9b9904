#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

// Finds, on a thread of its own, which of a list of recordings came into
// the folder from a time on (FileClockNowNs): their status-change time,
// which the system sets when a file is written, copied or moved into place
// (also by a sync program that keeps the file's modification time), is no
// earlier. A start uses it for
// the recordings that arrived while the application was closed, without
// holding up the list.
class ArrivalCheck {
public:
    struct Arrived {
        std::string path;
        int64_t changedNs = 0;
        int64_t modifiedNs = 0;
        int64_t size = 0;
    };

    ArrivalCheck(std::vector<std::string> paths, int64_t sinceNs);
    // Stops the thread and waits for it.
    ~ArrivalCheck();
    ArrivalCheck(const ArrivalCheck&) = delete;
    ArrivalCheck& operator=(const ArrivalCheck&) = delete;

    bool done() const { return finished.load(); }
    // Once done: the recordings that arrived, the earliest first (files that
    // are gone are left out).
    std::vector<Arrived> take();

private:
    void run(std::stop_token stop, std::vector<std::string> paths, int64_t sinceNs);

    std::mutex lock;
    std::vector<Arrived> arrived;
    std::atomic<bool> finished { false };
    std::jthread worker;  // last: it ends before the members it uses go
};
