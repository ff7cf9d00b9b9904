#include "core/audio/AudioFilePlayer.h"

#include "core/audio/AudioDevicesList.h"
#include "core/audio/AudioFileFactory.h"
#include "core/audio/PlaybackSpeed.h"
#include "core/audio/PlaybackTime.h"
#include "core/log/Log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

namespace {

using namespace std::chrono_literals;

constexpr unsigned kSamplesPerRound = 4000;
constexpr auto kPollInterval = 10ms;
// A device that hands back no block for this long has stopped answering;
// a block holds at most 1/8 s of sound.
constexpr auto kDeviceTimeout = 2000ms;
constexpr unsigned kSampleRateWithoutReader = 16000;

void LogSilentDevice()
{
    LOG("Player: the sound device has not taken any sound for %d ms", static_cast<int>(kDeviceTimeout.count()));
}

} // namespace

AudioFilePlayer::AudioFilePlayer() = default;

AudioFilePlayer::~AudioFilePlayer()
{
    stopRequest = true;
    if (reader)
        reader->interrupt();
    if (thread.joinable())
        thread.join();
}

int AudioFilePlayer::play(const std::string& fileName, const std::string& deviceName)
{
    return play(fileName, deviceName, 0);
}

int AudioFilePlayer::play(const std::string& fileName, const std::string& deviceName, uint64_t startMilliseconds)
{
    LOG("Playing %s on %s", fileName.c_str(),
        deviceName.empty() ? "the default output device" : ("\"" + deviceName + "\"").c_str());
    if (!stopPlayback())
        return -1;
    currentFile = fileName;
    setFailure({});
    stopRequest = false;
    pause = false;
    // A seek made after the last recording ended was meant for that one.
    seekRequest = -1;
    deviceId.clear();
    if (!deviceName.empty() && !AudioDevicesList::instance().findDevice(deviceName, deviceId))
        LOG("Audio output device [%s] not found, using default / WAVE_MAPPER!", deviceName.c_str());

    std::string reason;
    reader = CreateAudioFile(fileName, reason);
    if (!reader) {
        setFailure(reason);
        return -1;
    }
    blockSize = reader->sampleRate() / 4;
    // Taken by the thread before it reads anything, so the first sound
    // heard is the one at the start.
    if (startMilliseconds > 0)
        seekRequest = static_cast<int64_t>(
            std::min(MillisecondsToFrames(startMilliseconds, reader->sampleRate()), reader->totalFrames()));
    running = true;
    try {
        thread = std::thread(&AudioFilePlayer::WaveOutThread, this);
    } catch (const std::system_error& error) {
        running = false;
        reader.reset();
        LOG("Player: the playback thread cannot be started: %s", error.what());
        setFailure("playback cannot be started");
        return -1;
    }
    return 0;
}

int AudioFilePlayer::stop()
{
    stopPlayback();
    return 0;
}

