/*
 * Turns one channel of an open recording into a mono, 16-bit WAVE file at 16 kHz. The convert
 * method checks channels and sample rate before it opens the output, writes a header with a
 * predicted size, then works in chunks: read, keep one side of stereo, resample if the rates
 * differ, append. Afterwards it drains the resampler and rewrites the header sizes from the bytes
 * SampleWriter counted, so samples have to reach the file through that class. The stop flag is
 * polled between chunks and while resampling, and a stopped run still gets its header completed.
 */
#include "core/transcription/AudioFileConverter.h"

#include "core/audio/AudioFile.h"
#include "core/log/Log.h"
#include "core/transcript/AudioFileChannel.h"

#include <speex/speex_resampler.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kOutputRate = 16000;
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kBitsPerSample = 16;
constexpr int kResamplerQuality = 2;
// Counted in samples, not frames: a full buffer holds 4096 mono frames or 2048 stereo ones.
constexpr unsigned kInputSamples = 4096;
// Four times the input buffer, so a full mono chunk at 8000 Hz, about 8192 samples after
// resampling, fits in one round. ResampleAndWrite loops when a chunk does not fit.
constexpr unsigned kOutputSamples = 16384;
constexpr uint32_t kRiffSizeOffset = 4;
// Tied to the layout writeWaveHeader produces: 12 bytes of RIFF header, 24 of format chunk and the
// 4 letters "data" come before this field.
constexpr uint32_t kDataSizeOffset = 40;
constexpr uint32_t kRiffSizeOverData = 36;   // the header's bytes after the RIFF size field

struct ResamplerDestroyer {
    void operator()(SpeexResamplerState* resampler) const { speex_resampler_destroy(resampler); }
};
using ResamplerHandle = std::unique_ptr<SpeexResamplerState, ResamplerDestroyer>;

bool WriteBytes(std::FILE* file, const void* bytes, size_t length)
{
    return std::fwrite(bytes, 1, length, file) == length;
}

// Shifting puts the low byte first whatever the host's byte order: 16000 (0x3E80) is stored as 80
// 3E.
bool WriteU16(std::FILE* file, uint16_t value)
{
    const uint8_t bytes[2] = { static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8) };
    return WriteBytes(file, bytes, sizeof bytes);
}

bool WriteU32(std::FILE* file, uint32_t value)
{
    const uint8_t bytes[4] = { static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                               static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24) };
    return WriteBytes(file, bytes, sizeof bytes);
}

// Adds in 64 bits and caps afterwards, so a size near the 32-bit limit does not wrap to a small
// one. 64000 data bytes give 64036.
uint32_t RiffSize(uint64_t dataBytes)
{
    return static_cast<uint32_t>(std::min<uint64_t>(dataBytes + kRiffSizeOverData, UINT32_MAX));
}

// What the source's length gives at 16 kHz; a rate of 0 (a damaged header)
// gives 0 rather than a division by zero.
uint32_t ExpectedOutputBytes(uint64_t totalFrames, unsigned sampleRate)
{
    if (sampleRate == kOutputRate)
        return static_cast<uint32_t>(totalFrames * 2);
    if (sampleRate == 0)
        return 0;
    // Multiplying before dividing keeps the precision, and the result rounds down: 96000 frames at
    // 48000 Hz give 32000 frames, hence 64000 bytes.
    const int64_t frames = static_cast<int64_t>(totalFrames) * kOutputRate / static_cast<int64_t>(sampleRate);
    return static_cast<uint32_t>(frames * 2);
}

// Appends little-endian samples to the output file and counts the bytes.
class SampleWriter {
public:
    explicit SampleWriter(std::FILE* file) : file(file) {}

    // May change the caller's samples in place, so a buffer must be refilled before it is passed
    // again.
    bool write(int16_t* samples, size_t count)
    {
        // WAVE samples are little-endian. Rotating 16 bits by 8 swaps the two bytes, 0x1234
        // becoming 0x3412.
        if constexpr (std::endian::native == std::endian::big) {
            for (size_t i = 0; i < count; ++i)
                samples[i] = static_cast<int16_t>(std::rotl(static_cast<uint16_t>(samples[i]), 8));
        }
        if (std::fwrite(samples, sizeof(int16_t), count, file) != count)
            return false;
        // Counts sample data alone, without the 44 header bytes, and only after a complete write.
        bytes += count * sizeof(int16_t);
        return true;
    }

    uint64_t written() const { return bytes; }

    // Puts the sizes of what was actually written into the header, so that
    // a short or stopped conversion still leaves a consistent file.
    bool finishHeader() const
    {
        // Leaves the file position just after the header, so no samples may be appended after
        // this. The flush brings out errors of buffered writes here, because FileCloser ignores
        // what fclose returns.
        return std::fseek(file, kRiffSizeOffset, SEEK_SET) == 0 && WriteU32(file, RiffSize(bytes))
            && std::fseek(file, kDataSizeOffset, SEEK_SET) == 0
            && WriteU32(file, static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX)))
            && std::fflush(file) == 0;
    }

