/*
 * Carries a channel to the engine as speech alone and brings the result's times back.
 * FindSpeechRegions feeds the samples to the region finder, WriteSpeechOnlyWave reads the channel
 * again from its start and writes the regions it is given, and MapResultTimes rewrites the
 * finished result. The map must be built from the same regions and pause as the WAVE file, or the
 * times land in the wrong place. Both passes over the audio look at the stop flag between chunks
 * and report a stop as 1.
 */
#include "core/transcription/SpeechOnlyAudio.h"

#include "core/audio/AudioFile.h"
#include "core/json/JsonFile.h"
#include "core/log/Log.h"
#include "core/platform/AtomicFile.h"
#include "core/transcript/Transcription.h"
#include "core/transcription/AudioFileConverter.h"
#include "core/transcription/ServerAnswer.h"


#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

namespace {

// A chunk is about half a second of audio (8192 / 16000 s), which bounds what is read between two
// looks at the stop flag.
constexpr unsigned kChunkSamples = 8192;
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kBitsPerSample = 16;
constexpr uint64_t kSamplesPerMs = SpeechRegions::kSampleRate / 1000;

// One channel at this rate makes a frame one sample and a millisecond 16 of them, which the sample
// counts below rely on.
bool IsEngineInput(const AudioFile& channel)
{
    return channel.channelCount() == 1 && channel.sampleRate() == SpeechRegions::kSampleRate;
}

// Reads count samples from the channel's position and writes them to file,
// or passes over them without a file. What lies past the reader's end is
// silence.
bool CopySamples(AudioFile& channel, uint64_t count, std::FILE* file, const std::atomic<bool>& stopFlag)
{
    std::array<int16_t, kChunkSamples> buffer;
    while (count > 0 && !stopFlag.load()) {
        const unsigned wanted = static_cast<unsigned>(std::min<uint64_t>(count, kChunkSamples));
        unsigned got = wanted;
        if (channel.read(buffer.data(), got) != 0)
            return false;
        // A short read is filled up with zeros, so the file still gets the number of samples
        // counted for its header.
        std::fill(buffer.begin() + got, buffer.begin() + wanted, int16_t { 0 });
        if (file && std::fwrite(buffer.data(), sizeof(int16_t), wanted, file) != wanted)
            return false;
        count -= wanted;
    }
    // A stop also ends here with true; the caller has to look at the flag to tell it from a full
    // copy.
    return true;
}

bool WriteSilence(uint64_t count, std::FILE* file)
{
    const std::array<int16_t, kChunkSamples> zeros {};
    while (count > 0) {
        const size_t now = static_cast<size_t>(std::min<uint64_t>(count, kChunkSamples));
        if (std::fwrite(zeros.data(), sizeof(int16_t), now, file) != now)
            return false;
        count -= now;
    }
    return true;
}

void MapTimes(Json::Value& segment, const SpeechRegionMap& map)
{
    Json::Value& offsets = segment["offsets"];
    if (!offsets.isObject() || !offsets["from"].isUInt() || !offsets["to"].isUInt())
        return;
    const uint32_t from = map.startInRecording(offsets["from"].asUInt());
    // Inside a pause the start moves forward and the end moves back, so they can cross. With
    // regions 1000-2000 and 5000-5500 and a pause of 300, a segment at 1050-1200 maps to 5000 and
    // 2000; the maximum makes it an empty one at 5000.
    const uint32_t to = std::max(from, map.endInRecording(offsets["to"].asUInt()));
    offsets["from"] = Json::UInt { from };
    offsets["to"] = Json::UInt { to };
    if (segment.isMember("timestamps") && segment["timestamps"].isObject()) {
        segment["timestamps"]["from"] = FormatWhisperTimestamp(from);
        segment["timestamps"]["to"] = FormatWhisperTimestamp(to);
    }
}

} // namespace

