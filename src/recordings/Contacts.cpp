/*
 * Loads the contacts file into the shared appContacts and finds the contact that belongs to a
 * number. Contacts::read parses the file named by setFileName, which therefore has to be called
 * first, replaces entries and then notifies the observers. LookupContactName goes through
 * findByNumber, which scans entries in file order, and returns a copy of the description.
 */
#include "recordings/Contacts.h"

#include "app/JsonFile.h"
#include "log/Log.h"
#include "platform/ApplicationPaths.h"
#include "platform/FileSystem.h"
#include "recordings/Utils.h"

#include <json/value.h>

#include <exception>
#include <string_view>

Contacts appContacts;

namespace {

constexpr std::string_view kContactsFileSuffix = "_contacts.json";

// One member of a contact: missing or null gives the empty text, scalars
// their text form. False for an array or an object, which gives the empty
// text as well.
bool ReadMember(const Json::Value& element, const char* key, std::string& member)
{
    const Json::Value value = element.get(key, "");
    if (value.isArray() || value.isObject()) {
        member.clear();
        return false;
    }
    member = value.asString();
    return true;
}

// False when some member had the wrong shape.
bool ReadEntry(const Json::Value& element, Contacts::Entry& entry)
{
    bool wellFormed = ReadMember(element, "description", entry.description);
    // Joined with &= rather than &&, so the members after a malformed one are still read.
    wellFormed &= ReadMember(element, "company", entry.company);
    wellFormed &= ReadMember(element, "uri", entry.uri);
    wellFormed &= ReadMember(element, "uri2", entry.uri2);
    wellFormed &= ReadMember(element, "uri3", entry.uri3);
    wellFormed &= ReadMember(element, "note", entry.note);
    return wellFormed;
}

// An unused uri member is empty, so an empty number would match any contact that has one.
// findByNumber turns empty texts away before they get here.
bool Matches(const Contacts::Entry& entry, const std::string& number)
{
    return entry.uri == number || entry.uri2 == number || entry.uri3 == number;
}

const Contacts::Entry* FindFirst(const std::vector<Contacts::Entry>& entries, const std::string& number)
{
    for (const Contacts::Entry& entry : entries) {
        if (Matches(entry, number))
            return &entry;
    }
    return nullptr;
}

bool IsContactsFileName(std::string_view name)
{
    return name.ends_with(kContactsFileSuffix);
}

} // namespace

void Contacts::setFileName(const std::string& path)
{
    fileName = path;
}

int Contacts::read()
{
    Json::Value root;
    const int parsed = ParseJsonFile(fileName, root);
    if (parsed != 0)
        return parsed;

    // The object test comes first because looking up a member by name is an error on an array or a
    // scalar.
    const Json::Value& list = root.isObject() ? root["Contacts"] : Json::Value::nullSingleton();
    if (!root.isObject() || !(list.isArray() || list.isNull())) {
        LOG("Contacts file %s: unexpected structure, no contacts read", fileName.c_str());
        return 1;
    }

    // Elements that are not objects are left out; a member that is an array
    // or an object reads as empty and the rest of its contact is kept.
    entries.clear();
    // A missing "Contacts" reads as null with size 0, so such a file empties the list and still
    // counts as read.
    entries.reserve(list.size());
    // Counts the dropped elements and the kept but incomplete contacts together: a list of one
    // number, one object with an array as "uri" and one good object gives 2 malformed and 2
    // entries.
    unsigned malformed = 0;
    for (const Json::Value& element : list) {
        if (!element.isObject()) {
            ++malformed;
            continue;
        }
        Entry& entry = entries.emplace_back();
        if (!ReadEntry(element, entry))
            ++malformed;
    }
    if (malformed > 0)
        LOG("Contacts file %s: %u contact(s) of unexpected shape", fileName.c_str(), malformed);

    // Comes after the list is complete, so an observer that looks up names sees the new contacts.
    // The error returns above notify nobody.
    notifyAllObservers(0);
    return 0;
}

// Makes two full passes, so a whole match late in the list wins over a user part match early in
// it. For "sip:123@pbx" a second entry with exactly that uri is preferred to a first entry with
// "123".
const Contacts::Entry* Contacts::findByNumber(const std::string& number) const
{
    if (number.empty())
        return nullptr;
    if (const Entry* entry = FindFirst(entries, number))
        return entry;
    const std::string user = GetSipUser(number);
    if (user.empty())
        return nullptr;
    return FindFirst(entries, user);
}

std::string FindContactsFile(const std::string& settingFileName)
{
    const std::string folder = GetExecutableDir();
    if (!settingFileName.empty())
        return folder + kPathSeparator + settingFileName;

    std::string found;
    // The listing runs on after a hit; the found.empty() test is what keeps the first match.
    ListDirectory(folder, [&](const DirectoryEntry& entry) {
        if (found.empty() && !entry.isDirectory && IsContactsFileName(entry.name))
            found = WithTrailingSeparator(folder) + entry.name;
    });
    return found;
}

std::optional<std::string> LookupContactName(const std::string& number)
{
    // A contact without a description gives an empty text here, not nullopt.
    if (const Contacts::Entry* entry = appContacts.findByNumber(number))
        return entry->description;
    return std::nullopt;
}
