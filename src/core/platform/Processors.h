#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// What this process may use of the machine, as opposed to what the machine
// has: the processors of its affinity mask, limited by a cgroup CPU quota,
// and the memory the kernel reports as available.

// At least 1.
unsigned AvailableProcessorCount();

// The processors a cgroup quota allows ("max 100000" or "150000 100000" in
// cgroup v2's cpu.max, or v1's quota and period in microseconds), rounded
// up; nothing when there is no quota. Split out so it can be tested.
std::optional<unsigned> ProcessorsOfCpuQuota(const std::string& cpuMax);
std::optional<unsigned> ProcessorsOfCpuQuota(int64_t quotaMicroseconds, int64_t periodMicroseconds);

// MemAvailable of /proc/meminfo in bytes, limited by the cgroup's
// memory.max where one is set; 0 when it cannot be read.
uint64_t AvailableMemoryBytes();

// Runs the calling thread at the lowest priority (nice 19): work that can
// wait while the rest of the process, and the machine, has something to do.
void LowerCurrentThreadPriority();

// Runs work(0) to work(count - 1), each on a thread of its own but work(0),
// which runs on the calling thread, and returns when all have ended; the
// work of a thread that cannot be started runs on the calling thread.
template <typename Work>
void RunOnThreads(size_t count, const Work& work)
{
    std::vector<std::jthread> threads;
    std::vector<size_t> left;
    threads.reserve(count > 0 ? count - 1 : 0);
    for (size_t index = 1; index < count; ++index) {
        try {
            threads.emplace_back(work, index);
        } catch (const std::system_error&) {
            left.push_back(index);
        }
    }
    work(size_t { 0 });
    for (const size_t index : left)
        work(index);
}
