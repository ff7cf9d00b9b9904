/*
 * Tests the count of usable processors from both sides that can limit it: a CPU quota, given as
 * text or as two numbers, and the affinity mask of the calling thread.
 */
#include "core/platform/Processors.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <optional>
#include <string>
#include <vector>

TEST(ProcessorsTest, CpuQuotaRoundsUpAndIgnoresNoLimit)
{
    struct Case {
        std::string cpuMax;
        std::optional<unsigned> processors;
    };
    const std::vector<Case> cases = {
        { "max 100000", std::nullopt },
        { "200000 100000", 2u },
        { "150000 100000", 2u },
        { "50000 100000", 1u },
        { "", std::nullopt },
        { "garbage", std::nullopt },
        { "-1 100000", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpuMax);
        EXPECT_EQ(ProcessorsOfCpuQuota(c.cpuMax), c.processors);
    }
    EXPECT_EQ(ProcessorsOfCpuQuota(-1, 100000), std::nullopt);
    EXPECT_EQ(ProcessorsOfCpuQuota(300000, 100000), 3u);
}

TEST(ProcessorsTest, AffinityMaskLimitsTheCount)
{
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first processor from the thread's own mask, since processor 0 may not be in it.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &original)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned limited = AvailableProcessorCount();
    // The mask is put back before the checks, so the rest of the run keeps its processors even if
    // they fail.
    sched_setaffinity(0, sizeof original, &original);
    EXPECT_EQ(limited, 1u);
    EXPECT_GE(AvailableProcessorCount(), 1u);
    EXPECT_GT(AvailableMemoryBytes(), 0u);
}
