#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>

// Rounds each benchmark takes, keeping the best: the least disturbed by the
// rest of the machine.
inline constexpr int kRounds = 3;

// Best wall-clock time of kRounds rounds, in seconds.
inline double BestOf(const std::function<void()>& work)
{
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

// Best time of a number of rounds; run returns what it made, so that
// freeing it stays outside the clock.
template <class Run>
double BestSeconds(int rounds, const Run& run)
{
    double best = 1e100;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        [[maybe_unused]] const auto made = run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// The process's resident set, in bytes.
inline uint64_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    uint64_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}
