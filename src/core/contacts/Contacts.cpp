/*
 * Finds the contact for a number, using a list read from a JSON file and a hash index built over
 * it. A read parses into a local result first, then replaces the list, rebuilds the index and
 * notifies the observers, so a failed read leaves the previous contacts usable. The slots hold
 * positions in the list, so the two must change together, which setEntries sees to. A look-up
 * tries the number as given before its SIP user part.
 */
#include "core/contacts/Contacts.h"

#include "core/json/JsonFile.h"
#include "core/log/Log.h"
#include "core/platform/ApplicationPaths.h"
#include "core/platform/FileSystem.h"
#include "core/contacts/ContactsFileReader.h"
#include "core/text/Utils.h"

#include <json/value.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <string_view>
#include <utility>

Contacts appContacts;

namespace {

constexpr std::string_view kContactsFileSuffix = "_contacts.json";

bool IsContactsFileName(std::string_view name)
{
    return name.ends_with(kContactsFileSuffix);
}

size_t HashOf(std::string_view text)
{
    return std::hash<std::string_view>{}(text);
}

// 0 read; 1 or 2 as Contacts::read. A file that is there but gives no
// contacts is logged, and error says why.
int ReadContactsFile(const std::string& path, ContactsFileContent& content, std::string& error)
{
    error.clear();
    std::string text;
    // Only -2 returns here, with error left empty. After any other result the text goes on as it
    // is: an empty one makes the fast reader give up, and the general parser's result is returned.
    if (ReadWholeFile(path, text) == -2)
        return 1;
    if (std::optional<ContactsFileContent> read = ReadContactsText(text)) {
        content = std::move(*read);
        return 0;
    }
    Json::Value root;
    const int parsed = ParseJsonText(text, root, &error);
    if (!error.empty())
        LOG("Contacts file %s cannot be read: %s; no contacts read", path.c_str(), error.c_str());
    if (parsed != 0)
        return parsed;
    if (ContactsFromJson(root, content) != 0) {
        LOG("Contacts file %s: unexpected structure, no contacts read", path.c_str());
        error = "unexpected structure";
        return 1;
    }
    return 0;
}

} // namespace

void Contacts::setFileName(const std::string& path)
{
    fileName = path;
}

int Contacts::read()
{
    ContactsFileContent content;
    if (const int result = ReadContactsFile(fileName, content, readError); result != 0)
        return result;
    if (content.malformed > 0)
        LOG("Contacts file %s: %u contact(s) of unexpected shape", fileName.c_str(), content.malformed);
    setEntries(std::move(content.entries));
    // Comes last, so that an observer looking up a number finds the new contacts.
    notifyAllObservers(0);
    return 0;
}

void Contacts::setEntries(std::vector<Entry> entries)
{
    list = std::move(entries);
    buildIndex();
}

const std::string& Contacts::memberAt(uint32_t slot) const
{
    // Slot 8, for example, gives 7 / 3 = 2 and 7 % 3 = 1: uri2 of the third entry. A free slot (0)
    // must not come here, as 0 - 1 wraps round.
    const Entry& entry = list[(slot - 1) / 3];
    switch ((slot - 1) % 3) {
    case 0:
        return entry.uri;
    case 1:
        return entry.uri2;
    default:
        return entry.uri3;
    }
}

void Contacts::buildIndex()
{
    // At most half full, so that probes stay short.
    const size_t capacity = std::bit_ceil(std::max<size_t>(16, 6 * list.size()));
    // Ten entries ask for 60 slots and get 64, for at most 30 texts. The power of two lets a mask
    // replace the modulo, and the free slots end the probe loops.
    slots.assign(capacity, 0);
    const size_t mask = capacity - 1;
    for (uint32_t position = 0; position < list.size(); ++position) {
        const Entry& entry = list[position];
        const std::string* members[] = { &entry.uri, &entry.uri2, &entry.uri3 };
        for (uint32_t member = 0; member < 3; ++member) {
            const std::string& number = *members[member];
            // An empty number is never looked up.
            if (number.empty())
                continue;
            // Entries go in in file order: a text already there belongs to
            // an earlier entry, or to an earlier member of this one, and stays.
            for (size_t at = HashOf(number) & mask;; at = (at + 1) & mask) {
                if (slots[at] == 0) {
                    slots[at] = 1 + 3 * position + member;
                    break;
                }
                if (memberAt(slots[at]) == number)
                    break;
            }
        }
    }
}

const Contacts::Entry* Contacts::findFirst(std::string_view number) const
{
    // Before the first setEntries there is no table, and size() - 1 would wrap to a mask reaching
    // outside it.
    if (slots.empty())
        return nullptr;
    const size_t mask = slots.size() - 1;
    for (size_t at = HashOf(number) & mask; slots[at] != 0; at = (at + 1) & mask) {
        if (memberAt(slots[at]) == number)
            return &list[(slots[at] - 1) / 3];
    }
    return nullptr;
}

const Contacts::Entry* Contacts::findByNumber(const std::string& number) const
{
    if (number.empty())
        return nullptr;
    if (const Entry* entry = findFirst(number))
        return entry;
    const std::string user = GetSipUser(number);
    if (user.empty())
        return nullptr;
    return findFirst(user);
}

std::string FindContactsFile(const std::string& settingFileName)
{
    const std::string folder = GetExecutableDir();
    if (!settingFileName.empty())
        return folder + kPathSeparator + settingFileName;

    std::string found;
    ListDirectory(folder, [&](const DirectoryEntry& entry) {
        // The listing runs on after a match; found.empty() keeps the first one.
        if (found.empty() && !entry.isDirectory && IsContactsFileName(entry.name))
            found = WithTrailingSeparator(folder) + entry.name;
    });
    return found;
}

std::optional<std::string> LookupContactName(const std::string& number)
{
    // An entry with an empty description gives an empty text, not nullopt.
    if (const Contacts::Entry* entry = appContacts.findByNumber(number))
        return entry->description;
    return std::nullopt;
}
