#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Collects every log line (without its time stamp and newline) while it
// lives; safe when several threads log at once.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> messages() const;
    bool contains(const std::string& message) const;        // a whole message equal to it
    bool containsText(const std::string& fragment) const;   // any message containing it
    size_t count(const std::string& message) const;
    void clear();

    // Runs action once, on the logging thread, right after the first message
    // containing fragment: lets a test act at an exact point of a worker's run.
    void whenLogged(const std::string& fragment, std::function<void()> action);

private:
    static void OnLine(void* data, const char* line);

    mutable std::mutex lock;
    std::vector<std::string> lines;
    std::string triggerFragment;
    std::function<void()> triggerAction;
};
