/*
 * Feeds interleaved samples to a sonic stream and appends to the caller's vector whatever the
 * stream has ready. Output lags behind input while the speed is changed, so finish must be called
 * at the end of the sound to get the rest. Without a stream, process and finish do nothing.
 */
#include "core/audio/TimeStretcher.h"

#include <sonic.h>

#include <algorithm>
#include <climits>

namespace {

// Frames read from the stream at a time.
constexpr int kReadFrames = 4096;

bool IsNormalSpeed(double speed)
{
    return speed > 0.99999 && speed < 1.00001;
}

} // namespace

void TimeStretcher::StreamDeleter::operator()(sonicStreamStruct* stream) const
{
    sonicDestroyStream(stream);
}

TimeStretcher::TimeStretcher(unsigned sampleRate, unsigned channels) : sampleRate(sampleRate), channels(channels)
{
    makeStream();
}

TimeStretcher::~TimeStretcher() = default;

void TimeStretcher::makeStream()
{
    // Replacing the stream discards the sound inside the old one. A new stream starts at normal
    // speed, so the current speed has to be set again.
    stream.reset(sonicCreateStream(static_cast<int>(sampleRate), static_cast<int>(channels)));
    held = false;
    if (stream)
        sonicSetSpeed(stream.get(), static_cast<float>(currentSpeed));
}

void TimeStretcher::setSpeed(double speed)
{
    if (speed == currentSpeed)
        return;
    currentSpeed = speed;
    if (stream)
        sonicSetSpeed(stream.get(), static_cast<float>(speed));
}

void TimeStretcher::process(const int16_t* samples, size_t frames, std::vector<int16_t>& output)
{
    if (!stream || frames == 0)
        return;
    // The library takes a mutable buffer but does not change it.
    auto* input = const_cast<short*>(samples);
    while (frames > 0) {
        // The library counts in int; this limit keeps frames times channels within it.
        const int part = static_cast<int>(std::min<size_t>(frames, INT_MAX / channels));
        sonicWriteShortToStream(stream.get(), input, part);
        readAvailable(output);
        input += static_cast<size_t>(part) * channels;
        frames -= static_cast<size_t>(part);
    }
    // At the normal speed the stream passes everything given to it straight
    // through, also what an earlier speed left in it.
    held = !IsNormalSpeed(currentSpeed);
}

void TimeStretcher::finish(std::vector<int16_t>& output)
{
    if (!stream)
        return;
    // Flushing makes the library put out what it was still holding back for more input.
    sonicFlushStream(stream.get());
    readAvailable(output);
    held = false;
}

void TimeStretcher::clear()
{
    makeStream();
}

void TimeStretcher::readAvailable(std::vector<int16_t>& output)
{
    for (;;) {
        const int available = sonicSamplesAvailable(stream.get());
        if (available <= 0)
            return;
        const size_t start = output.size();
        const int frames = std::min(available, kReadFrames);
        // Grows the vector for the read, then cuts it to the frames that really came, so no silent
        // padding stays behind.
        output.resize(start + static_cast<size_t>(frames) * channels);
        const int read = sonicReadShortFromStream(stream.get(), output.data() + start, frames);
        output.resize(start + static_cast<size_t>(std::max(read, 0)) * channels);
        if (read <= 0)
            return;
    }
}
