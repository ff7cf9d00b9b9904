/*
 * Normalises a dotted version to four numbers, going part by part and giving up with an empty text
 * at the first part that does not parse.
 */
#include "gui/widgets/FileVersion.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>

#ifndef VELLOWIN_VERSION
// Without a version from the build, GetApplicationVersionText returns an empty text.
#define VELLOWIN_VERSION ""
#endif

namespace {

bool ParseVersionPart(std::string_view text, uint16_t& value)
{
    if (text.empty())
        return false;
    unsigned number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars stops quietly at the first character that is no digit, so "12a" is caught by
    // comparing end; 65536 is caught by the range check.
    if (error != std::errc() || end != text.data() + text.size() || number > 0xFFFF)
        return false;
    value = static_cast<uint16_t>(number);
    return true;
}

} // namespace

std::string FormatFileVersion(const std::string& dottedVersion)
{
    if (dottedVersion.empty())
        return {};
    std::array<uint16_t, 4> parts {};
    std::string_view rest(dottedVersion);
    for (size_t index = 0;; ++index) {
        // Reached with a fifth part, as in "1.2.3.4.5".
        if (index == parts.size())
            return {};
        const size_t dot = rest.find('.');
        if (!ParseVersionPart(rest.substr(0, dot), parts[index]))
            return {};
        if (dot == std::string_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "."
        + std::to_string(parts[3]);
}

std::string GetApplicationVersionText()
{
    return FormatFileVersion(VELLOWIN_VERSION);
}
