#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Checks of what a sink's monitor recorded against the samples that were
// played. The texts they return are empty when all is well and otherwise
// tell the first difference.

// Where expected[0...] first appears in recorded at or after from; npos if nowhere.
size_t FindSamples(const std::vector<int16_t>& recorded, const std::vector<int16_t>& expected, size_t from = 0);

bool IsSilent(const std::vector<int16_t>& samples, size_t from = 0, size_t to = static_cast<size_t>(-1));

// The recording is silence, then every expected sample once and in order,
// then silence. Runs of silence may stand between the expected samples: a
// paused stream, or one that a busy machine left without sound for a
// moment (the server plays silence and then goes on where the stream
// stopped). Nothing may be lost, repeated or changed.
std::string CheckPlayedExactly(const std::vector<int16_t>& recorded, const std::vector<int16_t>& expected);

// Reads a raw file of 16-bit samples.
std::vector<int16_t> ReadRawSamples(const std::string& path);
