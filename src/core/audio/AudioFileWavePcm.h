#pragma once

#include "core/audio/AudioFile.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// The fields of a WAVE file's "fmt " chunk, in file order.
struct WaveFormat {
    uint16_t formatTag = 0;      // 1: PCM
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;       // read, not used
    uint16_t blockAlign = 0;     // read, not used
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;      // only present when the fmt chunk has 18 bytes or more
};

// What the header walk finds besides the format.
struct WaveDataChunk {
    uint32_t size = 0;           // the data chunk's size field, as written
};

// Walks the RIFF chunks of a WAVE file from its first byte up to the data
// chunk. On success (0) the file stands at the first sample; a negative code
// tells the step that failed. Every field is read little-endian from the
// bytes, so the host's byte order does not matter.
int ReadWaveHeader(std::FILE* file, WaveFormat& format, WaveDataChunk& data);

// Reader for RIFF WAVE files holding 16-bit PCM, mono or stereo; samples
// are streamed straight from the file.
class AudioFileWavePcm : public AudioFile {
public:
    AudioFileWavePcm() = default;
    ~AudioFileWavePcm() override;

    int open(const std::string& path) override;
    int close() override;
    int channelCount() const override { return format.channels; }
    int sourceChannelCount() const override { return format.channels; }
    unsigned sampleRate() const override { return format.sampleRate; }
    int read(int16_t* buffer, unsigned& count) override;
    int seek(uint64_t frame) override;

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

    int checkFormat();
    uint64_t frameAt(uint64_t offset) const;
    size_t readSamples(int16_t* destination, size_t wanted);

    WaveFormat format;
    uint64_t dataStart = 0;      // offset of the first sample byte
    uint64_t dataEnd = 0;        // offset just past the last sample byte
    FileHandle file;
};
