#pragma once

#include <cstddef>
#include <string>

// RFC 4648 Base64 with the standard alphabet, or with the file-name
// alphabet ("-" for 62, "," for 63) when fileNameAlphabet is set.
std::string DecodeBase64(const std::string& text, bool fileNameAlphabet);

// The user part of a SIP URI ("sip:123@pbx" gives "123"), or empty.
std::string GetSipUser(const std::string& number);

// The text when it has at most limit bytes; otherwise its first bytes up to
// limit, without cutting a multi-byte UTF-8 character, followed by "...".
std::string ShortenUtf8(const std::string& text, size_t limit);
