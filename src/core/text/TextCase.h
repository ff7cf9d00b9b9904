#pragma once

#include <string>
#include <string_view>

// Unicode case mapping of UTF-8 text (ICU, root locale). Bytes that are not
// valid UTF-8 are kept as they are.
std::string ToLowerUtf8(std::string_view text);
std::string ToUpperUtf8(std::string_view text);

// Gives in lower the lower case of text exactly as ToLowerUtf8 gives it,
// and in caseChanges what it takes to get text back from it (RestoreCase):
// the places where the lower case differs, each with the original bytes.
// For ordinary text that is a few bytes per capital letter, so a text kept
// for searching in lower case need not be kept a second time as it was
// written. Both outputs are replaced, their storage reused.
void ToLowerUtf8KeepingCase(std::string_view text, std::string& lower, std::string& caseChanges);

// The text that ToLowerUtf8KeepingCase was given.
std::string RestoreCase(std::string_view lower, std::string_view caseChanges);
