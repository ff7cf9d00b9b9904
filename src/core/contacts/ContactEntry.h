#pragma once

#include <string>

// One contact of the contacts file: every member as text.
struct ContactEntry {
    std::string description, company, uri, uri2, uri3, note;

    bool operator==(const ContactEntry&) const = default;
};
