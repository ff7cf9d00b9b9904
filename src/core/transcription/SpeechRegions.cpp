/*
 * Measures a channel frame by frame and derives its speech regions from the levels. add() stores
 * one level per whole frame and carries an unfinished frame over to the next call. regions() works
 * everything out anew from the stored levels: noise floors, runs of loud frames, joined runs, then
 * padded regions. Since a floor also looks at later blocks, feeding more audio can change regions
 * found earlier, so ask once the channel is complete.
 */
#include "core/transcription/SpeechRegions.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The level given to a frame of digital silence, far below any noise.
constexpr float kSilenceDbfs = -100.0f;
// The lowest noise floor: digital silence, or its dither.
constexpr float kDigitalSilenceDbfs = -90.0f;
constexpr size_t kFramesPerBlock = 100;            // one second
constexpr double kFloorQuantile = 0.1;
constexpr size_t kFloorReachBlocks = 4;
constexpr size_t kSmoothingFrames = 1;             // each side

// Mean power against full scale in decibels: a steady sample value of 16384 is half of full scale,
// a quarter of its power, and gives about -6 dB. Zero energy is caught first because its logarithm
// is not finite.
float LevelOf(double energy, unsigned samples)
{
    if (samples == 0 || energy <= 0)
        return kSilenceDbfs;
    constexpr double kFullScale = 32768.0 * 32768.0;
    const double level = 10.0 * std::log10(energy / samples / kFullScale);
    return static_cast<float>(std::max<double>(level, kSilenceDbfs));
}

uint32_t FramesToMs(size_t frames)
{
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t { frames } * SpeechRegions::kFrameMs, UINT32_MAX));
}

// The level that a tenth of the block's frames stay under. Digital silence
// counts as the quietest line noise, so that speech between stretches of it
// is held against that and not against itself.
float BlockFloor(std::vector<float> levels)
{
    // In a full block this is index 10 of 100, so ten other levels are no higher. A last block of
    // fewer than ten frames uses index 0, its quietest. The block must hold at least one frame.
    const auto nth = levels.begin() + static_cast<std::ptrdiff_t>(kFloorQuantile * static_cast<double>(levels.size()));
    std::nth_element(levels.begin(), nth, levels.end());
    return std::max(*nth, kDigitalSilenceDbfs);
}

} // namespace

SpeechRegions::SpeechRegions(const SpeechDetection& detection) : detection(detection) {}

void SpeechRegions::add(const int16_t* samples, size_t count)
{
    // Counts samples of an unfinished frame too, so the length can reach a few milliseconds past
    // the last level.
    sampleCount += count;
    for (size_t i = 0; i < count; ++i) {
        const double sample = samples[i];
        partialEnergy += sample * sample;
        if (++partialSamples == kFrameSamples) {
            levels.push_back(LevelOf(partialEnergy, partialSamples));
            partialEnergy = 0;
            partialSamples = 0;
        }
    }
}

uint32_t SpeechRegions::lengthMs() const
{
    return static_cast<uint32_t>(std::min<uint64_t>(sampleCount * 1000 / kSampleRate, UINT32_MAX));
}

std::vector<double> SpeechRegions::noiseFloors() const
{
    // Rounded up: 250 frames make 3 blocks, the last of 50 frames, so that each frame has a floor
    // to look up.
    const size_t blockCount = (levels.size() + kFramesPerBlock - 1) / kFramesPerBlock;
    std::vector<float> blockFloors(blockCount);
    for (size_t block = 0; block < blockCount; ++block) {
        const auto begin = levels.begin() + static_cast<std::ptrdiff_t>(block * kFramesPerBlock);
        const auto end
            = levels.begin() + static_cast<std::ptrdiff_t>(std::min(levels.size(), (block + 1) * kFramesPerBlock));
        blockFloors[block] = BlockFloor(std::vector<float>(begin, end));
    }
    std::vector<double> floors(blockCount);
    for (size_t block = 0; block < blockCount; ++block) {
        // The start is held at 0 because the subtraction is unsigned. Block 10 looks at blocks 6
        // to 14.
        const size_t first = block > kFloorReachBlocks ? block - kFloorReachBlocks : 0;
        const size_t last = std::min(blockCount, block + kFloorReachBlocks + 1);
        floors[block] = *std::min_element(blockFloors.begin() + static_cast<std::ptrdiff_t>(first),
                                          blockFloors.begin() + static_cast<std::ptrdiff_t>(last));
    }
    return floors;
}

