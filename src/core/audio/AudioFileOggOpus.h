#pragma once

#include "core/audio/AudioFile.h"

#include <memory>
#include <string>

struct OggOpusFile;

// Reader for Ogg Opus files, decoded by opusfile. Whatever the stream holds,
// it delivers interleaved stereo, 16-bit, at 48000 Hz; mono is copied to
// both sides.
class AudioFileOggOpus : public AudioFile {
public:
    static constexpr unsigned kSampleRate = 48000;

    AudioFileOggOpus() = default;
    ~AudioFileOggOpus() override;

    int open(const std::string& path) override;
    int close() override;
    int channelCount() const override { return 2; }
    int sourceChannelCount() const override { return sourceChannels; }
    unsigned sampleRate() const override { return kSampleRate; }
    int read(int16_t* buffer, unsigned& count) override;
    int seek(uint64_t frame) override;

private:
    struct StreamFree {
        void operator()(OggOpusFile* stream) const;
    };
    using StreamHandle = std::unique_ptr<OggOpusFile, StreamFree>;

    // The errors of OpenStream for a path that is not a regular file and
    // one that cannot be opened (errno tells why), negative as opusfile's
    // own and apart from them.
    static constexpr int kNotRegularFile = -1001;
    static constexpr int kNotOpened = -1002;
    static StreamHandle OpenStream(const std::string& path, int& error);

    StreamHandle stream;
    int sourceChannels = 2;
};
