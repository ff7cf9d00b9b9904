#include "FuzzInput.h"

#include "recordings/Contacts.h"
#include "recordings/Utils.h"

#include <cstdlib>
#include <string>

// A contacts file of any shape, then look-ups of numbers taken from the
// file's own texts and from the input's tail.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SilenceLog();
    Contacts contacts;
    contacts.setFileName(WriteFuzzInput(data, size, ".json"));
    contacts.read();
    for (const Contacts::Entry& entry : contacts.entries) {
        for (const std::string* number : {&entry.uri, &entry.uri2, &entry.uri3}) {
            if (number->empty())
                continue;
            const Contacts::Entry* found = contacts.findByNumber(*number);
            if (!found)
                std::abort();  // a number stored in the file always finds a contact
        }
    }
    const std::string tail(reinterpret_cast<const char*>(data) + size / 2, size - size / 2);
    contacts.findByNumber(tail);
    contacts.findByNumber(GetSipUser(tail));
    return 0;
}
