#pragma once

#include "recordings/Observable.h"

#include <optional>
#include <string>
#include <vector>

// The contacts directory: names for the numbers of the recordings, read from
// a JSON file ({"Contacts": [{"description": ..., "uri": ...}, ...]}).
class Contacts : public Observable {
public:
    struct Entry {
        std::string description, company, uri, uri2, uri3, note;
    };

    std::vector<Entry> entries;
    std::string fileName;

    void setFileName(const std::string& path);

    // 0 read (also when parts of the file have the wrong shape: what could be
    // read is kept and one line is logged); 1 an error while reading, or a
    // root that is not an object or "Contacts" that is not an array; 2 not
    // JSON (a missing or empty file included). On 1 and 2 entries keep their
    // previous content.
    int read();

    // The first entry whose uri, uri2 or uri3 equals the number, else the
    // first one that equals the number's SIP user part; nullptr for none.
    // Valid until the next read.
    const Entry* findByNumber(const std::string& number) const;
};

extern Contacts appContacts;

// The contacts file: the setting as a name in the executable's folder, or
// when it is empty the first "*_contacts.json" there. Empty: none.
std::string FindContactsFile(const std::string& settingFileName);

// The scan's lookup: the description of appContacts' entry for the number.
std::optional<std::string> LookupContactName(const std::string& number);
