#include "core/models/TransferRate.h"

void TransferRate::add(uint64_t totalBytes, Clock::time_point now)
{
    samples.push_back(Sample { now, totalBytes });
    // The oldest sample kept is the last one at least a window old, so the
    // span never shrinks below the window once it has been reached.
    while (samples.size() > 2 && now - samples[1].time >= window)
        samples.pop_front();
}

double TransferRate::bytesPerSecond() const
{
    if (samples.size() < 2)
        return 0;
    const Sample& first = samples.front();
    const Sample& last = samples.back();
    const double seconds = std::chrono::duration<double>(last.time - first.time).count();
    if (seconds < 0.5 || last.totalBytes < first.totalBytes)
        return 0;
    return static_cast<double>(last.totalBytes - first.totalBytes) / seconds;
}
