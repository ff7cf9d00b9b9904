#pragma once

#include <cstdint>
#include <string>

// Where a model download stands, as the window shows it.
struct DownloadProgress {
    enum class Phase {
        Idle,
        Checking, // reading what an earlier attempt left, to resume it
        Transferring,
        Verifying,
        Finished,
    };
    Phase phase = Phase::Idle;
    uint64_t bytesDone = 0; // in the file, resumed bytes included
    uint64_t bytesTotal = 0; // the whole file; 0 while unknown
    double bytesPerSecond = 0; // 0 while unknown
};

// Seconds until the rest arrives at the current rate; -1 when unknown.
int64_t SecondsLeft(const DownloadProgress& progress);

// "75 MiB", "1.5 GiB", "512 bytes".
std::string FormatByteSize(uint64_t bytes);

// "1 h 5 min", "3 min 20 s", "12 s".
std::string FormatDuration(int64_t seconds);

// "3.2 MiB of 75 MiB, 1.1 MiB/s, 1 min 5 s left" (the parts that are known).
std::string DescribeDownloadProgress(const DownloadProgress& progress);
