/*
 * Returns once the workers are gone, or ends the whole process when they outlast the patience.
 */
#include "core/platform/ProcessEnd.h"

#include "core/log/Log.h"

#include <cstdio>
#include <cstdlib>

void EndAfterWorkers(const std::function<bool(std::chrono::milliseconds)>& waitForWorkers,
    std::chrono::milliseconds patience, int exitCode)
{
    if (waitForWorkers(patience))
        return;
    LOG("A transcription worker is still running after %lld ms; the application ends without waiting for it",
        static_cast<long long>(patience.count()));
    // _Exit leaves stdio buffers unwritten, so they are flushed first.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
