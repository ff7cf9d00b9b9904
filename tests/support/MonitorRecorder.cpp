#include "MonitorRecorder.h"

#include "PlaybackCheck.h"

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <thread>

MonitorRecorder::MonitorRecorder(const std::string& sinkName, unsigned sampleRate, unsigned channels,
                                 const std::string& rawPath)
    : path(rawPath)
{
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && info.st_size > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<int16_t> MonitorRecorder::samples() const
{
    try {
        return ReadRawSamples(path);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<int16_t> MonitorRecorder::finish()
{
    if (parec && parec->started())
        parec->stop(SIGINT);
    parec.reset();
    return samples();
}
