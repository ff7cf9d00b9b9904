/*
 * Makes test recordings and reference samples by running sox, opusenc and opusdec, and builds or
 * patches header bytes by hand. The decoding helpers write raw output beside their input, read it
 * back and turn it into samples with ToSamples. The makers use ASSERT, which leaves only the
 * helper itself, so the calling test runs on after a failure.
 */
#include "AudioFixtures.h"

#include "Command.h"
#include "Files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

void MakeSoxWave(const std::string& path, unsigned rate, unsigned channels, double seconds,
                 const std::string& soxType, unsigned bits, double gainDb)
{
    std::vector<std::string> argv = {"sox", "-V1", "-D", "-n", "-r", std::to_string(rate),
                                     "-c", std::to_string(channels), "-b", std::to_string(bits),
                                     "-t", soxType, path, "synth", Number(seconds)};
    // Each sweep ends 100 Hz below half the rate, the highest frequency the file can hold. At 8000
    // Hz the first channel runs from 200 to 3900 Hz and the second from 350 to 3900.
    for (unsigned channel = 0; channel < channels; ++channel) {
        argv.push_back("sine");
        argv.push_back(std::to_string(200 + 150 * channel) + "-" + std::to_string(rate / 2 - 100));
    }
    argv.insert(argv.end(), {"gain", Number(gainDb)});
    ASSERT_EQ(RunCommand(argv), 0) << "sox could not make " << path;
}

std::vector<int16_t> SoxSamples(const std::string& path)
{
    // The raw output keeps the file's own sample width, so the file has to be 16-bit for ToSamples
    // to read it rightly.
    const std::string raw = path + ".sox.raw";
    EXPECT_EQ(RunCommand({"sox", "-V1", path, "-t", "raw", "-"}, raw), 0) << "sox could not decode " << path;
    return ToSamples(ReadFile(raw));
}

void MakeOpus(const std::string& wavePath, const std::string& opusPath, int serial)
{
    ASSERT_EQ(RunCommand({"opusenc", "--quiet", "--serial", std::to_string(serial), wavePath, opusPath}), 0)
        << "opusenc could not encode " << wavePath;
}

std::vector<int16_t> OpusdecStereoSamples(const std::string& opusPath)
{
    const std::string raw = opusPath + ".opusdec.raw";
    EXPECT_EQ(RunCommand({"opusdec", "--quiet", "--rate", "48000", "--no-dither", "--force-stereo", opusPath, raw}), 0)
        << "opusdec could not decode " << opusPath;
    return ToSamples(ReadFile(raw));
}

std::string Le16(uint16_t value)
{
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string Le32(uint32_t value)
{
    return Le16(static_cast<uint16_t>(value & 0xFFFF)) + Le16(static_cast<uint16_t>(value >> 16));
}

void PutLe32(std::string& bytes, size_t offset, uint32_t value)
{
    // Four bytes must exist from offset on; nearer the end, replace would lengthen the string.
    bytes.replace(offset, 4, Le32(value));
}

uint32_t GetLe32(const std::string& bytes, size_t offset)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes.at(offset + static_cast<size_t>(i)));
    return value;
}

std::string Chunk(const std::string& id, const std::string& body)
{
    return id + Le32(static_cast<uint32_t>(body.size())) + body;
}

std::string PcmHeader(uint16_t channels, uint32_t rate, uint32_t dataSize)
{
    const uint16_t blockAlign = static_cast<uint16_t>(2 * channels);
    const std::string format = Le16(1) + Le16(channels) + Le32(rate) + Le32(rate * blockAlign) +
                               Le16(blockAlign) + Le16(16);
    // 36 is the form type (4), the fmt chunk (24) and the data chunk's header (8).
    return "RIFF" + Le32(36 + dataSize) + "WAVE" + Chunk("fmt ", format) + "data" + Le32(dataSize);
}

std::vector<int16_t> ToSamples(const std::string& bytes)
{
    // An odd last byte is dropped: 3 bytes give 1 sample. The casts to uint8_t below keep a low
    // byte such as 0xCD from spreading its sign into the high one.
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                          static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    return samples;
}
