#pragma once

#include "core/platform/AudioOutput.h"

#include <array>
#include <deque>
#include <memory>

class PulseConnection;
struct pa_stream;

// AudioOutput on a PulseAudio playback stream. Devices are the server's
// sinks (description and sink name); the default device is the server's
// default sink. Queued buffers wait in this object and are handed to the
// server as it asks for data; a buffer counts as done once the server (or,
// for a last piece shorter than one sample frame, this object) has taken
// all its bytes. The server holds a short, fixed amount of sound beyond the
// queue, which close() lets play out.
class PulseAudioOutput final : public AudioOutput {
public:
    PulseAudioOutput();
    ~PulseAudioOutput() override;

    std::vector<AudioOutputDevice> listDevices() override;
    int open(const std::string& deviceId, const PcmFormat& format, BufferDone onDone) override;
    int write(const void* data, size_t size) override;
    int reset() override;
    int close() override;

private:
    struct Pending {
        const uint8_t* data;
        size_t size;
        size_t taken;
    };

    void applyVolume(uint32_t volume) override;

    int connectStream(const std::string& deviceId);
    void releaseStream();
    void drain();
    // Hands queued bytes to the server while it has room; with the lock held.
    void feed();
    void takeBytes(uint8_t* target, size_t length, std::vector<const void*>& finished);
    // A queue shorter than one frame cannot be sent yet: it waits in the
    // carry, and its buffers are done.
    void carryShortTail(std::vector<const void*>& finished);
    void returnAll(std::vector<const void*>& finished);
    void notify(const std::vector<const void*>& finished) const;

    static void OnStreamState(pa_stream* stream, void* self);
    static void OnWritable(pa_stream* stream, size_t length, void* self);

    std::unique_ptr<PulseConnection> connection;
    pa_stream* stream = nullptr;
    PcmFormat format;
    BufferDone onDone;
    std::deque<Pending> queue;
    size_t queuedBytes = 0;
    std::array<uint8_t, 64> carry{};  // less than one frame of up to 32 channels
    size_t carryLength = 0;
    bool streamReady = false;  // the stream connected; guarded by the connection's lock
    bool sentSinceReset = false;
    bool failed = false;
    bool following = false;
};
