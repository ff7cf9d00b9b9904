/*
 * Compares a recording with the samples that were played. CheckPlayedExactly() finds the start
 * with FindSamples(), wants silence before it, walks through both sequences with an index for
 * each, and wants silence after the last match. At the first wrong sample DescribeMismatch()
 * searches for the place where the expected samples go on, to make the text more telling. A
 * position of size_t(-1) means "nowhere" throughout.
 */
#include "PlaybackCheck.h"

#include "Files.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kSignatureLength = 32;

std::string At(const char* what, size_t index)
{
    return std::string(what) + " at recorded sample " + std::to_string(index);
}

// Declared ahead because DescribeMismatch() calls it, and it calls FindSamples() in turn.
size_t FindSamplesFrom(const std::vector<int16_t>& recorded, const std::vector<int16_t>& expected, size_t first,
                       size_t from);

// What follows a wrong sample: a run of silence, or the expected samples
// further on (some were lost) or further back (some came twice).
std::string DescribeMismatch(const std::vector<int16_t>& recorded, size_t index, const std::vector<int16_t>& expected,
                             size_t matched)
{
    std::string text = At("a wrong sample", index) + " (expected sample " + std::to_string(matched) + ")";
    size_t silence = 0;
    while (index + silence < recorded.size() && recorded[index + silence] == 0)
        ++silence;
    if (silence > 0)
        text += ": " + std::to_string(silence) + " samples of silence";
    // The search is for the expected samples from the first unmatched one on, not from the
    // beginning.
    const size_t resumed = FindSamplesFrom(recorded, expected, matched, index + silence);
    if (resumed == static_cast<size_t>(-1))
        return text + ", and the expected samples do not go on after it";
    const long long shift = static_cast<long long>(resumed) - static_cast<long long>(index + silence);
    if (shift != 0)
        text += ", then the expected samples go on at recorded sample " + std::to_string(resumed);
    return text;
}

size_t FindSamplesFrom(const std::vector<int16_t>& recorded, const std::vector<int16_t>& expected, size_t first,
                       size_t from)
{
    const std::vector<int16_t> rest(expected.begin() + static_cast<ptrdiff_t>(first), expected.end());
    // Starting 8000 samples back also finds samples that stand before the wrong one. A from of
    // 10000 searches from 2000, and one of 5000 from 0, as the unsigned difference would wrap
    // round.
    return FindSamples(recorded, rest, from > 8000 ? from - 8000 : 0);
}

} // namespace

size_t FindSamples(const std::vector<int16_t>& recorded, const std::vector<int16_t>& expected, size_t from)
{
    // At most the first 32 expected samples decide where the match is, fewer if there are fewer.
    // The rest is left to the caller to compare.
    const size_t length = std::min(kSignatureLength, expected.size());
    // With nothing expected there is nothing to find, so CheckPlayedExactly() reports a failure
    // for an empty expected sequence.
    if (length == 0 || from > recorded.size())
        return static_cast<size_t>(-1);
    const auto found = std::search(recorded.begin() + static_cast<ptrdiff_t>(from), recorded.end(), expected.begin(),
                                   expected.begin() + static_cast<ptrdiff_t>(length));
    return found == recorded.end() ? static_cast<size_t>(-1) : static_cast<size_t>(found - recorded.begin());
}

bool IsSilent(const std::vector<int16_t>& samples, size_t from, size_t to)
{
    // The default end, the largest size_t, becomes the number of samples here. An empty range
    // counts as silent, so a recording that stops right after the last expected sample passes.
    to = std::min(to, samples.size());
    return from >= to || std::all_of(samples.begin() + static_cast<ptrdiff_t>(from),
                                     samples.begin() + static_cast<ptrdiff_t>(to), [](int16_t s) { return s == 0; });
}

std::string CheckPlayedExactly(const std::vector<int16_t>& recorded, const std::vector<int16_t>& expected)
{
    const size_t start = FindSamples(recorded, expected);
    if (start == static_cast<size_t>(-1))
        return "the first expected samples were not recorded (" + std::to_string(recorded.size()) + " recorded)";
    if (!IsSilent(recorded, 0, start))
        return "sound before the expected samples";
    size_t index = start;
    size_t matched = 0;
    while (matched < expected.size()) {
        if (index >= recorded.size())
            return "the recording ends after " + std::to_string(matched) + " of " + std::to_string(expected.size()) +
                   " expected samples";
        // Equality is tested before silence, so that an expected zero uses up a recorded one. With
        // 0, 7 still expected and 0, 0, 7 recorded, the first zero matches, the second is skipped
        // as silence and the 7 matches.
        if (recorded[index] == expected[matched]) {
            ++index;
            ++matched;
        } else if (recorded[index] == 0) {
            ++index;
        } else {
            return DescribeMismatch(recorded, index, expected, matched);
        }
    }
    if (!IsSilent(recorded, index))
        return At("sound after the expected samples", index);
    return {};
}

std::vector<int16_t> ReadRawSamples(const std::string& path)
{
    const std::string bytes = ReadFile(path);
    // The division drops an odd last byte, as a file still being written may end in the middle of
    // a sample: 5 bytes give 2 samples.
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}
