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

} // namespace

size_t FindSamples(const std::vector<int16_t>& recorded, const std::vector<int16_t>& expected, size_t from)
{
    const size_t length = std::min(kSignatureLength, expected.size());
    if (length == 0 || from > recorded.size())
        return static_cast<size_t>(-1);
    const auto found = std::search(recorded.begin() + static_cast<ptrdiff_t>(from), recorded.end(), expected.begin(),
                                   expected.begin() + static_cast<ptrdiff_t>(length));
    return found == recorded.end() ? static_cast<size_t>(-1) : static_cast<size_t>(found - recorded.begin());
}

bool IsSilent(const std::vector<int16_t>& samples, size_t from, size_t to)
{
    to = std::min(to, samples.size());
    return from >= to || std::all_of(samples.begin() + static_cast<ptrdiff_t>(from),
                                     samples.begin() + static_cast<ptrdiff_t>(to), [](int16_t s) { return s == 0; });
}

std::string CheckPlayedExactly(const std::vector<int16_t>& recorded, const std::vector<int16_t>& expected,
                               bool gapsAllowed)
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
        if (recorded[index] == expected[matched]) {
            ++index;
            ++matched;
        } else if (gapsAllowed && recorded[index] == 0) {
            ++index;
        } else {
            return At("a wrong sample", index) + " (expected sample " + std::to_string(matched) + ")";
        }
    }
    if (!IsSilent(recorded, index))
        return At("sound after the expected samples", index);
    return {};
}

std::vector<int16_t> ReadRawSamples(const std::string& path)
{
    const std::string bytes = ReadFile(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}
