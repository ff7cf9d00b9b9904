#pragma once

#include <string>

// A version as four decimal numbers joined by "." (major, minor, release,
// build), each without leading zeros; missing parts count as 0. An empty
// text when the version is empty or not made of up to four numbers of
// 0 to 65535.
std::string FormatFileVersion(const std::string& dottedVersion);

// The application's own version in that form (compiled in from the
// project version).
std::string GetApplicationVersionText();
