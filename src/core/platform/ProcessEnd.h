#pragma once

#include <chrono>
#include <functional>

// The end of a run, once the workers have been asked to stop. When they are
// gone within the patience, this returns and the caller may take down what
// they used (the logger, the windows, the jobs). When one is still alive -
// stuck on slow storage, say - nothing it may touch can be destroyed: the
// process leaves at once with the exit code, without running destructors or
// exit handlers. Everything that must be on disk is written before (the
// settings at close; every log line is written when it is logged).
void EndAfterWorkers(const std::function<bool(std::chrono::milliseconds)>& waitForWorkers,
    std::chrono::milliseconds patience, int exitCode);
