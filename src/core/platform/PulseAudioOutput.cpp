/*
 * Plays 16-bit PCM sound through a PulseAudio stream whose callbacks run on the connection's event
 * thread. open() connects, creates the stream and starts following the output volume; write()
 * queues the caller's buffer and calls feed(), which the server's requests for data also reach
 * through OnWritable(). feed() copies queued bytes into the stream and reports finished buffers
 * through onDone. Both threads use the queue, the carry and the failed flag, so once the stream
 * exists they are touched with the connection's lock held. close() plays out what was sent, then
 * releases the stream before the connection.
 */
#include "core/platform/PulseAudioOutput.h"

#include "core/log/Log.h"
#include "core/log/Mutex.h"
#include "core/platform/PulseConnection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>
#include <pulse/volume.h>

#include <algorithm>
#include <cstring>

namespace {

// Sound the server holds beyond our queue: enough to ride out a busy
// moment, short enough that a pause or a seek is heard soon.
constexpr pa_usec_t kServerLatency = 100 * PA_USEC_PER_MSEC;
constexpr std::chrono::milliseconds kAnswerTimeout{3000};
constexpr std::chrono::milliseconds kDrainTimeout{2000};

using Lock = ScopedLock<PulseConnection>;

// Maps 0 to 0xFFFF linearly onto 0 to PA_VOLUME_NORM, rounding down: 0xFFFF gives exactly
// PA_VOLUME_NORM, 0x8000 gives 32768.
pa_volume_t ToPulseChannelVolume(uint32_t volume)
{
    return static_cast<pa_volume_t>(static_cast<uint64_t>(volume) * PA_VOLUME_NORM / 0xFFFFu);
}

// Low 16 bits left (and mono), high 16 bits right.
pa_cvolume ToPulseVolume(uint32_t volume, unsigned channels)
{
    pa_cvolume result;
    pa_cvolume_init(&result);
    result.channels = static_cast<uint8_t>(channels);
    // Channels from the third on follow the low half too: 0x8000FFFF on four channels puts channel
    // 1 at about half and the others at full.
    for (unsigned channel = 0; channel < channels; ++channel)
        result.values[channel] = ToPulseChannelVolume(channel == 1 ? volume >> 16 : volume & 0xFFFFu);
    return result;
}

const char* DeviceName(const std::string& deviceId)
{
    return deviceId.empty() ? "default" : deviceId.c_str();
}

// Lives on the stack of listDevices() while OnSinkInfo() fills it from the event thread.
struct SinkListing {
    PulseConnection* connection;
    std::vector<AudioOutputDevice> devices;
    bool done = false;
};

void OnSinkInfo(pa_context*, const pa_sink_info* info, int endOfList, void* data)
{
    auto* listing = static_cast<SinkListing*>(data);
    // The server calls once per sink and then once with endOfList set. A negative value reports an
    // error and ends the wait as well.
    if (endOfList != 0 || !info) {
        listing->done = true;
        listing->connection->signal();
        return;
    }
    const char* description = info->description && *info->description ? info->description : info->name;
    listing->devices.push_back({description, info->name});
}

struct Completion {
    PulseConnection* connection;
    bool done = false;
};

void OnStreamOperationDone(pa_stream*, int, void* data)
{
    auto* completion = static_cast<Completion*>(data);
    completion->done = true;
    completion->connection->signal();
}

} // namespace

std::unique_ptr<AudioOutput> CreateAudioOutput()
{
    return std::make_unique<PulseAudioOutput>();
}

PulseAudioOutput::PulseAudioOutput() = default;

PulseAudioOutput::~PulseAudioOutput()
{
    close();
}

