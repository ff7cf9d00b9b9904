/*
 * Turns the text of a contacts file into entries and a count of malformed contacts, in two ways
 * that have to agree. ReadContactsText runs FastReader, which fills the entries straight from the
 * text in one pass and gives up on input it does not handle. ContactsFromJson takes the same
 * contacts from an already parsed value and is the one that tells a wrong structure. A change to
 * how a member's value becomes text has to be made in both.
 */
#include "core/contacts/ContactsFileReader.h"

#include <array>
#include <cstdint>
#include <string>

namespace {

// One JSON member of a contact and where it goes.
constexpr std::array<std::string_view, 6> kMemberNames = { "description", "company", "uri", "uri2", "uri3", "note" };

// The order has to match kMemberNames, since one index serves both; it must be below 6.
std::string* MemberOf(ContactEntry& entry, size_t index)
{
    const std::array<std::string*, 6> members = { &entry.description, &entry.company, &entry.uri, &entry.uri2,
        &entry.uri3, &entry.note };
    return members[index];
}

// Missing or null gives the empty text, scalars their text form. False for
// an array or an object, which gives the empty text as well.
bool ReadMember(const Json::Value& element, const char* key, std::string& member)
{
    const Json::Value* value = element.find(key, key + std::char_traits<char>::length(key));
    if (!value) {
        member.clear();
        return true;
    }
    // Tested before asString, which throws for arrays and objects; for null it gives the empty
    // text.
    if (value->isArray() || value->isObject()) {
        member.clear();
        return false;
    }
    member = value->asString();
    return true;
}

bool ReadEntry(const Json::Value& element, ContactEntry& entry)
{
    bool wellFormed = true;
    // &= does not short-circuit, so the members after a malformed one are still read.
    for (size_t i = 0; i < kMemberNames.size(); ++i)
        wellFormed &= ReadMember(element, std::string(kMemberNames[i]).c_str(), *MemberOf(entry, i));
    return wellFormed;
}

// A strict JSON reader over the text that gives up (returns false) on
// whatever the general parser might read differently; see ReadContactsText.
class FastReader {
public:
    explicit FastReader(std::string_view text)
        : text(text)
    {
    }

    // False may leave content partly filled, so the caller has to discard it then.
    bool read(ContactsFileContent& content)
    {
        skipSpace();
        if (!take('{'))
            return false;
        bool seenContacts = false;
        if (!readMembers([&](const std::string& key) {
                if (key != "Contacts")
                    return skipValue(1);
                // The elements of a second "Contacts" would be appended to those of the first.
                if (seenContacts)
                    return false;
                seenContacts = true;
                // Null counts as an empty list, as in ContactsFromJson. Any other value that is
                // not an array gives up, which leaves the verdict to the general path.
                if (takeWord("null"))
                    return true;
                return peek('[') && readContacts(content);
            }))
            return false;
        skipSpace();
        // Anything but white space after the closing brace gives up.
        return at == text.size();
    }

private:
    static constexpr int kMaxDepth = 64;
    static constexpr size_t kMaxIntegerDigits = 18;

    bool atEnd() const { return at >= text.size(); }
    bool peek(char c) const { return !atEnd() && text[at] == c; }

    bool take(char c)
    {
        if (!peek(c))
            return false;
        ++at;
        return true;
    }

    bool takeWord(std::string_view word)
    {
        // Near the end substr returns a shorter piece, which does not match. What follows the word
        // is not looked at: in "nullx" the x fails later, where a comma or closing bracket is
        // expected.
        if (text.substr(at, word.size()) != word)
            return false;
        at += word.size();
        return true;
    }

