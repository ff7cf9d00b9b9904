/*
 * Registers with the log for as long as the object lives and keeps the message part of each line.
 * The log hands the object back to OnLine() as plain data, on the thread that logs. One mutex
 * guards both the lines and the waiting trigger.
 */
#include "LogCapture.h"

#include "core/log/Log.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {
constexpr size_t kTimestampLength = 24;  // "YYYY-MM-DD HH:MM:SS.mmm "
}

LogCapture::LogCapture()
{
    CLog::instance()->setCallback(&LogCapture::OnLine, this);
}

LogCapture::~LogCapture()
{
    CLog::instance()->setCallback(nullptr, nullptr);
}

void LogCapture::OnLine(void* data, const char* line)
{
    auto* self = static_cast<LogCapture*>(data);
    std::string message(line);
    // A line shorter than the time stamp is kept whole.
    if (message.size() >= kTimestampLength)
        message.erase(0, kTimestampLength);
    if (!message.empty() && message.back() == '\n')
        message.pop_back();
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> guard(self->lock);
        // Taking the action out under the lock makes it run once, even when two threads log a
        // matching message together.
        if (self->triggerAction && message.find(self->triggerFragment) != std::string::npos)
            action = std::exchange(self->triggerAction, nullptr);
        self->lines.push_back(std::move(message));
    }
    // The lock is released by now and the message is stored, so the action may call messages() or
    // whenLogged(), which take the same mutex.
    if (action)
        action();
}

void LogCapture::whenLogged(const std::string& fragment, std::function<void()> action)
{
    std::lock_guard<std::mutex> guard(lock);
    // A later call replaces an action that has not run yet.
    triggerFragment = fragment;
    triggerAction = std::move(action);
}

std::vector<std::string> LogCapture::messages() const
{
    std::lock_guard<std::mutex> guard(lock);
    return lines;
}

bool LogCapture::contains(const std::string& message) const
{
    return count(message) > 0;
}

bool LogCapture::containsText(const std::string& fragment) const
{
    std::lock_guard<std::mutex> guard(lock);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
}

size_t LogCapture::count(const std::string& message) const
{
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), message));
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> guard(lock);
    lines.clear();
}
