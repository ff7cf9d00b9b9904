/*
 * Works out how many processors and how much memory this process may use, by taking the smaller of
 * what the system offers and what its cgroup allows. Limits are read from the first lines of
 * cgroup files; one that is missing or cannot be parsed counts as no limit.
 */
#include "core/platform/Processors.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Empty when the file cannot be read, which callers take as no limit.
std::string FirstLineOf(const char* path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

unsigned AffinityProcessorCount()
{
    // The mask may be larger than the default cpu_set_t on big machines.
    for (size_t cpus = CPU_SETSIZE; cpus <= 65536; cpus *= 2) {
        const size_t size = CPU_ALLOC_SIZE(cpus);
        std::vector<unsigned char> storage(size);
        auto* set = reinterpret_cast<cpu_set_t*>(storage.data());
        if (sched_getaffinity(0, size, set) == 0)
            return static_cast<unsigned>(CPU_COUNT_S(size, set));
        // EINVAL means that the kernel's mask is larger than the one offered, so the size is
        // doubled and tried again. Other errors would not change with the size.
        if (errno != EINVAL)
            break;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::optional<unsigned> CgroupProcessorLimit()
{
    // When cgroup v2's file is there it decides alone, even if it says "max"; the v1 files are
    // read only without it.
    if (const std::string cpuMax = FirstLineOf("/sys/fs/cgroup/cpu.max"); !cpuMax.empty())
        return ProcessorsOfCpuQuota(cpuMax);
    const std::string quota = FirstLineOf("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
    const std::string period = FirstLineOf("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    if (quota.empty() || period.empty())
        return std::nullopt;
    // A v1 quota of -1 stands for no limit and is sorted out by the callee's test for values up to
    // 0.
    try {
        return ProcessorsOfCpuQuota(std::stoll(quota), std::stoll(period));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

uint64_t CgroupMemoryLimit()
{
    const std::string limit = FirstLineOf("/sys/fs/cgroup/memory.max");
    try {
        // 0 stands for no limit here, as AvailableMemoryBytes expects.
        return limit.empty() || limit == "max" ? 0 : std::stoull(limit);
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

std::optional<unsigned> ProcessorsOfCpuQuota(int64_t quotaMicroseconds, int64_t periodMicroseconds)
{
    if (quotaMicroseconds <= 0 || periodMicroseconds <= 0)
        return std::nullopt;
    // Rounds up: 150000 of 100000 gives 249999 / 100000 = 2, and 50000 gives 149999 / 100000 = 1.
    return static_cast<unsigned>(std::max<int64_t>(1, (quotaMicroseconds + periodMicroseconds - 1) / periodMicroseconds));
}

std::optional<unsigned> ProcessorsOfCpuQuota(const std::string& cpuMax)
{
    std::istringstream in(cpuMax);
    std::string quota;
    int64_t period = 0;
    // The quota is read as text because it may be the word "max"; the period is always a number.
    if (!(in >> quota >> period) || quota == "max")
        return std::nullopt;
    try {
        return ProcessorsOfCpuQuota(std::stoll(quota), period);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

unsigned AvailableProcessorCount()
{
    unsigned count = AffinityProcessorCount();
    if (const std::optional<unsigned> limit = CgroupProcessorLimit())
        count = std::min(count, *limit);
    return std::max(1u, count);
}

uint64_t AvailableMemoryBytes()
{
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t kilobytes = 0;
    std::string unit;
    uint64_t available = 0;
    // Reads rows such as "MemFree: 1024 kB" and stops at the first that lacks one of the three
    // parts. The kernel's kB are units of 1024 bytes.
    while (in >> key >> kilobytes >> unit) {
        if (key == "MemAvailable:") {
            available = kilobytes * 1024;
            break;
        }
    }
    const uint64_t limit = CgroupMemoryLimit();
    // An unreadable amount stays 0 even with a limit set, since no limit is below 0.
    return limit && limit < available ? limit : available;
}

void LowerCurrentThreadPriority()
{
    // On Linux a nice value belongs to the thread it is set for.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
}
