#pragma once

#include "core/contacts/ContactEntry.h"
#include "core/catalogue/Observable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The contacts directory: names for the numbers of the recordings, read from
// a JSON file ({"Contacts": [{"description": ..., "uri": ...}, ...]}).
class Contacts : public Observable {
public:
    using Entry = ContactEntry;

    Contacts() = default;
    // The index points into the entries: a copy would point into the original.
    Contacts(const Contacts&) = delete;
    Contacts& operator=(const Contacts&) = delete;

    std::string fileName;
    // Why the last read kept no contacts from a file that is there (the
    // parser's message for text that is not JSON); empty otherwise.
    std::string readError;

    void setFileName(const std::string& path);

    // The contacts in file order.
    const std::vector<Entry>& entries() const { return list; }
    // Replaces the contacts, as a read does (without notifying).
    void setEntries(std::vector<Entry> entries);

    // 0 read (also when parts of the file have the wrong shape: what could be
    // read is kept and one line is logged); 1 an error while reading, or a
    // root that is not an object or "Contacts" that is not an array; 2 not
    // JSON (a missing or empty file included). On 1 and 2 entries keep their
    // previous content; a file that is not JSON or has the wrong structure
    // is logged and its reason kept in readError.
    int read();

    // The first entry whose uri, uri2 or uri3 equals the number, else the
    // first one that equals the number's SIP user part; nullptr for none.
    // Valid until the next read. Safe on several threads at once, as long as
    // none of them reads or sets the entries.
    const Entry* findByNumber(const std::string& number) const;

private:
    // The first entry holding the text in uri, uri2 or uri3.
    const Entry* findFirst(std::string_view number) const;
    const std::string& memberAt(uint32_t slot) const;
    void buildIndex();

    std::vector<Entry> list;
    // An open-addressing hash table over every non-empty uri, uri2 and uri3:
    // a slot holds 1 + 3 * position + member of the first entry holding that
    // text, 0 when free. A look-up takes a probe or two instead of a pass
    // over the whole directory.
    std::vector<uint32_t> slots;
};

extern Contacts appContacts;

// The contacts file: the setting as a name in the executable's folder, or
// when it is empty the first "*_contacts.json" there. Empty: none.
std::string FindContactsFile(const std::string& settingFileName);

// The scan's lookup: the description of appContacts' entry for the number.
std::optional<std::string> LookupContactName(const std::string& number);
