#pragma once

#include "core/catalogue/Record.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A recording's length in milliseconds from its headers, never decoding
// its audio; nullopt when the file cannot be read (the reason is logged).
std::optional<int64_t> ReadRecordingDuration(const std::string& path);

// Finds the recordings' lengths on a thread of its own, so that the list
// shows at once and the lengths follow. A length is kept for a path while
// the file's size and modification time stay as they were, so a refresh
// finds it again without reading the file.
class DurationReader {
public:
    struct Found {
        std::string path;
        int64_t durationMs = -1;  // -1: the file could not be read
    };

    DurationReader();
    ~DurationReader();
    DurationReader(const DurationReader&) = delete;
    DurationReader& operator=(const DurationReader&) = delete;

    // Fills in the lengths already known and queues the other records
    // (instead of what was queued before).
    void fill(std::vector<S_RECORD>& records);

    // The lengths found since the last call.
    std::vector<Found> take();

    // True while lengths are still being read.
    bool busy() const;

private:
    struct Request {
        std::string path;
        int64_t size = 0;
        int64_t modifiedNs = 0;
    };
    struct Known {
        int64_t size = 0;
        int64_t modifiedNs = 0;
        int64_t durationMs = -1;
    };

    void run(std::stop_token stop);

    mutable std::mutex mutex;
    std::condition_variable_any wake;
    std::deque<Request> queue;
    std::vector<Found> found;
    std::map<std::string, Known> known;
    bool reading = false;
    std::jthread worker;  // last: it stops and ends before the members it uses go
};