bool AudioFilePlayer::stopPlayback()
{
    LOG("AudioFilePlayer: stop");
    const uint64_t thisCall = ++latestCall;
    stopRequest = true;
    // A read waiting for a decoder program gives up, so the thread sees the
    // request; the decoder is ended with the reader.
    if (reader)
        reader->interrupt();
    while (running) {
        if (waitHook) {
            waitHook();
            // A play or stop made from the hook has finished the job, and
            // may have started new playback that this call must leave alone.
            if (thisCall != latestCall)
                return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    if (thread.joinable())
        thread.join();
    reader.reset();
    return true;
}

void AudioFilePlayer::setPause(bool value)
{
    LOG("AudioFilePlayer pause = %d", value ? 1 : 0);
    pause = value;
}

void AudioFilePlayer::setSpeed(double speed)
{
    speedValue = NearestPlaybackSpeed(speed);
}

int AudioFilePlayer::seek(int64_t frame)
{
    if (!reader)
        return -1;
    seekRequest = frame;
    return 0;
}

uint64_t AudioFilePlayer::targetPosition() const
{
    // The thread moves the reader first and only then clears the request,
    // so one of the two always tells where playback goes.
    const int64_t requested = seekRequest.load();
    if (requested >= 0 && reader)
        return static_cast<uint64_t>(requested);
    return position();
}

std::string AudioFilePlayer::failureText() const
{
    const std::lock_guard<std::mutex> guard(failureLock);
    return failure;
}

void AudioFilePlayer::setFailure(std::string text)
{
    const std::lock_guard<std::mutex> guard(failureLock);
    failure = std::move(text);
}

uint64_t AudioFilePlayer::totalFrames() const
{
    return reader ? reader->totalFrames() : 0;
}

uint64_t AudioFilePlayer::position() const
{
    return reader ? reader->position() : 0;
}

unsigned AudioFilePlayer::sampleRate() const
{
    return reader ? reader->sampleRate() : kSampleRateWithoutReader;
}

void AudioFilePlayer::WaveOutThread()
{
    freeBlocks = kBlockCount;
    currentBlock = 0;
    format.channels = static_cast<unsigned>(reader->channelCount());
    format.sampleRate = reader->sampleRate();
    // The device is opened before the blocks are made: it refuses a format it
    // cannot play, so a damaged header's sample rate never sizes an allocation
    // of gigabytes.
    std::unique_ptr<AudioOutput> device = CreateAudioOutput();
    if (const int opened = device->open(deviceId, format, [this](const void*) { waveOutCallback(); }); opened == 0) {
        blocks = allocateBlocks(blockSize, kBlockCount);
        if (blocks)
            playToDevice(*device);
        else
            setFailure("not enough memory to play");
    } else {
        setFailure(DescribeAudioOutputFailure(opened));
    }
    reader->close();
    blocks.reset();
    LOG("Player: playback ended");
    running = false;
}

std::unique_ptr<AudioFilePlayer::Blocks> AudioFilePlayer::allocateBlocks(size_t size, int count)
{
    std::unique_ptr<Blocks> result;
    try {
        if (size == 0)
            throw std::bad_alloc();
        result = std::make_unique<Blocks>();
        result->storage.assign(size * static_cast<size_t>(count), 0);
    } catch (const std::bad_alloc&) {
        std::fputs("allocateBlocks: Memory allocation error\n", stderr);
        return nullptr;
    }
    for (int index = 0; index < count; ++index)
        result->ring[static_cast<size_t>(index)] = {result->storage.data() + size * static_cast<size_t>(index), size, 0};
    return result;
}

void AudioFilePlayer::playToDevice(AudioOutput& device)
{
    int16_t samples[kSamplesPerRound];
    TimeStretcher stretcher(format.sampleRate, format.channels);
    bool endOfData = false;
    bool deviceFailed = false;
    while (!stopRequest) {
        if (takeSeekRequest())
            stretcher.clear();
        unsigned count = kSamplesPerRound;
        QueueResult queued;
        if (pause) {
            std::memset(samples, 0, sizeof samples);
            queued = queueAudio(device, reinterpret_cast<const uint8_t*>(samples), sizeof samples);
        } else if (const int readResult = reader->read(samples, count); readResult != 0 || count == 0) {
            if (readResult != 0 && !stopRequest)
                setFailure(reader->errorText().empty() ? "cannot be read" : reader->errorText());
            endOfData = true;
            queued = queueStretched(device, stretcher, samples, 0, true);
        } else if (speedValue.load() == kNormalPlaybackSpeed && !stretcher.holdsSound()) {
            // The whole buffer every time, also the zeros after a short last read.
            queued = queueAudio(device, reinterpret_cast<const uint8_t*>(samples), sizeof samples);
        } else {
            queued = queueStretched(device, stretcher, samples, count, false);
        }
        if (queued == QueueResult::deviceFailed) {
            deviceFailed = true;
            break;
        }
        if (endOfData)
            break;
    }
    if (endOfData && !deviceFailed) {
        // The recording's last samples may sit in a block that is not full.
        Block& last = blocks->ring[static_cast<size_t>(currentBlock)];
        if (last.fill > 0 && writeBlock(device, last) == QueueResult::deviceFailed)
            deviceFailed = true;
    }
    if (deviceFailed)
        setFailure(kAudioOutputLostText);
    if (!endOfData || deviceFailed)
        device.reset();
    waitForReturnedBlocks(device);
    device.close();
}

// Sound at another speed than normal goes through the stretcher, which
// gives out fewer (faster) or more (slower) frames than it takes; on the
// last read it gives out what it still holds.
AudioFilePlayer::QueueResult AudioFilePlayer::queueStretched(AudioOutput& device, TimeStretcher& stretcher,
                                                             const int16_t* samples, unsigned count, bool lastRead)
{
    stretched.clear();
    stretcher.setSpeed(speedValue.load());
    stretcher.process(samples, count / format.channels, stretched);
    if (lastRead)
        stretcher.finish(stretched);
    if (stretched.empty())
        return QueueResult::queued;
    return queueAudio(device, reinterpret_cast<const uint8_t*>(stretched.data()), stretched.size() * sizeof(int16_t));
}

AudioFilePlayer::QueueResult AudioFilePlayer::queueAudio(AudioOutput& device, const uint8_t* data, size_t size)
{
    while (size > 0) {
        Block& block = blocks->ring[static_cast<size_t>(currentBlock)];
        const size_t room = blockSize - block.fill;
        if (size < room) {
            std::memcpy(block.data + block.fill, data, size);
            block.fill += size;
            return QueueResult::queued;
        }
        std::memcpy(block.data + block.fill, data, room);
        block.fill = blockSize;
        if (const QueueResult result = writeBlock(device, block); result != QueueResult::queued)
            return result;
        currentBlock = (currentBlock + 1) % kBlockCount;
        blocks->ring[static_cast<size_t>(currentBlock)].fill = 0;
        size -= room;
        data += room;
    }
    return QueueResult::queued;
}

AudioFilePlayer::QueueResult AudioFilePlayer::writeBlock(AudioOutput& device, Block& block)
{
    block.length = block.fill;
    if (device.write(block.data, block.length) != 0)
        return QueueResult::deviceFailed;
    {
        ScopedLock<Mutex> guard(lock);
        freeBlocks.fetch_sub(1);
    }
    return waitForFreeBlock();
}

AudioFilePlayer::QueueResult AudioFilePlayer::waitForFreeBlock()
{
    const auto deadline = std::chrono::steady_clock::now() + kDeviceTimeout;
    while (freeBlocks == 0) {
        if (stopRequest)
            return QueueResult::stopRequested;
        if (std::chrono::steady_clock::now() >= deadline) {
            LogSilentDevice();
            return QueueResult::deviceFailed;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return QueueResult::queued;
}

// After the end of the data the queued blocks play out; a stop request (or
// a device that stops answering) drops them instead.
void AudioFilePlayer::waitForReturnedBlocks(AudioOutput& device)
{
    const auto deadline = std::chrono::steady_clock::now() + kDeviceTimeout;
    while (freeBlocks < kBlockCount) {
        const bool late = std::chrono::steady_clock::now() >= deadline;
        if (stopRequest || late) {
            if (!stopRequest)
                LogSilentDevice();
            device.reset();  // hands every block back
            return;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

void AudioFilePlayer::waveOutCallback()
{
    ScopedLock<Mutex> guard(lock);
    freeBlocks.fetch_add(1);
}

bool AudioFilePlayer::takeSeekRequest()
{
    int64_t frame = seekRequest.load();
    if (frame < 0)
        return false;
    reader->seek(static_cast<uint64_t>(frame));
    // A request stored meanwhile stays for the next round.
    seekRequest.compare_exchange_strong(frame, -1);
    return true;
}