std::vector<AudioOutputDevice> PulseAudioOutput::listDevices()
{
    // A connection of its own lets the listing work whether or not a stream is open, and leaves
    // the members alone.
    PulseConnection listingConnection;
    if (!listingConnection.connect())
        return {};
    SinkListing listing{&listingConnection, {}, false};
    // Declared after the connection and so released before it: the connection's destructor stops
    // the event thread, which must not happen with the lock held.
    Lock lock(listingConnection);
    pa_operation* operation = pa_context_get_sink_info_list(listingConnection.context(), &OnSinkInfo, &listing);
    if (!operation) {
        LOG("Audio output: cannot list the audio devices: %s", listingConnection.lastError());
        return {};
    }
    if (!listingConnection.waitUntil([&] { return listing.done; }, kAnswerTimeout)) {
        LOG("Audio output: the sound server does not list its audio devices");
        // After the cancel, no late answer can write into the listing, which is about to leave the
        // stack.
        pa_operation_cancel(operation);
        listing.devices.clear();
    }
    pa_operation_unref(operation);
    return listing.devices;
}

int PulseAudioOutput::open(const std::string& deviceId, const PcmFormat& pcmFormat, BufferDone bufferDone)
{
    if (connection)
        return -1;
    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, pcmFormat.sampleRate, static_cast<uint8_t>(pcmFormat.channels)};
    // The uncast count is tested as well, because 258 channels would become 2 in the uint8_t and
    // pass as valid.
    if (pcmFormat.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&sampleFormat)) {
        LOG("Audio output: unsupported format, %u channels at %u Hz", pcmFormat.channels, pcmFormat.sampleRate);
        return kAudioOutputFormatRefused;
    }
    connection = std::make_unique<PulseConnection>();
    if (!connection->connect()) {
        connection.reset();
        return kAudioOutputNoServer;
    }
    // Set before connectStream(), which reads the format and registers callbacks that may use
    // these members from the event thread.
    format = pcmFormat;
    onDone = std::move(bufferDone);
    failed = false;
    sentSinceReset = false;
    carryLength = 0;
    if (connectStream(deviceId) != 0) {
        connection.reset();
        return -1;
    }
    followOutputVolume();
    following = true;
    return 0;
}

int PulseAudioOutput::connectStream(const std::string& deviceId)
{
    Lock lock(*connection);
    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, format.sampleRate, static_cast<uint8_t>(format.channels)};
    pa_channel_map channelMap;
    pa_channel_map_init_auto(&channelMap, format.channels, PA_CHANNEL_MAP_DEFAULT);
    stream = pa_stream_new(connection->context(), "Playback", &sampleFormat, &channelMap);
    if (!stream) {
        LOG("Audio output: cannot create a playback stream: %s", connection->lastError());
        return -1;
    }
    pa_stream_set_state_callback(stream, &PulseAudioOutput::OnStreamState, this);
    pa_stream_set_write_callback(stream, &PulseAudioOutput::OnWritable, this);

    // The value -1 leaves a field to the server; only the target length is chosen here. 100 ms of
    // stereo at 48000 Hz are 4800 frames of 4 bytes, so 19200 bytes.
    pa_buffer_attr bufferAttributes;
    bufferAttributes.maxlength = static_cast<uint32_t>(-1);
    bufferAttributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kServerLatency, &sampleFormat));
    bufferAttributes.prebuf = static_cast<uint32_t>(-1);
    bufferAttributes.minreq = static_cast<uint32_t>(-1);
    bufferAttributes.fragsize = static_cast<uint32_t>(-1);
    // Passed along with the connect call, so that the first sound already has the right volume.
    const pa_cvolume volume = ToPulseVolume(GetOutputVolume(), format.channels);
    const char* sink = deviceId.empty() ? nullptr : deviceId.c_str();
    bool ready = false;
    if (pa_stream_connect_playback(stream, sink, &bufferAttributes, PA_STREAM_ADJUST_LATENCY, &volume, nullptr) == 0) {
        // OnStreamState() signals each change of state. The wait ends on success or failure; after
        // a time-out the state is still not ready, and the stream is released below.
        connection->waitUntil(
            [this] {
                const pa_stream_state_t state = pa_stream_get_state(stream);
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            },
            kAnswerTimeout);
        ready = pa_stream_get_state(stream) == PA_STREAM_READY;
    }
    if (!ready) {
        LOG("Audio output: cannot open the audio device [%s]: %s", DeviceName(deviceId), connection->lastError());
        releaseStream();
        return -1;
    }
    // Set before the lock is released, so that OnStreamState() takes any later failure for a lost
    // device.
    streamReady = true;
    return 0;
}

