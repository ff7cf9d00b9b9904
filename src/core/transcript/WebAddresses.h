#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A web address found in a text: the byte range it covers and the address
// to open for it ("www." gets "http://" in front).
struct WebAddress {
    size_t begin = 0;
    size_t length = 0;
    std::string url;
};

// Finds the web addresses in UTF-8 text: words starting with "http://",
// "https://" or "www." (any case). Only these are found, so no other scheme
// (file:, mailto:, a program's protocol) can ever become a link. An address
// is made of printable ASCII characters that may stand in a URL, without
// trailing sentence punctuation; its range therefore never splits a
// multi-byte character.
std::vector<WebAddress> FindWebAddresses(std::string_view text);