int FindSpeechRegions(AudioFile& channel, const SpeechDetection& detection, const std::atomic<bool>& stopFlag,
                      std::vector<SpeechRegion>& regions)
{
    // Cleared first, so that a failure or a stop leaves no regions from an earlier call.
    regions.clear();
    if (!IsEngineInput(channel) || channel.seek(0) != 0)
        return -1;
    SpeechRegions finder(detection);
    std::array<int16_t, kChunkSamples> buffer;
    uint64_t remaining = channel.totalFrames();
    while (remaining > 0) {
        if (stopFlag.load())
            return 1;
        unsigned got = static_cast<unsigned>(std::min<uint64_t>(remaining, kChunkSamples));
        if (channel.read(buffer.data(), got) != 0)
            return -1;
        // A channel that ends before its stated length is no failure: the regions come from what
        // was read.
        if (got == 0)
            break;
        finder.add(buffer.data(), got);
        remaining -= std::min<uint64_t>(got, remaining);
    }
    regions = finder.regions();
    return 0;
}

int WriteSpeechOnlyWave(AudioFile& channel, const std::vector<SpeechRegion>& regions, uint32_t pauseMs,
                        const std::string& outputPath, const std::atomic<bool>& stopFlag)
{
    if (!IsEngineInput(channel))
        return -1;
    const AudioFileConverter::FileHandle file = AudioFileConverter::openOutput(outputPath);
    if (!file) {
        LOG("Transcription: failed to create %s", outputPath.c_str());
        return -1;
    }
    uint64_t samples = 0;
    // Regions 1000-2000 and 5000-5500 with a pause of 300 give (1000 + 300 + 500) * 16 = 28800
    // samples, 57600 bytes.
    for (size_t i = 0; i < regions.size(); ++i)
        samples += (regions[i].toMs - regions[i].fromMs) * kSamplesPerMs + (i > 0 ? pauseMs * kSamplesPerMs : 0);
    const uint32_t dataBytes = static_cast<uint32_t>(std::min<uint64_t>(samples * 2, UINT32_MAX - 64));
    if (AudioFileConverter::writeWaveHeader(file.get(), kFormatPcm, 1, SpeechRegions::kSampleRate, kBitsPerSample,
                                            dataBytes)
        != 0)
        return -1;
    // One pass from the start: the regions are in order, and the silence
    // between them is read past.
    if (channel.seek(0) != 0)
        return -1;
    uint64_t position = 0;
    for (size_t i = 0; i < regions.size(); ++i) {
        if (stopFlag.load())
            return 1;
        if (i > 0 && !WriteSilence(pauseMs * kSamplesPerMs, file.get()))
            return -1;
        const uint64_t from = regions[i].fromMs * kSamplesPerMs;
        const uint64_t to = regions[i].toMs * kSamplesPerMs;
        // The first call reads past the gap without writing, the second writes the region. From
        // position 32000 (2000 ms), the region 5000-5500 skips 48000 samples and writes 8000.
        if (!CopySamples(channel, from - std::min(from, position), nullptr, stopFlag)
            || !CopySamples(channel, to - std::max(from, position), file.get(), stopFlag)) {
            LOG("Transcription: failed to write the speech of %s to %s", channel.fileName().c_str(), outputPath.c_str());
            return -1;
        }
        position = to;
    }
    // A stop during the last region is seen here; without this the cut file would be reported as
    // written.
    if (stopFlag.load())
        return 1;
    // Flushing brings out a write error that buffering has held back, such as a full disk.
    return std::fflush(file.get()) == 0 ? 0 : -1;
}

int MapResultTimes(const std::string& resultPath, const SpeechRegionMap& map)
{
    Json::Value root;
    if (ReadJsonFile(resultPath, root) != 0 || !root.isObject() || !root["transcription"].isArray())
        return -1;
    // Run this once for each result: a second pass would take recording times for shortened ones
    // and move them again.
    for (Json::Value& segment : root["transcription"])
        if (segment.isObject())
            MapTimes(segment, map);
    return WriteFileAtomically(resultPath, FormatJsonFile(root)) == 0 ? 0 : -1;
}

int WriteEmptyResult(const std::string& resultPath)
{
    return WriteFileAtomically(resultPath, ServerAnswer().toWhisperJson()) == 0 ? 0 : -1;
}
