#pragma once

#include <string>
#include <string_view>

// Unicode case mapping of UTF-8 text (ICU, root locale). Bytes that are not
// valid UTF-8 are kept as they are.
std::string ToLowerUtf8(std::string_view text);
std::string ToUpperUtf8(std::string_view text);
