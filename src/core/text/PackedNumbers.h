#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Unsigned numbers packed seven bits a byte, low bits first, the high bit
// telling that another byte follows: small numbers take one byte. For the
// compact forms the catalogue keeps of every transcript.

inline void AppendPacked(std::string& out, uint64_t value)
{
    while (value >= 0x80) {
        out += static_cast<char>(0x80 | (value & 0x7F));
        value >>= 7;
    }
    out += static_cast<char>(value);
}

// Reads the number at `at` and moves past it; false at the end of the bytes.
inline bool ReadPacked(std::string_view bytes, size_t& at, uint64_t& value)
{
    value = 0;
    for (int shift = 0; at < bytes.size() && shift < 64; shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes[at++]);
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return true;
    }
    return false;
}

// Signed differences, folded so that small ones of either sign stay small.
inline uint64_t FoldSigned(int64_t value)
{
    return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

inline int64_t UnfoldSigned(uint64_t value)
{
    return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}
