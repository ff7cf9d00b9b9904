#pragma once

#include "core/audio/AudioFile.h"
#include "core/audio/TimeStretcher.h"
#include "core/log/Mutex.h"
#include "core/platform/AudioOutput.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Plays one recording at a time on a chosen output device. The calling
// (user-interface) thread starts, pauses, positions and stops playback and
// polls the state; WaveOutThread reads the recording and feeds the device
// through a ring of three blocks, which the device hands back one by one.
class AudioFilePlayer {
public:
    // Called over and over while stop waits for the output thread, so that
    // a window can keep handling its events meanwhile. It may call play or
    // stop again: the latest call wins, and at most one output thread runs.
    using WaitHook = std::function<void()>;

    AudioFilePlayer();
    ~AudioFilePlayer();
    AudioFilePlayer(const AudioFilePlayer&) = delete;
    AudioFilePlayer& operator=(const AudioFilePlayer&) = delete;

    // 0 when started; -1 when the file could not be opened, the thread could
    // not be started or a later play or stop took over while this one waited.
    int play(const std::string& fileName, const std::string& deviceName);
    // The same, starting that far into the recording (its end at most).
    int play(const std::string& fileName, const std::string& deviceName, uint64_t startMilliseconds);
    int stop();
    void setPause(bool pause);
    // -1 without a recording; otherwise the thread moves there on its next round.
    int seek(int64_t frame);

    uint64_t totalFrames() const;
    uint64_t position() const;
    // Where playback is headed: a seek not yet taken by the thread, else
    // the position. Jumps made one after the other add up from here.
    uint64_t targetPosition() const;
    // The recording of the last play, also when it could not be opened.
    const std::string& fileName() const { return currentFile; }
    // Why the last play could not start, or ended before the recording's
    // end, in words for the user ("not an Ogg Opus file", "no sound server
    // is running"); empty while all is well.
    std::string failureText() const;
    unsigned sampleRate() const;
    bool isPlaying() const { return running.load(); }
    // The speed of playback, pitch kept: one of kPlaybackSpeeds. It holds for
    // every later play too, and a change while playing takes effect at once.
    void setSpeed(double speed);
    double speed() const { return speedValue.load(); }
    bool isPaused() const { return pause.load(); }

    void setWaitHook(WaitHook hook) { waitHook = std::move(hook); }

private:
    static constexpr int kBlockCount = 3;

    struct Block {
        uint8_t* data = nullptr;
        size_t length = 0;
        size_t fill = 0;  // bytes copied in so far
    };
    struct Blocks {
        std::vector<uint8_t> storage;
        std::array<Block, kBlockCount> ring;
    };
    enum class QueueResult { queued, stopRequested, deviceFailed };

    // False when a later play or stop took over during the wait.
    bool stopPlayback();
    void WaveOutThread();
    static std::unique_ptr<Blocks> allocateBlocks(size_t blockSize, int count);
    void playToDevice(AudioOutput& device);
    QueueResult queueStretched(AudioOutput& device, TimeStretcher& stretcher, const int16_t* samples, unsigned count,
                               bool lastRead);
    QueueResult queueAudio(AudioOutput& device, const uint8_t* data, size_t size);
    QueueResult writeBlock(AudioOutput& device, Block& block);
    QueueResult waitForFreeBlock();
    void waitForReturnedBlocks(AudioOutput& device);
    void waveOutCallback();
    // True when the reader moved.
    bool takeSeekRequest();
    void setFailure(std::string text);

    std::thread thread;
    Mutex lock;                          // guards changes of freeBlocks
    std::unique_ptr<Blocks> blocks;      // the output thread's own
    std::atomic<int> freeBlocks{0};
    int currentBlock = 0;
    std::string deviceId;                // empty: the default device
    PcmFormat format;
    size_t blockSize = 8000;
    std::unique_ptr<AudioFile> reader;
    std::atomic<bool> stopRequest{false};
    std::atomic<bool> pause{false};
    std::atomic<bool> running{false};
    std::atomic<int64_t> seekRequest{-1};
    std::atomic<double> speedValue{1.0};
    std::vector<int16_t> stretched;      // the output thread's own
    WaitHook waitHook;
    std::string currentFile;
    mutable std::mutex failureLock;      // guards failure
    std::string failure;
    uint64_t latestCall = 0;             // counts play and stop calls, to order nested ones
};
