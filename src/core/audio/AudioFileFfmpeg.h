#pragma once

#include "core/audio/AudioFile.h"
#include "core/audio/CompressedAudioHeader.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

class ChildProcess;
class FileDescriptor;

// Reader for what libsndfile cannot decode (AAC in M4A or 3GP, AMR-NB/WB):
// the ffmpeg program decodes the file in a child process of its own, which
// writes 16-bit PCM on a pipe; a seek starts it again at that time. The
// headers are read here (length, rate, channels), so opening the file
// starts nothing; the first read does. A child that crashes, fails or
// sends nothing for the answer timeout is a failed read.
class AudioFileFfmpeg : public AudioFile {
public:
    enum class Container { IsoMedia, Amr };
    static constexpr std::chrono::milliseconds kDefaultAnswerTimeout { 15000 };

    explicit AudioFileFfmpeg(Container container,
                             std::chrono::milliseconds answerTimeout = kDefaultAnswerTimeout);
    ~AudioFileFfmpeg() override;

    int open(const std::string& path) override;
    int close() override;
    int channelCount() const override { return header.channels; }
    int sourceChannelCount() const override { return header.channels; }
    unsigned sampleRate() const override { return header.sampleRate; }
    int read(int16_t* buffer, unsigned& count) override;
    int seek(uint64_t frame) override;
    void interrupt() override;

    // The file's headers alone, without the program: 0, or -1 (the reason
    // in errorText).
    int openHeaders(const std::string& path);

    // What the user is told when the program is missing.
    static std::string MissingProgramText(const std::string& path);

private:
    struct Decoder;

    int startDecoder();
    void stopDecoder();
    // Waits for bytes from the decoder: >0 bytes read, 0 the decoder ended
    // well, <0 a failure (the reason set).
    int receive(unsigned char* bytes, size_t length);
    int finishDecoder();
    void fail(const std::string& text);

    const Container container;
    const std::chrono::milliseconds answerTimeout;
    CompressedAudioInfo header;
    std::string programPath;
    std::unique_ptr<FileDescriptor> file;
    std::unique_ptr<Decoder> decoder;
    uint64_t startFrame = 0;
    uint64_t samplesDelivered = 0;   // since startFrame
    bool failed = false;
    std::atomic<bool> interrupted { false };
    std::unique_ptr<FileDescriptor> wakeUp;   // an eventfd that interrupt() signals
};
