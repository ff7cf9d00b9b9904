#pragma once

#include <chrono>
#include <functional>

// Checks the condition every few milliseconds until it holds (true) or the
// time is up (false).
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
