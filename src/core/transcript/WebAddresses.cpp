#include "core/transcript/WebAddresses.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

bool IsAsciiAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Characters that may stand in a URL (RFC 3986 unreserved, reserved and "%").
bool IsUrlChar(char c)
{
    static constexpr std::string_view others = "-._~:/?#[]@!$&'()*+,;=%";
    return IsAsciiAlnum(c) || others.find(c) != std::string_view::npos;
}

// An address starts a word: it does not continue a name, a path or another
// scheme ("file:///www.x" and "x.www.y" hold no address).
bool StartsWord(std::string_view text, size_t position)
{
    if (position == 0)
        return true;
    const char previous = text[position - 1];
    return !IsAsciiAlnum(previous) && std::string_view("-._~%/:@+").find(previous) == std::string_view::npos;
}

bool IsHostChar(char c)
{
    return IsAsciiAlnum(c) || c == '[';
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(),
        [](char p, char t) { return p == (t >= 'A' && t <= 'Z' ? static_cast<char>(t - 'A' + 'a') : t); });
}

struct Prefix {
    std::string_view text;
    std::string_view schemeToAdd;
};

constexpr std::array<Prefix, 3> kPrefixes = { {
    { "http://", "" },
    { "https://", "" },
    { "www.", "http://" },
} };

// Sentence punctuation right after an address belongs to the sentence; a
// closing bracket only when the address does not open it itself. The
// brackets are counted once and the counts follow the trimming, so a long
// run of punctuation costs one pass, not one pass per character.
size_t TrimTrailingPunctuation(std::string_view candidate)
{
    ptrdiff_t open = std::count(candidate.begin(), candidate.end(), '(');
    ptrdiff_t close = std::count(candidate.begin(), candidate.end(), ')');
    ptrdiff_t openSquare = std::count(candidate.begin(), candidate.end(), '[');
    ptrdiff_t closeSquare = std::count(candidate.begin(), candidate.end(), ']');
    size_t length = candidate.size();
    while (length > 0) {
        const char last = candidate[length - 1];
        if (last == ')' && open >= close)
            break;
        if (last == ']' && openSquare >= closeSquare)
            break;
        if (std::string_view(".,;:!?'()[]").find(last) == std::string_view::npos)
            break;
        open -= last == '(';
        close -= last == ')';
        openSquare -= last == '[';
        closeSquare -= last == ']';
        --length;
    }
    return length;
}

} // namespace

std::vector<WebAddress> FindWebAddresses(std::string_view text)
{
    std::vector<WebAddress> found;
    size_t position = 0;
    while (position < text.size()) {
        const Prefix* prefix = nullptr;
        if (StartsWord(text, position)) {
            for (const Prefix& candidate : kPrefixes)
                if (StartsWithNoCase(text.substr(position), candidate.text))
                    prefix = &candidate;
        }
        if (!prefix) {
            ++position;
            continue;
        }
        size_t end = position;
        while (end < text.size() && IsUrlChar(text[end]))
            ++end;
        const size_t length = TrimTrailingPunctuation(text.substr(position, end - position));
        const size_t hostStart = position + prefix->text.size();
        if (length > prefix->text.size() && IsHostChar(text[hostStart])) {
            const std::string_view address = text.substr(position, length);
            found.push_back({ position, length, std::string(prefix->schemeToAdd) + std::string(address) });
        }
        position = end;
    }
    return found;
}
