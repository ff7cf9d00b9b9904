#pragma once

#include <cstdint>
#include <string>

// What a speech-to-text model file on disk is, told by its first bytes:
// whisper.cpp's ggml models start with the magic number 0x67676d6c ("ggml")
// stored as a little-endian 32-bit value.
enum class ModelFileState {
    Model, // a file that starts with the magic number
    Missing, // no regular file at that path
    Unreadable, // there, but it cannot be opened or read
    NotAModel, // readable, but too short or another magic number
};

inline constexpr uint32_t kGgmlModelMagic = 0x67676d6c;

ModelFileState CheckModelFile(const std::string& path);

// Why a file that is not usable as a model is refused, in the user's words;
// empty for ModelFileState::Model.
std::string DescribeModelFileState(ModelFileState state, const std::string& path);

// The path where the model setting is looked for first: an absolute setting
// as it is, a relative one inside the application's folder.
std::string ModelPathLookedFor(const std::string& setting);
