/*
 * Runs FindWebAddresses on arbitrary bytes and aborts when its list differs from the one Reference
 * builds, or when an entry breaks a property checked on its own. Reference walks the text, takes a
 * prefix at the start of a word, extends it over URL characters and trims the punctuation at its
 * end. The entry point then goes through both lists side by side.
 */
#include "core/transcript/WebAddresses.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Any text of a transcript: the finder's results are checked against a
// plain restatement of its rules, which rescans the address for every
// character it trims (too slow for long texts, plain enough to trust), and
// against the promises of its header.
namespace {

bool IsAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsUrlChar(char c)
{
    return IsAlnum(c) || std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool StartsWord(std::string_view text, size_t position)
{
    return position == 0
        || (!IsAlnum(text[position - 1]) && std::string_view("-._~%/:@+").find(text[position - 1]) == std::string_view::npos);
}

// Lowers only the ASCII letters of text, so prefix has to be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        const char t = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (t != prefix[i])
            return false;
    }
    return true;
}

// Drops closing punctuation from the end, but keeps a bracket that has its partner in what is
// left. For "a.b/(c))." the dot goes, then one ")" since there are two against one "("; at
// "a.b/(c)" the counts are equal and 7 of 9 characters stay.
size_t Trimmed(std::string_view candidate)
{
    size_t length = candidate.size();
    while (length > 0) {
        const char last = candidate[length - 1];
        const std::string_view kept = candidate.substr(0, length);
        if (last == ')' && std::count(kept.begin(), kept.end(), '(') >= std::count(kept.begin(), kept.end(), ')'))
            break;
        if (last == ']' && std::count(kept.begin(), kept.end(), '[') >= std::count(kept.begin(), kept.end(), ']'))
            break;
        if (std::string_view(".,;:!?'()[]").find(last) == std::string_view::npos)
            break;
        --length;
    }
    return length;
}

std::vector<WebAddress> Reference(std::string_view text)
{
    struct Prefix {
        std::string_view text, scheme;
    };
    static constexpr std::array<Prefix, 3> prefixes = { { { "http://", "" }, { "https://", "" }, { "www.", "http://" } } };
    std::vector<WebAddress> found;
    size_t position = 0;
    while (position < text.size()) {
        const Prefix* prefix = nullptr;
        if (StartsWord(text, position))
            for (const Prefix& candidate : prefixes)
                if (StartsWithNoCase(text.substr(position), candidate.text))
                    prefix = &candidate;
        if (!prefix) {
            ++position;
            continue;
        }
        size_t end = position;
        while (end < text.size() && IsUrlChar(text[end]))
            ++end;
        const size_t length = Trimmed(text.substr(position, end - position));
        const char host = position + prefix->text.size() < text.size() ? text[position + prefix->text.size()] : '\0';
        if (length > prefix->text.size() && (IsAlnum(host) || host == '['))
            found.push_back({ position, length, std::string(prefix->scheme) + std::string(text.substr(position, length)) });
        position = end;
    }
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<WebAddress> found = FindWebAddresses(text);
    const std::vector<WebAddress> expected = Reference(text);
    if (found.size() != expected.size())
        std::abort();
    size_t previousEnd = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        const WebAddress& address = found[i];
        if (address.begin != expected[i].begin || address.length != expected[i].length || address.url != expected[i].url)
            std::abort();
        // In order, apart, inside the text, printable ASCII only.
        if (address.begin < previousEnd || address.length == 0 || address.begin + address.length > size)
            std::abort();
        previousEnd = address.begin + address.length;
        for (const char c : text.substr(address.begin, address.length))
            if (!IsUrlChar(c))
                std::abort();
        // Only an added scheme may stand before the text's own characters.
        if (!address.url.ends_with(text.substr(address.begin, address.length)))
            std::abort();
        if (!StartsWithNoCase(address.url, "http://") && !StartsWithNoCase(address.url, "https://"))
            std::abort();
    }
    return 0;
}
