/*
 * Measures 16-bit mono samples without any state. Duration and start go by a loudness threshold,
 * frequency by changes of sign alone.
 */
#include "ToneMeasure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

constexpr int kSilenceLevel = 200;

bool Sounds(int16_t sample)
{
    return std::abs(static_cast<int>(sample)) > kSilenceLevel;
}

} // namespace

size_t SoundingFrames(const std::vector<int16_t>& samples, unsigned sampleRate)
{
    // At 8000 Hz a window is 80 frames. One loud sample counts the whole window, so the tone's
    // zero crossings leave no gaps, and an incomplete last window is not counted. The rate must be
    // at least 100, or the window would be 0.
    const size_t window = sampleRate / 100;
    size_t frames = 0;
    for (size_t start = 0; start + window <= samples.size(); start += window) {
        if (std::any_of(samples.begin() + static_cast<std::ptrdiff_t>(start),
                        samples.begin() + static_cast<std::ptrdiff_t>(start + window), Sounds))
            frames += window;
    }
    return frames;
}

double ToneFrequency(const std::vector<int16_t>& samples, unsigned sampleRate, size_t from, size_t to)
{
    to = std::min(to, samples.size());
    size_t crossings = 0;
    // The largest size_t, so that the first crossing replaces it in min().
    size_t first = std::string::npos;
    size_t last = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0)) {
            ++crossings;
            first = std::min(first, i);
            last = i;
        }
    }
    // One crossing spans no half period. For 1000 Hz at a rate of 8000, 11 crossings lie 40 frames
    // apart from first to last: 10 * 8000 / 80 = 1000.
    if (crossings < 2)
        return 0;
    // Half a period between two crossings.
    return static_cast<double>(crossings - 1) * sampleRate / (2.0 * static_cast<double>(last - first));
}

size_t FirstSoundingFrame(const std::vector<int16_t>& samples)
{
    const auto found = std::find_if(samples.begin(), samples.end(), Sounds);
    return found == samples.end() ? std::string::npos : static_cast<size_t>(found - samples.begin());
}
