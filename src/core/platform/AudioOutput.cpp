/*
 * Holds the process's playback volume and hands it to the outputs that follow it. Joining, leaving
 * and changing the volume share one lock, so an output gets the current volume on joining and each
 * later change until it leaves.
 */
#include "core/platform/AudioOutput.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

std::atomic<uint32_t> outputVolume{0xFFFFFFFFu};

// Serializes volume changes with outputs opening and closing, so that no
// open output misses a change.
std::mutex followersLock;
std::vector<AudioOutput*>& Followers()
{
    static std::vector<AudioOutput*> followers;
    return followers;
}

} // namespace

AudioOutput::~AudioOutput() = default;

void AudioOutput::followOutputVolume()
{
    std::lock_guard<std::mutex> guard(followersLock);
    Followers().push_back(this);
    applyVolume(outputVolume.load());
}

void AudioOutput::stopFollowingOutputVolume()
{
    std::lock_guard<std::mutex> guard(followersLock);
    auto& followers = Followers();
    // An output that is not in the list is no error; nothing is erased.
    followers.erase(std::remove(followers.begin(), followers.end(), this), followers.end());
}

void SetOutputVolume(uint32_t volume)
{
    std::lock_guard<std::mutex> guard(followersLock);
    outputVolume.store(volume);
    // applyVolume runs with the lock held, so it must not set the volume or join or leave the
    // list: std::mutex is not recursive.
    for (AudioOutput* output : Followers())
        output->applyVolume(volume);
}

uint32_t GetOutputVolume()
{
    return outputVolume.load();
}

const char* DescribeAudioOutputFailure(int openResult)
{
    switch (openResult) {
    case kAudioOutputNoServer:
        return "no sound server is running";
    case kAudioOutputFormatRefused:
        return "the audio device cannot play this format";
    default:
        return "the audio device cannot be opened";
    }
}
