#include "core/text/Utils.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace {

constexpr std::string_view kStandardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kFileNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-,";

constexpr int8_t kNotInAlphabet = -1;

using DecodeTable = std::array<int8_t, 256>;

constexpr DecodeTable MakeDecodeTable(std::string_view alphabet)
{
    DecodeTable table{};
    table.fill(kNotInAlphabet);
    for (size_t value = 0; value < alphabet.size(); ++value)
        table[static_cast<unsigned char>(alphabet[value])] = static_cast<int8_t>(value);
    return table;
}

constexpr DecodeTable kStandardTable = MakeDecodeTable(kStandardAlphabet);
constexpr DecodeTable kFileNameTable = MakeDecodeTable(kFileNameAlphabet);

} // namespace

std::string DecodeBase64(const std::string& text, bool fileNameAlphabet)
{
    const DecodeTable& table = fileNameAlphabet ? kFileNameTable : kStandardTable;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    uint32_t group = 0;
    int groupLength = 0;
    for (const char character : text) {
        // "=" is not in either alphabet, so padding ends the text like any
        // other foreign character does.
        const int8_t value = table[static_cast<unsigned char>(character)];
        if (value == kNotInAlphabet)
            break;
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++groupLength == 4) {
            bytes.push_back(static_cast<char>(group >> 16));
            bytes.push_back(static_cast<char>(group >> 8));
            bytes.push_back(static_cast<char>(group));
            group = 0;
            groupLength = 0;
        }
    }
    // A partial group of two or three characters, completed with zero bits,
    // gives one or two bytes; a single character carries less than a byte.
    if (groupLength >= 2) {
        group <<= 6 * (4 - groupLength);
        bytes.push_back(static_cast<char>(group >> 16));
        if (groupLength == 3)
            bytes.push_back(static_cast<char>(group >> 8));
    }
    return bytes;
}

std::string GetSipUser(const std::string& number)
{
    // Positions are counted from 1 here, 0 meaning "not found", so that a
    // "sip:" that is not the prefix is kept in the user part.
    const size_t sipIndex = number.find("sip:");
    size_t start = sipIndex == std::string::npos ? 0 : sipIndex + 1;
    if (start == 1)
        start = 1 + std::string_view("sip:").size();
    const size_t atIndex = number.find('@');
    const size_t at = atIndex == std::string::npos ? 0 : atIndex + 1;
    if (start >= at)
        return {};
    const size_t first = start == 0 ? 1 : start;
    return number.substr(first - 1, at - first);
}

std::string ShortenUtf8(const std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "...";
}
