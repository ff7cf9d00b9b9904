#pragma once

#include <string>
#include <vector>

// Small file helpers for tests; they throw std::runtime_error on failure.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);
