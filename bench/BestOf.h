#pragma once

#include <algorithm>
#include <chrono>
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