void PulseAudioOutput::releaseStream()
{
    if (!stream)
        return;
    // With the lock held. The callbacks go first, or the disconnect below would reach
    // OnStreamState() and look like a lost device.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
    streamReady = false;
}

int PulseAudioOutput::write(const void* data, size_t size)
{
    if (!connection)
        return -1;
    Lock lock(*connection);
    if (!stream || failed)
        return -1;
    // Only the pointer is queued: the caller's bytes must stay valid until onDone names them,
    // which can happen inside this very call when the server has room.
    queue.push_back({static_cast<const uint8_t*>(data), size, 0});
    queuedBytes += size;
    feed();
    return 0;
}

int PulseAudioOutput::reset()
{
    if (!connection)
        return -1;
    Lock lock(*connection);
    // Not waited for: the server's answer is not needed, and a server that
    // stopped answering must not hold up a stop.
    if (stream && !failed) {
        if (pa_operation* operation = pa_stream_flush(stream, nullptr, nullptr))
            pa_operation_unref(operation);
    }
    std::vector<const void*> finished;
    returnAll(finished);
    // A part of a frame left from the old sound would shift every sample of the next one.
    carryLength = 0;
    sentSinceReset = false;
    notify(finished);
    return 0;
}

int PulseAudioOutput::close()
{
    if (!connection)
        return 0;
    // Ended first, since applyVolume() uses the connection and the stream that go away below.
    if (following) {
        stopFollowingOutputVolume();
        following = false;
    }
    {
        Lock lock(*connection);
        // Without sound sent since the last reset there is nothing to play out, and a lost stream
        // cannot drain. Buffers still queued afterwards are let go without a call of onDone.
        if (stream && sentSinceReset && !failed)
            drain();
        releaseStream();
        queue.clear();
        queuedBytes = 0;
        carryLength = 0;
    }
    // Done outside the block above, because the connection's destructor takes the lock itself and
    // then stops the thread. onDone is cleared only when no callback can run any more.
    connection.reset();
    onDone = nullptr;
    return 0;
}

void PulseAudioOutput::drain()
{
    Completion completion{connection.get(), false};
    pa_operation* operation = pa_stream_drain(stream, &OnStreamOperationDone, &completion);
    if (!operation)
        return;
    // The wait gives up the lock while it sleeps, so the callbacks go on. It ends when the sound
    // has played out, the device is lost or the time is over.
    connection->waitUntil([&] { return completion.done || failed; }, kDrainTimeout);
    // The operation still points at the completion on this stack, so it must not outlive this
    // method.
    if (!completion.done)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
}

void PulseAudioOutput::applyVolume(uint32_t volume)
{
    if (!connection)
        return;
    Lock lock(*connection);
    if (!stream || failed)
        return;
    const pa_cvolume channelVolumes = ToPulseVolume(volume, format.channels);
    // Changes the volume of this stream alone, not of the sink, and does not wait for the answer.
    if (pa_operation* operation = pa_context_set_sink_input_volume(
            connection->context(), pa_stream_get_index(stream), &channelVolumes, nullptr, nullptr))
        pa_operation_unref(operation);
}

