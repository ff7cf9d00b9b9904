#include "core/audio/AudioFileOggOpus.h"

#include "core/log/Log.h"
#include "core/platform/FileSystem.h"

#include <opusfile.h>

#include <algorithm>
#include <cinttypes>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <unistd.h>

void AudioFileOggOpus::StreamFree::operator()(OggOpusFile* opened) const
{
    op_free(opened);
}

AudioFileOggOpus::StreamHandle AudioFileOggOpus::OpenStream(const std::string& path, int& error)
{
    error = 0;
    // Opened by us, as a regular file only and without blocking; opusfile
    // then reads it through its stdio callbacks.
    const int fd = OpenRegularFile(path);
    if (fd < 0) {
        error = fd == -2 ? kNotRegularFile : kNotOpened;
        return nullptr;
    }
    OpusFileCallbacks callbacks{};
    void* source = op_fdopen(&callbacks, fd, "rb");
    if (!source) {
        ::close(fd);
        error = OP_EREAD;
        return nullptr;
    }
    StreamHandle opened(op_open_callbacks(source, &callbacks, nullptr, 0, &error));
    if (!opened)
        callbacks.close(source);  // left to us when the open fails
    // Plain rounding instead of the library's noise-shaped dither: the same
    // frame then always decodes to the same samples, whatever was read or
    // sought before, and no shaped noise is added to telephone speech.
    if (opened)
        op_set_dither_enabled(opened.get(), 0);
    return opened;
}

AudioFileOggOpus::~AudioFileOggOpus()
{
    close();
}

int AudioFileOggOpus::open(const std::string& path)
{
    beginOpen(path);
    stream.reset();

    int error = 0;
    stream = OpenStream(path, error);
    if (!stream && error == kNotRegularFile) {
        setErrorText(kNotRegularFileText);
        LOG("Failed to open %s: not a regular file", path.c_str());
        return -1;
    }
    if (!stream && error == kNotOpened) {
        setErrorText(std::string("cannot be read (") + std::strerror(errno) + ")");
        LOG("Failed to open %s", path.c_str());
        return -1;
    }
    if (!stream) {
        LOG("Failed to open %s as Opus/OGG, ret code = %d", path.c_str(), error);
        setErrorText(error == OP_ENOTFORMAT ? "not an Ogg Opus file" : "damaged Ogg Opus file");
        return -1;
    }
    setTotalFrames(static_cast<uint64_t>(std::max<ogg_int64_t>(op_pcm_total(stream.get(), -1), 0)));
    setPosition(0);

    sourceChannels = op_channel_count(stream.get(), 0);
    LOG("Opus real channel count = %d", sourceChannels);
    if (sourceChannels != 1 && sourceChannels != 2) {
        LOG("Opus/OGG: unexpected number of channels in source file (%s)!", path.c_str());
        setErrorText(std::to_string(sourceChannels) + " channels; only mono and stereo can be played");
        stream.reset();
        return -2;
    }
    return 0;
}

int AudioFileOggOpus::close()
{
    if (!stream)
        return -1;
    stream.reset();
    return 0;
}

int AudioFileOggOpus::read(int16_t* buffer, unsigned& count)
{
    const unsigned asked = count;
    unsigned delivered = 0;
    // Without a stream (a reopen in seek failed) the data has simply ended.
    if (!stream)
        setEof(true);
    while (delivered < asked && !eof()) {
        const int room = static_cast<int>(std::min<unsigned>(asked - delivered, INT_MAX));
        const int frames = op_read_stereo(stream.get(), buffer + delivered, room);
        if (frames > 0) {
            delivered += 2 * static_cast<unsigned>(frames);
        } else {
            LOG("End of Opus/OGG file, ret = %d", frames);
            setEof(true);
        }
    }
    std::fill(buffer + delivered, buffer + asked, int16_t{0});
    count = delivered;
    if (stream) {
        if (const ogg_int64_t at = op_pcm_tell(stream.get()); at >= 0)
            setPosition(static_cast<uint64_t>(at));
    }
    return 0;
}

int AudioFileOggOpus::seek(uint64_t frame)
{
    if (!stream)
        return -1;
    LOG("Opus: seek to %" PRIu64, frame);
    // After the end the decoder is started afresh before it is positioned.
    if (eof()) {
        stream.reset();
        int error = 0;
        stream = OpenStream(fileName(), error);
        if (!stream) {
            LOG("Failed to reopen %s as Opus/OGG, ret code = %d", fileName().c_str(), error);
            return -1;
        }
    }
    setEof(false);
    const ogg_int64_t target = static_cast<ogg_int64_t>(std::min<uint64_t>(frame, INT64_MAX));
    const int status = op_pcm_seek(stream.get(), target);
    if (status != 0)
        LOG("Opus seek failed, status = %d", status);
    return status;
}
