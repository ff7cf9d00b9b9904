#pragma once

#include "core/audio/AudioFile.h"
#include "core/platform/FileDescriptor.h"

#include <memory>
#include <string>

struct sf_private_tag;

// Reader for what libsndfile decodes: WAVE with µ-law, A-law, GSM 6.10,
// IMA/MS ADPCM, 8/24/32-bit or float data, RF64, FLAC, Ogg Vorbis, Ogg
// FLAC, MP3, and headerless GSM 6.10 (".gsm", 8000 Hz mono). Delivers the
// file's own channels (mono or stereo) at its own rate, 16-bit.
class AudioFileSndfile : public AudioFile {
public:
    // rawGsm: the file is headerless GSM 6.10, as Asterisk writes ".gsm".
    explicit AudioFileSndfile(bool rawGsm = false) : rawGsm(rawGsm) {}
    ~AudioFileSndfile() override;

    int open(const std::string& path) override;
    int close() override;
    int channelCount() const override { return channels; }
    int sourceChannelCount() const override { return channels; }
    unsigned sampleRate() const override { return rate; }
    int read(int16_t* buffer, unsigned& count) override;
    int seek(uint64_t frame) override;

private:
    struct FileClose {
        void operator()(sf_private_tag* file) const;
    };
    using FileHandle = std::unique_ptr<sf_private_tag, FileClose>;

    int skipFromStart(uint64_t frame);

    const bool rawGsm;
    std::unique_ptr<FileDescriptor> descriptor;  // outlives file, which reads through it
    FileHandle file;
    int channels = 0;
    unsigned rate = 0;
    uint64_t framesAt = 0;   // where the next read starts
};
