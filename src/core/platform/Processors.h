#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
