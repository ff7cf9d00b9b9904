/*
 * Builds the names of synthetic recordings: date, time and direction come from a running number,
 * and the given number follows in the file-name Base64.
 */
#include "RecordingNames.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

std::string EncodeFileNameBase64(const std::string& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-,";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // A last group of one or two bytes is filled up with zero bits and gives one character
        // more than it has bytes: "12" becomes the group 0x313200 and the text "MTI".
        const size_t count = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (size_t j = 0; j < 3; ++j)
            group = group << 8 | (j < count ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        for (size_t c = 0; c <= count; ++c)
            text += alphabet[(group >> (18 - 6 * c)) & 0x3F];
    }
    return text;
}

std::string SyntheticRecordingBase(int n, const std::string& number)
{
    // Days stop at 28 so that every month has them. For n = 3661 the prefix is
    // "20240222_010101_1_".
    char prefix[40];
    std::snprintf(prefix, sizeof(prefix), "2024%02d%02d_%02d%02d%02d_%d_", 1 + n % 12, 1 + n % 28, n / 3600 % 24,
                  n / 60 % 60, n % 60, n % 2);
    return prefix + EncodeFileNameBase64(number);
}
