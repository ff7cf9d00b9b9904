#pragma once

#include "core/platform/ProcessSlot.h"
#include "core/transcription/SpeechToTextEngine.h"

#include <atomic>
#include <string>

// The speech-to-text program (whisper.cpp's whisper-cli) as an engine: one
// run per channel, its result written straight to the result path (which
// must end with ".json", as the program appends that itself), its standard
// error kept in a temporary file beside the result so that the last lines
// tell why a run failed.
class ProgramEngine final : public SpeechToTextEngine {
public:
    struct Config {
        std::string exe;
        std::string model;
        std::string language;
        unsigned threadCount = 2;
    };
    explicit ProgramEngine(Config config);

    Result transcribe(const std::string& wavePath, const std::string& resultPath) override;
    void stop() override;
    void reset() override;
    void setThreadCount(unsigned threads) override;
    std::string describe() const override;

    // The last lines of the program's messages, at most maxBytes of them,
    // the lines joined with " | " (empty lines and progress left out).
    static std::string LastLines(const std::string& text, size_t lineCount = 3, size_t maxBytes = 600);

private:
    Config config;
    std::atomic<unsigned> threadCount;
    ProcessSlot processSlot;
    std::atomic<bool> stopRequested { false };
};
