/*
 * Records a sink's monitor by running parec with its output sent to a raw file. That file is the
 * link between the two sides: its size shows that recording has begun, and reading it gives the
 * samples, during the recording or after it. A test waits for waitUntilRecording() before it
 * plays, or the start of the sound could be missed.
 */
#include "MonitorRecorder.h"

#include "Files.h"
#include "PlaybackCheck.h"

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

MonitorRecorder::MonitorRecorder(const std::string& sinkName, unsigned sampleRate, unsigned channels,
                                 const std::string& rawPath)
    : path(rawPath)
    , source(sinkName + ".monitor")
{
    // The s16le format is what ReadRawSamples() expects, two bytes for each sample.
    parec = std::make_unique<ToolProcess>(std::vector<std::string>{"parec", "--raw", "-d", sinkName + ".monitor",
                                                                    "--format=s16le",
                                                                    "--rate=" + std::to_string(sampleRate),
                                                                    "--channels=" + std::to_string(channels),
                                                                    "--latency-msec=20"},
                                           rawPath, rawPath + ".err");
}

MonitorRecorder::~MonitorRecorder()
{
    finish();
}

bool MonitorRecorder::waitUntilRecording() const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        struct stat info {};
        // The file may exist before any sound has arrived, so its size is what counts.
        if (::stat(path.c_str(), &info) == 0 && info.st_size > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // parec's own words go with the failing test's output.
    std::string told;
    try {
        told = ReadFile(path + ".err");
    } catch (const std::exception&) {
        told = "(nothing)";
    }
    std::fprintf(stderr, "parec recorded nothing from %s in 10 s; it said: %s\n", source.c_str(), told.c_str());
    return false;
}

std::vector<int16_t> MonitorRecorder::samples() const
{
    try {
        return ReadRawSamples(path);
    } catch (const std::exception&) {
        // A file that cannot be read counts as a recording without samples.
        return {};
    }
}

std::vector<int16_t> MonitorRecorder::finish()
{
    if (parec && parec->started())
        parec->stop(SIGINT);
    // A second call, such as the destructor's after a test has called finish(), finds no process
    // to stop and just reads the file again.
    parec.reset();
    return samples();
}
