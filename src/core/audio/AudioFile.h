#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The highest sample rate any recorder writes; a header that claims more
// is damaged.
inline constexpr unsigned kHighestSampleRate = 768000;

// One reader interface for every audio format. read counts 16-bit samples;
// lengths, positions and seek targets count frames at sampleRate().
class AudioFile {
public:
    virtual ~AudioFile();

    virtual int open(const std::string& path) = 0;
    virtual int close() = 0;
    virtual int channelCount() const = 0;
    virtual int sourceChannelCount() const = 0;
    virtual unsigned sampleRate() const = 0;
    // count: samples wanted in, delivered out; the rest of the asked range is zero-filled.
    virtual int read(int16_t* buffer, unsigned& count) = 0;
    virtual int seek(uint64_t frame) = 0;
    // Makes a read that waits for a decoder of another process give up at
    // once, and every later one fail, until the next open. Safe to call
    // from another thread while the reading thread reads. Readers that
    // never wait on anything leave it empty.
    virtual void interrupt() {}

    // Safe to read from another thread while the reading thread updates them.
    uint64_t totalFrames() const { return totalFramesValue.load(std::memory_order_relaxed); }
    uint64_t position() const { return positionValue.load(std::memory_order_relaxed); }
    const std::string& fileName() const { return fileNameValue; }
    bool eof() const { return eofValue; }
    // Why the last open (or, for a decoder of another process, the last
    // read) failed, in words for the user ("not an Ogg Opus file"); empty
    // after a successful open.
    const std::string& errorText() const { return errorTextValue; }

protected:
    AudioFile() = default;
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // The common first steps of open: the name is kept, eof cleared.
    void beginOpen(const std::string& path);
    // Opens a recording as recordings are opened: a regular file only,
    // without blocking. The descriptor, or -1 with the reason kept and logged.
    int openRegularFile(const std::string& path);

    void setTotalFrames(uint64_t frames) { totalFramesValue.store(frames, std::memory_order_relaxed); }
    void setPosition(uint64_t frame) { positionValue.store(frame, std::memory_order_relaxed); }
    void setEof(bool value) { eofValue = value; }
    void setErrorText(std::string text) { errorTextValue = std::move(text); }

    // A pipe, a device or a folder under a recording's name is not opened.
    static constexpr const char* kNotRegularFileText = "not a regular file (a pipe, a device or a folder)";

private:
    bool eofValue = false;
    std::atomic<uint64_t> totalFramesValue{0};
    std::atomic<uint64_t> positionValue{0};
    std::string fileNameValue;
    std::string errorTextValue;
};