private:
    // Borrowed: the FileHandle in convert closes it and has to outlive this writer.
    std::FILE* file;
    uint64_t bytes = 0;
};

// Resamples frames of input and writes what comes out. The resampler is
// fed until it has taken all of the input, whatever the rate ratio.
bool ResampleAndWrite(SpeexResamplerState* resampler, const int16_t* input, unsigned frames,
                      std::array<int16_t, kOutputSamples>& output, SampleWriter& writer, const std::atomic<bool>& stop)
{
    while (frames > 0 && !stop.load()) {
        // Both counts go in as what is available and come back as what was used, so they are set
        // anew each round.
        spx_uint32_t taken = frames;
        spx_uint32_t produced = kOutputSamples;
        speex_resampler_process_int(resampler, 0, input, &taken, output.data(), &produced);
        if (produced > 0 && !writer.write(output.data(), produced))
            return false;
        // A round that neither takes nor produces anything would repeat forever.
        if (taken == 0 && produced == 0)
            break;
        input += taken;
        frames -= std::min<spx_uint32_t>(taken, frames);
    }
    return true;
}

// The resampler holds back the last samples in its filter; feeding it
// silence for its input latency lets them out.
bool FlushResampler(SpeexResamplerState* resampler, std::array<int16_t, kOutputSamples>& output, SampleWriter& writer,
                    const std::atomic<bool>& stop)
{
    // Measured in samples at the input rate, which is why the silence is fed as input. This
    // belongs after the last chunk, or the silence would land inside the recording.
    const int latency = speex_resampler_get_input_latency(resampler);
    if (latency <= 0)
        return true;
    const std::vector<int16_t> silence(static_cast<size_t>(latency), 0);
    return ResampleAndWrite(resampler, silence.data(), static_cast<unsigned>(latency), output, writer, stop);
}

// The chosen channel of interleaved stereo frames, packed to the front.
void KeepChannel(int16_t* samples, unsigned frames, uint8_t channel)
{
    // Packing in place works because the read index is never behind the write index: for the right
    // channel, frame 3 copies sample 7 into slot 3.
    const unsigned offset = channel == R ? 1 : 0;
    for (unsigned frame = 0; frame < frames; ++frame)
        samples[frame] = samples[2 * frame + offset];
}

bool RefuseChannels(int dataChannels, int sourceChannels, uint8_t channel)
{
    if (dataChannels != 1 && dataChannels != 2) {
        LOG("AudioFileConverter Unhandled source channels number = %d", dataChannels);
        return true;
    }
    // Fewer source channels than data channels is accepted, since a mono recording can be
    // delivered as two equal channels.
    if (sourceChannels > dataChannels) {
        LOG("AudioFileConverter Unexpected source channels number = %d", sourceChannels);
        return true;
    }
    if (channel == MONO && sourceChannels != 1) {
        LOG("AudioFileConverter Unexpected: mono output requestted for stereo file");
        return true;
    }
    // Together with the checks above, passing this means the data really is interleaved in pairs,
    // as KeepChannel expects.
    if ((channel == L || channel == R) && sourceChannels != 2) {
        LOG("AudioFileConverter Unexpected: L/R output requestted for mono file");
        return true;
    }
    return false;
}

} // namespace

AudioFileConverter::FileHandle AudioFileConverter::openOutput(const std::string& path)
{
    // O_TRUNC empties an existing file at once, so convert makes its refusals before calling this.
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // On success the stream owns the descriptor; on failure it is still ours to close.
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file)
        ::close(fd);
    return FileHandle(file);
}

int AudioFileConverter::writeWaveHeader(std::FILE* file, uint16_t formatTag, uint16_t channels, uint32_t sampleRate,
                                        uint16_t bitsPerSample, uint32_t dataBytes)
{
    if (!WriteBytes(file, "RIFF", 4) || !WriteU32(file, RiffSize(dataBytes)) || !WriteBytes(file, "WAVE", 4)
        || !WriteBytes(file, "fmt ", 4) || !WriteU32(file, 16))
        return -1;
    // For 16 kHz mono at 16 bits this gives 32000 bytes per second, and the block alignment below
    // is 2.
    const uint32_t bytesPerSecond = uint32_t { channels } * sampleRate * bitsPerSample / 8;
    const uint16_t blockAlign = static_cast<uint16_t>(channels * bitsPerSample / 8);
    const bool tag = WriteU16(file, formatTag);
    const bool channelCount = WriteU16(file, channels);
    const bool rate = WriteU32(file, sampleRate);
    const bool byteRate = WriteU32(file, bytesPerSecond);
    const bool align = WriteU16(file, blockAlign);
    const bool bits = WriteU16(file, bitsPerSample);
    if (!(tag && channelCount && rate && byteRate && align && bits))
        return -1;
    if (!WriteBytes(file, "data", 4) || !WriteU32(file, dataBytes))
        return -1;
    return 0;
}

