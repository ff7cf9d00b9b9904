#include "FuzzInput.h"

#include "core/json/JsonFile.h"
#include "core/contacts/Contacts.h"
#include "core/contacts/ContactsFileReader.h"
#include "core/text/Utils.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace {

const Contacts::Entry* FirstHolding(const std::vector<Contacts::Entry>& entries, const std::string& number)
{
    for (const Contacts::Entry& entry : entries)
        if (entry.uri == number || entry.uri2 == number || entry.uri3 == number)
            return &entry;
    return nullptr;
}

// The look-up as a pass over every entry, the reference for the index.
const Contacts::Entry* LinearFind(const std::vector<Contacts::Entry>& entries, const std::string& number)
{
    if (number.empty())
        return nullptr;
    if (const Contacts::Entry* entry = FirstHolding(entries, number))
        return entry;
    const std::string user = GetSipUser(number);
    return user.empty() ? nullptr : FirstHolding(entries, user);
}

void ExpectSameLookup(const Contacts& contacts, const std::string& number)
{
    if (contacts.findByNumber(number) != LinearFind(contacts.entries(), number))
        std::abort();
}

} // namespace

// A contacts file of any shape: the one-pass reader gives what the JSON
// parser gives whenever it takes the file; then look-ups of numbers taken
// from the file's own texts and from the input's tail, against a pass over
// every entry.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SilenceLog();
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const std::optional<ContactsFileContent> fast = ReadContactsText(text)) {
        Json::Value root;
        ContactsFileContent parsed;
        if (ParseJsonText(text, root) != 0 || ContactsFromJson(root, parsed) != 0 || !(parsed == *fast))
            std::abort();
    }

    Contacts contacts;
    contacts.setFileName(WriteFuzzInput(data, size, ".json"));
    contacts.read();
    for (const Contacts::Entry& entry : contacts.entries()) {
        for (const std::string* number : {&entry.uri, &entry.uri2, &entry.uri3}) {
            if (number->empty())
                continue;
            if (!contacts.findByNumber(*number))
                std::abort();  // a number stored in the file always finds a contact
            ExpectSameLookup(contacts, *number);
            ExpectSameLookup(contacts, "sip:" + *number + "@x");
        }
    }
    const std::string tail = text.substr(size / 2);
    ExpectSameLookup(contacts, tail);
    ExpectSameLookup(contacts, GetSipUser(tail));
    return 0;
}
