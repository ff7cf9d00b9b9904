#pragma once

#include "core/platform/FileDescriptor.h"

#include <optional>

// SIGTERM, SIGINT and SIGHUP (a logout, `kill`, Ctrl+C in the terminal that
// started the program) turned into a descriptor that becomes readable, so
// that the event loop can end the program the way closing its window does.
// A second signal of the same kind ends the process at once, as it would
// without this object.
// One object at a time; when it goes, the signals have their default
// actions again.
class TerminationSignals {
public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Readable once a signal came; -1 when the handlers could not be set up
    // (error() tells why).
    int descriptor() const;
    // The signal that came, read off the descriptor; 0 when none is waiting.
    int take();
    // The negated errno of a failed set-up, else 0.
    int error() const { return setUpError; }

private:
    std::optional<FileDescriptor> readEnd, writeEnd;
    int setUpError = 0;
};

// "SIGTERM" and so on, for the log.
const char* TerminationSignalName(int signal);