int AudioFileConverter::convert(AudioFile& source, const std::string& outputPath, uint8_t channel,
                                const std::atomic<bool>& stopFlag)
{
    source.seek(0);
    const int dataChannels = source.channelCount();
    const int sourceChannels = source.sourceChannelCount();
    LOG("Converting %s, channel %s to %s", source.fileName().c_str(), GetChannelName(channel), outputPath.c_str());
    if (RefuseChannels(dataChannels, sourceChannels, channel))
        return -1;
    if (source.sampleRate() == 0 || source.sampleRate() > kHighestSampleRate) {
        LOG("AudioFileConverter Refused: a sample rate of %u Hz is a damaged header", source.sampleRate());
        return -1;
    }

    const FileHandle file = openOutput(outputPath);
    if (!file) {
        LOG("AudioFileConverter Failed to create output file [%s]", outputPath.c_str());
        return -1;
    }
    // A prediction from the source's stated length; finishHeader replaces it with the real size
    // once the copying ends.
    const uint32_t expectedBytes = ExpectedOutputBytes(source.totalFrames(), source.sampleRate());
    LOG("AudioFileConverter Expected output bytes = %u", expectedBytes);
    if (writeWaveHeader(file.get(), kFormatPcm, 1, kOutputRate, kBitsPerSample, expectedBytes) != 0) {
        LOG("AudioFileConverter Failed to write output wave header");
        return -1;
    }
    // Left empty when the source already runs at 16 kHz, which the loop takes as the sign to write
    // samples unchanged.
    ResamplerHandle resampler;
    if (source.sampleRate() != kOutputRate) {
        int error = 0;
        resampler.reset(speex_resampler_init(1, source.sampleRate(), kOutputRate, kResamplerQuality, &error));
        if (!resampler || error != 0) {
            LOG("AudioFileConverter Failed to create resampler");
            return -1;
        }
    }
    // A mono Ogg Opus recording comes as two equal channels.
    if (channel == MONO && sourceChannels == 1 && dataChannels == 2)
        channel = L;

    std::array<int16_t, kInputSamples> input;
    std::array<int16_t, kOutputSamples> output;
    SampleWriter writer(file.get());
    uint64_t remaining = source.totalFrames();
    uint32_t got = 0;
    int result = 0;
    bool stopped = false;
    while (remaining > 0) {
        if (stopFlag.load()) {
            stopped = true;
            break;
        }
        // Carries the buffer's capacity into read and the number of samples obtained out of it, so
        // it must be reset for each chunk.
        unsigned count = kInputSamples;
        if (const int readResult = source.read(input.data(), count); readResult != 0) {
            LOG("AudioFileConverter Error reading samples from source");
            result = readResult;
            break;
        }
        got += count;
        if (count == 0) {
            LOG("AudioFileConverter End of source file, got %u samples from source, %u frames missing", got,
                static_cast<uint32_t>(remaining));
            break;
        }
        unsigned frames = count;
        bool lastFrames = false;
        if (dataChannels == 2) {
            // A file cut in the middle of a frame: its incomplete last frame
            // is dropped, as the player drops it.
            if (count % 2 != 0) {
                LOG("AudioFileConverter Incomplete last frame of the source dropped");
                lastFrames = true;
            }
            frames = count / 2;
            KeepChannel(input.data(), frames, channel);
        }
        // Counts frames, while count is in samples. The minimum keeps the unsigned value from
        // wrapping when the source delivers more than its stated length.
        remaining -= std::min<uint64_t>(frames, remaining);
        const bool written = resampler
            ? ResampleAndWrite(resampler.get(), input.data(), frames, output, writer, stopFlag)
            : writer.write(input.data(), frames);
        if (!written) {
            LOG("AudioFileConverter Error writing output file");
            result = -1;
            break;
        }
        if (lastFrames)
            break;
    }
    // The flag may have been raised during the last chunk, after the poll at the top of the loop.
    // A stopped run skips the drain.
    stopped = stopped || stopFlag.load();
    if (result == 0 && !stopped && resampler && !FlushResampler(resampler.get(), output, writer, stopFlag)) {
        LOG("AudioFileConverter Error writing output file");
        result = -1;
    }
    // Runs after read and write errors too, so the header matches what was counted; an earlier
    // error code is kept over a failure here.
    if (!writer.finishHeader() && result == 0) {
        LOG("AudioFileConverter Error writing output file");
        result = -1;
    }
    return result;
}
