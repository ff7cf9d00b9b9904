#pragma once

#include <string>

// Turns one 16 kHz mono WAVE file into a transcription result in the JSON
// shape the speech-to-text program writes (transcription[] with
// offsets.from/to in ms, timestamps and text), so the job never knows what
// produced it. One engine serves one channel at a time; stop() may be
// called from any thread and makes a running transcribe() return soon.
// A stop is kept (a transcribe() that begins after it returns Stopped at
// once) until reset(), which the owner calls before it gives the engine
// its next piece of work, so a stop that comes between two calls is not
// lost.
class SpeechToTextEngine {
public:
    enum class Outcome {
        Done,
        // This engine could not do it (the program failed, the server
        // answered 4xx or something that is not a result).
        Failed,
        // The engine's peer is unavailable (connection refused, 5xx): the
        // recording may be given to another engine.
        TryElsewhere,
        Stopped,
    };
    struct Result {
        Outcome outcome = Outcome::Failed;
        // Why it failed, for the log: the program's last lines of standard
        // error, or the server's status and error body. Never a secret.
        std::string reason;
    };

    virtual ~SpeechToTextEngine() = default;

    // Writes the result to resultPath (a new file; an existing one is
    // replaced) and returns Done, or returns why not.
    virtual Result transcribe(const std::string& wavePath, const std::string& resultPath) = 0;
    virtual void stop() = 0;
    virtual void reset() = 0;
    // The processor threads of the next transcribe(), for an engine that
    // runs on this computer; others take no notice.
    virtual void setThreadCount(unsigned /*threads*/) {}
    // What log lines call this engine: the program's name or the server's
    // address without credentials.
    virtual std::string describe() const = 0;
};