void PulseAudioOutput::feed()
{
    if (!stream || failed || pa_stream_get_state(stream) != PA_STREAM_READY)
        return;
    const size_t frameBytes = format.frameBytes();
    size_t writable = pa_stream_writable_size(stream);
    // An error counts as no room: the loop ends at once, but a short tail is still carried below.
    if (writable == static_cast<size_t>(-1))
        writable = 0;
    std::vector<const void*> finished;
    while (true) {
        // Only whole frames are sent. With 4-byte frames, 2 carried and 401 queued bytes and
        // enough room, 403 becomes 400; the 3 bytes left over go to the carry.
        size_t length = std::min(writable, carryLength + queuedBytes);
        length -= length % frameBytes;
        if (length == 0)
            break;
        void* target = nullptr;
        size_t granted = length;
        if (pa_stream_begin_write(stream, &target, &granted) < 0 || !target)
            break;
        // The server may grant more or less than was asked. Less only means another round of the
        // loop.
        granted = std::min(granted, length);
        granted -= granted % frameBytes;
        if (granted == 0) {
            pa_stream_cancel_write(stream);
            break;
        }
        takeBytes(static_cast<uint8_t*>(target), granted, finished);
        if (pa_stream_write(stream, target, granted, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            break;
        sentSinceReset = true;
        writable -= granted;
    }
    carryShortTail(finished);
    // Reported last, when queue and carry are settled, so that a callback which queues more finds
    // them consistent.
    notify(finished);
}

void PulseAudioOutput::takeBytes(uint8_t* target, size_t length, std::vector<const void*>& finished)
{
    // The carry holds the oldest bytes and goes first. It always fits, as length is at least one
    // frame and the carry is shorter than one.
    std::memcpy(target, carry.data(), carryLength);
    size_t offset = carryLength;
    carryLength = 0;
    while (offset < length && !queue.empty()) {
        Pending& head = queue.front();
        const size_t count = std::min(head.size - head.taken, length - offset);
        std::memcpy(target + offset, head.data + head.taken, count);
        head.taken += count;
        offset += count;
        queuedBytes -= count;
        if (head.taken == head.size) {
            finished.push_back(head.data);
            queue.pop_front();
        }
    }
}

void PulseAudioOutput::carryShortTail(std::vector<const void*>& finished)
{
    // With a whole frame or more left, the server merely lacks room and the buffers keep waiting.
    // Below that, at most 63 bytes are copied, since a frame of 32 channels has 64.
    if (queue.empty() || carryLength + queuedBytes >= format.frameBytes())
        return;
    for (const Pending& pending : queue) {
        std::memcpy(carry.data() + carryLength, pending.data + pending.taken, pending.size - pending.taken);
        carryLength += pending.size - pending.taken;
        finished.push_back(pending.data);
    }
    queue.clear();
    queuedBytes = 0;
}

void PulseAudioOutput::returnAll(std::vector<const void*>& finished)
{
    for (const Pending& pending : queue)
        finished.push_back(pending.data);
    queue.clear();
    queuedBytes = 0;
}

void PulseAudioOutput::notify(const std::vector<const void*>& finished) const
{
    if (!onDone)
        return;
    for (const void* buffer : finished)
        onDone(buffer);
}

void PulseAudioOutput::OnStreamState(pa_stream* stream, void* data)
{
    auto* self = static_cast<PulseAudioOutput*>(data);
    // Wakes connectStream() or drain(). They look at the state only after this callback has
    // returned, because it runs with the lock held.
    self->connection->signal();
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (PA_STREAM_IS_GOOD(state) || self->failed)
        return;
    // Only a stream that was playing can be lost; a failed connect is
    // reported by open.
    if (!self->streamReady)
        return;
    // Set before the buffers are reported, so that a write() made from onDone is refused instead
    // of queued on a dead stream.
    self->failed = true;
    LOG("Audio output: the audio device was lost: %s", self->connection->lastError());
    std::vector<const void*> finished;
    self->returnAll(finished);
    self->notify(finished);
}

void PulseAudioOutput::OnWritable(pa_stream*, size_t, void* data)
{
    static_cast<PulseAudioOutput*>(data)->feed();
}