    void skipSpace()
    {
        while (!atEnd() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t'))
            ++at;
    }

    // "{" already taken; reads "key": value pairs up to "}", handing each
    // key to member, which reads the value.
    template <class Member> bool readMembers(const Member& member)
    {
        skipSpace();
        if (take('}'))
            return true;
        for (;;) {
            skipSpace();
            // key is one buffer shared by all nesting levels, so member has to compare it before
            // reading a value, which may hold an object and overwrite it. After a comma a string
            // must follow, so {"a":1,} gives up here.
            if (!readString(key))
                return false;
            skipSpace();
            if (!take(':'))
                return false;
            skipSpace();
            if (!member(key))
                return false;
            skipSpace();
            if (take('}'))
                return true;
            if (!take(','))
                return false;
        }
    }

    // "[" next; reads values up to "]", handing each to element.
    template <class Element> bool readElements(const Element& element)
    {
        if (!take('['))
            return false;
        skipSpace();
        if (take(']'))
            return true;
        for (;;) {
            skipSpace();
            if (!element())
                return false;
            skipSpace();
            if (take(']'))
                return true;
            if (!take(','))
                return false;
        }
    }

    bool readContacts(ContactsFileContent& content)
    {
        return readElements([&] {
            // An element that is not an object is counted and skipped without adding an entry, as
            // in ContactsFromJson.
            if (!take('{')) {
                ++content.malformed;
                return skipValue(2);
            }
            // The reference stays valid while this object is read, as entries grows only at the
            // next element.
            ContactEntry& entry = content.entries.emplace_back();
            bool wellFormed = true;
            unsigned seen = 0;
            if (!readMembers([&](const std::string& name) {
                    for (size_t i = 0; i < kMemberNames.size(); ++i) {
                        if (name != kMemberNames[i])
                            continue;
                        // The general parser keeps the last of repeated members.
                        if (seen & (1u << i))
                            return false;
                        // One bit for each known member: uri has index 2 and sets 4, so a second
                        // uri in the same contact finds it set.
                        seen |= 1u << i;
                        return readMemberValue(*MemberOf(entry, i), wellFormed);
                    }
                    return skipValue(3);
                }))
                return false;
            content.malformed += wellFormed ? 0 : 1;
            return true;
        });
    }

    bool readMemberValue(std::string& member, bool& wellFormed)
    {
        // Each branch has to leave the text that ReadMember would: null and nested values leave it
        // empty, and true and false become words.
        member.clear();
        if (peek('"'))
            return readString(member);
        if (peek('[') || peek('{')) {
            wellFormed = false;
            return skipValue(3);
        }
        if (takeWord("true")) {
            member = "true";
            return true;
        }
        if (takeWord("false")) {
            member = "false";
            return true;
        }
        if (takeWord("null"))
            return true;
        return readInteger(&member);
    }

    // Skipped values are still checked for syntax, as malformed text must not pass here. depth is
    // the number of arrays and objects around the value: 1 for a member of the root, 3 for a
    // member of a contact. The limit bounds the recursion, so a value inside 65 levels gives up.
    bool skipValue(int depth)
    {
        if (depth > kMaxDepth)
            return false;
        if (peek('"'))
            return readString(scratch);
        // readMembers expects its brace to be taken already, while readElements takes the bracket
        // itself, hence take here and peek below.
        if (take('{'))
            return readMembers([&](const std::string&) { return skipValue(depth + 1); });
        if (peek('['))
            return readElements([&] { return skipValue(depth + 1); });
        if (takeWord("true") || takeWord("false") || takeWord("null"))
            return true;
        return readInteger(nullptr);
    }

    // An integer without fraction or exponent, of at most 18 digits: it
    // reads as a 64-bit integer, whose text is its decimal form ("-0" gives
    // "0"). Any other number gives up.
    bool readInteger(std::string* textForm)
    {
        const bool negative = take('-');
        const size_t first = at;
        while (!atEnd() && text[at] >= '0' && text[at] <= '9')
            ++at;
        const size_t digits = at - first;
        // Refuses a lone "-", and leading zeros as in "007"; a single "0" passes.
        if (digits == 0 || digits > kMaxIntegerDigits || (digits > 1 && text[first] == '0'))
            return false;
        if (peek('.') || peek('e') || peek('E'))
            return false;
        if (textForm) {
            // 18 digits stay below the 64-bit limit of about 9.2e18, so neither the sum nor the
            // negation overflows.
            int64_t value = 0;
            for (size_t i = first; i < at; ++i)
                value = value * 10 + (text[i] - '0');
            *textForm = std::to_string(negative ? -value : value);
        }
        return true;
    }

    static int HexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Three bytes are enough, as four hex digits reach 0xFFFF at most. 0xE9 gives C3 A9, and
    // 0x20AC gives E2 82 AC.
    static void AppendUtf8(std::string& out, unsigned codePoint)
    {
        if (codePoint < 0x80) {
            out += static_cast<char>(codePoint);
        } else if (codePoint < 0x800) {
            out += static_cast<char>(0xC0 | (codePoint >> 6));
            out += static_cast<char>(0x80 | (codePoint & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (codePoint >> 12));
            out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (codePoint & 0x3F));
        }
    }

    // The backslash is already taken.
    bool readEscape(std::string& out)
    {
        if (atEnd())
            return false;
        const char kind = text[at++];
        switch (kind) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return false;
        }
        if (text.size() - at < 4)
            return false;
        unsigned codePoint = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = HexValue(text[at++]);
            if (digit < 0)
                return false;
            // Each digit moves the earlier ones up four bits: "00e9" goes 0, 0, 0xE, 0xE9.
            codePoint = codePoint << 4 | static_cast<unsigned>(digit);
        }
        // Surrogates, paired or not, are left to the general parser.
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF)
            return false;
        AppendUtf8(out, codePoint);
        return true;
    }

    // A string's bytes as they stand, escapes decoded; control characters
    // (which strict JSON does not allow unescaped) give up.
    bool readString(std::string& out)
    {
        out.clear();
        if (!take('"'))
            return false;
        for (;;) {
            const size_t start = at;
            // Without the cast, bytes of UTF-8 sequences would be negative where char is signed
            // and would pass for control characters.
            while (!atEnd() && text[at] != '"' && text[at] != '\\' && static_cast<unsigned char>(text[at]) >= 0x20)
                ++at;
            out.append(text.data() + start, at - start);
            if (atEnd())
                return false;
            // The run stopped at a quote, a backslash or a control character; the last is refused
            // below.
            const char c = text[at++];
            if (c == '"')
                return true;
            if (c != '\\' || !readEscape(out))
                return false;
        }
    }

    // A view only: the caller's text has to outlive the reader.
    std::string_view text;
    size_t at = 0;
    std::string key;
    std::string scratch;
};

} // namespace

int ContactsFromJson(const Json::Value& root, ContactsFileContent& content)
{
    // Clears what an earlier attempt may have left, also when 1 is returned.
    content = {};
    if (!root.isObject())
        return 1;
    const Json::Value* found = root.find("Contacts", "Contacts" + 8);
    const Json::Value& list = found ? *found : Json::Value::nullSingleton();
    if (!list.isArray() && !list.isNull())
        return 1;
    content.entries.reserve(list.size());
    for (const Json::Value& element : list) {
        if (!element.isObject()) {
            ++content.malformed;
            continue;
        }
        // A contact with a malformed member is counted but kept, with that member empty.
        if (!ReadEntry(element, content.entries.emplace_back()))
            ++content.malformed;
    }
    return 0;
}

std::optional<ContactsFileContent> ReadContactsText(std::string_view text)
{
    // Local, so entries read before the reader gave up are dropped with it and cannot mix with
    // those of the general path.
    ContactsFileContent content;
    FastReader reader(text);
    if (!reader.read(content))
        return std::nullopt;
    return content;
}
