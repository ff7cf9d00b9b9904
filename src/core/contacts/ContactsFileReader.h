#pragma once

#include "core/contacts/ContactEntry.h"

#include <json/value.h>

#include <optional>
#include <string_view>
#include <vector>

// What a contacts file gives: the contacts in file order, and how many
// elements or members had a shape other than expected.
struct ContactsFileContent {
    std::vector<ContactEntry> entries;
    unsigned malformed = 0;

    bool operator==(const ContactsFileContent&) const = default;
};

// The contacts of a parsed file: 0, or 1 when the root is not an object or
// "Contacts" is neither an array nor null. Elements that are not objects
// are left out and counted; a member that is an array or an object reads as
// empty and counts its contact, whose other members are kept; missing and
// null members are empty, scalars give their text.
int ContactsFromJson(const Json::Value& root, ContactsFileContent& content);

// Reads the contacts from the file's text in one pass, without building
// the whole document, for a file in the usual shape: strict JSON, an object
// at the root, texts, integers, true, false and null as members. It gives
// exactly what parsing the text and ContactsFromJson give; for anything
// else (comments, other numbers, surrogate escapes, repeated members, text
// that is not JSON, ...) it gives nothing and the caller takes that path.
// A company directory of 100 000 contacts is then read several times
// faster.
std::optional<ContactsFileContent> ReadContactsText(std::string_view text);
