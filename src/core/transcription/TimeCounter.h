#pragma once

#include <chrono>

// A stopwatch that starts when it is made.
class TimeCounter {
public:
    TimeCounter() : start(std::chrono::steady_clock::now()) {}

    // Milliseconds since construction.
    double getTimeMs() const
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

private:
    std::chrono::steady_clock::time_point start;
};
