#pragma once

#include "core/audio/AudioFile.h"

#include <cstdint>
#include <vector>

// Drives an opened reader the way the player and the converter do: reads to
// the end, seeks to frames taken from the input and reads again.
inline void ExerciseReader(AudioFile& reader, const uint8_t* data, size_t size)
{
    std::vector<int16_t> buffer(4096);
    auto drain = [&](int rounds) {
        for (int i = 0; i < rounds && !reader.eof(); ++i) {
            unsigned count = static_cast<unsigned>(buffer.size()) / 2 * 2;
            reader.read(buffer.data(), count);
            if (count == 0)
                break;
        }
    };
    drain(1 << 12);
    const uint64_t total = reader.totalFrames();
    for (size_t i = 0; i + 2 <= size && i < 8; i += 2) {
        const uint64_t target = total ? (uint64_t{data[i]} << 8 | data[i + 1]) % (total + 2) : data[i];
        reader.seek(target);
        drain(4);
    }
}