// Runs of speech frames, [first, end) in frames.
std::vector<std::pair<size_t, size_t>> SpeechRegions::speechRuns(const std::vector<double>& floors) const
{
    std::vector<std::pair<size_t, size_t>> runs;
    bool inRun = false;
    for (size_t frame = 0; frame < levels.size(); ++frame) {
        // The frame's level with its neighbours', as power, so that one
        // quiet frame inside a vowel does not end it.
        const size_t first = frame > kSmoothingFrames ? frame - kSmoothingFrames : 0;
        const size_t last = std::min(levels.size(), frame + kSmoothingFrames + 1);
        double power = 0;
        // Levels of -30, -60 and -30 dB average to about -31.8 dB as power; averaging the decibels
        // would give -40.
        for (size_t near = first; near < last; ++near)
            power += std::pow(10.0, levels[near] / 10.0);
        const double level = 10.0 * std::log10(power / static_cast<double>(last - first) + 1e-30);
        // Both limits must be met. By default a floor of -60 asks for -50, while a floor of -90
        // would accept -80 and the fixed minimum of -55 decides.
        const bool speech = level >= detection.minimumDbfs && level >= floors[frame / kFramesPerBlock] + detection.aboveNoiseDb;
        if (speech && !inRun)
            runs.emplace_back(frame, frame + 1);
        else if (speech)
            runs.back().second = frame + 1;
        inRun = speech;
    }
    return runs;
}

std::vector<SpeechRegion> SpeechRegions::regions() const
{
    const std::vector<std::pair<size_t, size_t>> runs = speechRuns(noiseFloors());
    struct Joined {
        uint32_t fromMs, toMs, speechMs;
    };
    std::vector<Joined> joined;
    for (const auto& [first, end] : runs) {
        const uint32_t fromMs = FramesToMs(first);
        const uint32_t toMs = FramesToMs(end);
        // Only the runs count as speech, not the gap between them. By default, runs 1000-1100 and
        // 1500-1550 join into 1000-1550 with 150 ms of speech and are kept, though each alone is
        // under the 120 ms minimum.
        if (!joined.empty() && fromMs - joined.back().toMs < detection.mergeGapMs) {
            joined.back().toMs = toMs;
            joined.back().speechMs += toMs - fromMs;
        } else {
            joined.push_back({ fromMs, toMs, toMs - fromMs });
        }
    }
    const uint32_t length = lengthMs();
    std::vector<SpeechRegion> found;
    for (const Joined& region : joined) {
        // Tested before padding, so that the padding cannot lift a click over the minimum.
        if (region.speechMs < detection.minimumSpeechMs)
            continue;
        const uint32_t fromMs = region.fromMs > detection.padMs ? region.fromMs - detection.padMs : 0;
        const uint32_t toMs = std::min<uint64_t>(uint64_t { region.toMs } + detection.padMs, length);
        // Padding can make neighbours touch or overlap when the merge gap is at most twice the
        // pad. They are joined here, so that no audio is sent twice and the regions stay apart.
        if (!found.empty() && fromMs <= found.back().toMs)
            found.back().toMs = std::max(found.back().toMs, toMs);
        else if (toMs > fromMs)
            found.push_back({ fromMs, toMs });
    }
    return found;
}

uint32_t SpeechMs(const std::vector<SpeechRegion>& regions)
{
    // Summed in 64 bits, so that a large total is capped and does not wrap.
    uint64_t total = 0;
    for (const SpeechRegion& region : regions)
        total += region.toMs - region.fromMs;
    return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}
