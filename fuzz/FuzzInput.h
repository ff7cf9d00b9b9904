#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The readers under test open files by name: each input is written to one
// scratch file per process (in /dev/shm when it exists) before it is parsed.
const std::string& WriteFuzzInput(const uint8_t* data, size_t size, const char* extension);

// Quiet logger: the parsers log a line for every failure.
void SilenceLog();
