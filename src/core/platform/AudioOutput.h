#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One output device as the system lists it.
struct AudioOutputDevice {
    std::string description;  // the name shown to the user
    std::string id;           // what open() takes; stays the same while the device exists
};

// Interleaved signed 16-bit little-endian samples.
struct PcmFormat {
    unsigned channels = 1;
    unsigned sampleRate = 8000;

    unsigned frameBytes() const { return channels * 2; }
};

// What open() returns besides 0, so that a player can tell the user why
// there is no sound.
enum AudioOutputOpenResult : int {
    kAudioOutputFailed = -1,          // the device would not open
    kAudioOutputNoServer = -2,        // no sound server (or sound system) answers
    kAudioOutputFormatRefused = -3,   // the device cannot play the format
};

// Words for the user about an open() result, a write that failed or a
// device that stopped answering.
const char* DescribeAudioOutputFailure(int openResult);
constexpr const char* kAudioOutputLostText = "the audio device stopped playing";

// Waveform-audio output: buffers queued with write() play one after the
// other without a gap, as one stream of bytes (a buffer may end in the
// middle of a sample). For every buffer the device is done with, the
// notice is called once with the buffer's data pointer; after that the
// caller may reuse the buffer. The notice runs on a thread of the output
// (or on the thread calling write/reset) and must do no more than note the
// fact: it may not call back into the output.
class AudioOutput {
public:
    using BufferDone = std::function<void(const void* buffer)>;

    virtual ~AudioOutput();

    // Every output device of the system, in the system's order; empty when
    // none can be listed. The system's default device is not an entry of its
    // own: open() with an empty id reaches it.
    virtual std::vector<AudioOutputDevice> listDevices() = 0;

    // Opens the device with that id, or the system's default device for an
    // empty id. 0 on success; an AudioOutputOpenResult and one log line on
    // failure.
    virtual int open(const std::string& deviceId, const PcmFormat& format, BufferDone onDone) = 0;
    // Queues size bytes; they must stay valid until the buffer's notice.
    // 0 when queued, negative when the device is not open or has failed.
    virtual int write(const void* data, size_t size) = 0;
    // Stops playback at once; every queued buffer gets its notice before
    // reset returns.
    virtual int reset() = 0;
    // Plays out what the device has already taken (nothing after a reset),
    // then releases the device. No notice comes after close has returned.
    virtual int close() = 0;

protected:
    AudioOutput() = default;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // An open output follows the process's output volume (SetOutputVolume)
    // between these two calls; applyVolume is then called on every change.
    void followOutputVolume();
    void stopFollowingOutputVolume();
    virtual void applyVolume(uint32_t volume) = 0;

    friend void SetOutputVolume(uint32_t volume);
};

// The output of this platform.
std::unique_ptr<AudioOutput> CreateAudioOutput();

// The process's playback volume: left channel in the low 16 bits, right in
// the high 16 bits, each 0 (silent) to 65535 (full); full at start. It acts
// on the streams open now and on every stream opened later.
void SetOutputVolume(uint32_t volume);
uint32_t GetOutputVolume();
