/*
 * Decodes a recording into 16-bit samples through libsndfile, which reads from a descriptor this
 * class keeps open beside it. An open has to succeed before read or seek can deliver anything, and
 * channels and rate are stored only once they have passed the checks. framesAt follows the
 * decoder's own place, while the position shown to callers catches up at the next read, so a seek
 * alone does not change it. Where libsndfile cannot seek, the file is opened afresh and decoded up
 * to the wanted frame.
 */
#include "core/audio/AudioFileSndfile.h"

#include "core/log/Log.h"
#include "core/platform/FileSystem.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <vector>

namespace {

constexpr int kRawGsmRate = 8000;

} // namespace

void AudioFileSndfile::FileClose::operator()(sf_private_tag* opened) const
{
    sf_close(opened);
}

AudioFileSndfile::~AudioFileSndfile()
{
    close();
}

int AudioFileSndfile::open(const std::string& path)
{
    beginOpen(path);
    close();
    // Cleared before anything can fail, so an unsuccessful open leaves no channels or rate of the
    // previous file behind.
    channels = 0;
    rate = 0;

    // Opened by us as recordings are opened: a regular file only, without
    // blocking; libsndfile reads it through the descriptor, which stays ours.
    const int fd = openRegularFile(path);
    if (fd < 0)
        return -1;
    SF_INFO info {};
    // Headerless data cannot describe itself, so libsndfile must be told its format, rate and
    // channels; for other files info stays zeroed and sf_open_fd fills it in.
    if (rawGsm) {
        info.format = SF_FORMAT_RAW | SF_FORMAT_GSM610;
        info.samplerate = kRawGsmRate;
        info.channels = 1;
    }
    descriptor = std::make_unique<FileDescriptor>(fd);
    file.reset(sf_open_fd(fd, SFM_READ, &info, SF_FALSE));
    if (!file) {
        LOG("Failed to open %s with libsndfile: %s", path.c_str(), sf_strerror(nullptr));
        setErrorText(std::string("damaged or unknown audio data (") + sf_strerror(nullptr) + ")");
        descriptor.reset();
        return -1;
    }
    if (info.channels != 1 && info.channels != 2) {
        LOG("Expecting 1 or 2 channels in %s, found %d", path.c_str(), info.channels);
        setErrorText(std::to_string(info.channels) + " channels; only mono and stereo can be played");
        close();
        return -2;
    }
    if (info.samplerate <= 0) {
        setErrorText("damaged audio header (no sample rate)");
        close();
        return -3;
    }
    channels = info.channels;
    rate = static_cast<unsigned>(info.samplerate);
    // A negative length is raised to 0 first, since the unsigned conversion would turn it into a
    // huge one.
    setTotalFrames(static_cast<uint64_t>(std::max<sf_count_t>(info.frames, 0)));
    setPosition(0);
    framesAt = 0;
    LOG("File %s: format 0x%x, channels = %d, srate = %u, total frames %" PRIu64, path.c_str(),
        static_cast<unsigned>(info.format), channels, rate, totalFrames());
    return 0;
}

int AudioFileSndfile::close()
{
    if (!file)
        return -1;
    // The decoder goes first, because it still refers to the descriptor.
    file.reset();
    descriptor.reset();
    return 0;
}



int AudioFileSndfile::read(int16_t* buffer, unsigned& count)
{
    const unsigned asked = count;
    unsigned delivered = 0;
    if (!file)
        setEof(true);
    const unsigned frameSize = static_cast<unsigned>(std::max(channels, 1));
    // count is in samples, but only whole frames are decoded: 5 samples asked of a stereo file
    // give 2 frames, so 4 samples are delivered and the fifth is zeroed.
    while (delivered + frameSize <= asked && !eof()) {
        const sf_count_t frames = sf_readf_short(file.get(), buffer + delivered, (asked - delivered) / frameSize);
        if (frames > 0) {
            delivered += static_cast<unsigned>(frames) * frameSize;
            framesAt += static_cast<uint64_t>(frames);
        } else {
            LOG("End of audio file, %s", sf_strerror(file.get()));
            setEof(true);
        }
    }
    std::fill(buffer + delivered, buffer + asked, int16_t{0});
    count = delivered;
    setPosition(framesAt);
    return 0;
}

int AudioFileSndfile::seek(uint64_t frame)
{
    if (!file)
        return -1;
    LOG("Sndfile: seek to %" PRIu64, frame);
    setEof(false);
    // A frame beyond the end is accepted: the next read meets the end at once.
    const uint64_t target = std::min(frame, totalFrames());
    if (sf_seek(file.get(), static_cast<sf_count_t>(target), SEEK_SET) >= 0) {
        framesAt = target;
        return 0;
    }
    // GSM 6.10 cannot be positioned: it is read again from its start, which
    // takes little at its 13 kbit/s.
    LOG("Sndfile seek failed (%s), reading up to frame %" PRIu64, sf_strerror(file.get()), target);
    return skipFromStart(target);
}

int AudioFileSndfile::skipFromStart(uint64_t frame)
{
    // open overwrites the length and sets the position to 0, so both are kept here and put back
    // afterwards.
    const uint64_t length = totalFrames();
    const uint64_t shown = position();
    if (open(fileName()) != 0)
        return -1;
    setTotalFrames(length);
    setPosition(shown);
    std::vector<short> scratch(4096 * static_cast<size_t>(channels));
    uint64_t left = frame;
    while (left > 0) {
        const sf_count_t wanted = static_cast<sf_count_t>(std::min<uint64_t>(left, 4096));
        const sf_count_t got = sf_readf_short(file.get(), scratch.data(), wanted);
        if (got <= 0)
            break;
        left -= static_cast<uint64_t>(got);
    }
    // If decoding stops early, left is not 0: frame 10000 with 1000 left means the decoder stands
    // at 9000.
    framesAt = frame - left;
    return 0;
}
