#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

// The speed of a transfer over its last few seconds, from the running total
// of bytes received, so that a stall shows at once and a burst fades.
class TransferRate {
public:
    using Clock = std::chrono::steady_clock;

    explicit TransferRate(Clock::duration window = std::chrono::seconds(5))
        : window(window)
    {
    }

    void add(uint64_t totalBytes, Clock::time_point now = Clock::now());
    // Bytes per second; 0 until two samples half a second apart exist.
    double bytesPerSecond() const;
    void clear() { samples.clear(); }

private:
    struct Sample {
        Clock::time_point time;
        uint64_t totalBytes;
    };
    Clock::duration window;
    std::deque<Sample> samples;
};
