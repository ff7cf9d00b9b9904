#pragma once

#include "ToolProcess.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Records what a sink plays, from its monitor source, with parec, into a
// raw file of 16-bit samples.
class MonitorRecorder {
public:
    MonitorRecorder(const std::string& sinkName, unsigned sampleRate, unsigned channels, const std::string& rawPath);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // True once the sink's sound (silence too) arrives in the file; else
    // false after 10 s, with what parec said on standard error.
    bool waitUntilRecording() const;
    // The samples recorded so far.
    std::vector<int16_t> samples() const;
    // Ends the recording and returns all of it.
    std::vector<int16_t> finish();

private:
    std::string path;
    std::string source;
    std::unique_ptr<ToolProcess> parec;
};
