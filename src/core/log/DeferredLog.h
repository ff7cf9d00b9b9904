#pragma once

#include <string>
#include <vector>

// Log lines held back until it is known that they are to be logged: a
// reader that may give up and leave the work to another keeps its lines
// here, so that only the lines of the reading that counts reach the log,
// in the order they were made.
class DeferredLog {
public:
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Logs the lines held, in order, and forgets them.
    void flush();
    void clear() { held.clear(); }

    const std::vector<std::string>& lines() const { return held; }

private:
    std::vector<std::string> held;
};
