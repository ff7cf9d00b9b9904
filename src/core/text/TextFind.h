#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A place in a text: byte offset and length of the original UTF-8.
struct TextHit {
    size_t begin = 0;
    size_t length = 0;

    bool operator==(const TextHit&) const = default;
};

// Where the needle occurs in the text under the filter's rules: both in
// Unicode lower case (recordings/TextCase.h), a plain substring test. The
// hits do not overlap, each taken from the end of the previous one, and
// are given in the original text's bytes, so a hit covers the characters
// whose lower case matched. An empty needle has no hits.
std::vector<TextHit> FindTextHits(std::string_view text, std::string_view needle);

// The words around the first hit of the needle, as "…the invoice is
// overdue since…": up to wordsAround words on either side of the hit, runs
// of white space as single spaces, "…" where the text goes on. Empty when
// the needle does not occur.
std::string HitSnippet(std::string_view text, std::string_view needle, size_t wordsAround = 4);
