#pragma once

#include <string>

// RFC 4648 Base64 with the standard alphabet, or with the file-name
// alphabet ("-" for 62, "," for 63) when fileNameAlphabet is set.
std::string DecodeBase64(const std::string& text, bool fileNameAlphabet);

// The user part of a SIP URI ("sip:123@pbx" gives "123"), or empty.
std::string GetSipUser(const std::string& number);
