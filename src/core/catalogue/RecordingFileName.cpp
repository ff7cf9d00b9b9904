/*
 * Turns a recording's file name, or an ISO 8601 time, into the time, direction, number and name of
 * a call. NamingScheme::FromSetting compiles the setting into a scheme kind and, for a template, a
 * list of pieces; NamingScheme::read then sends each name to the reader of that kind. The BCR,
 * FreePBX, template and ISO readers split the text into views, check them through FillTimestamp,
 * and write to the caller's fields only after the last check has passed. LocalClockTime and
 * LocalClockTimeOf turn a time with an offset, or a count of nanoseconds, into the machine's own
 * clock time.
 */
#include "core/catalogue/RecordingFileName.h"

#include "core/audio/AudioFileTypes.h"
#include "core/catalogue/Record.h"
#include "core/text/Utils.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace {

// ---- this application's scheme ------------------------------------------

// Takes the field in front of the first "_" of rest. The field is recognised
// only when an "_" follows it; rest moves past the "_" unless that "_" is
// its last character, in which case rest stays as it is.
std::string_view TakeField(std::string_view& rest)
{
    const size_t separator = rest.find('_');
    // Without an "_" the result is empty and rest is untouched, so the same text is still there
    // for the next field.
    if (separator == std::string_view::npos)
        return {};
    const std::string_view field = rest.substr(0, separator);
    // For "a_" the field is "a" and rest stays "a_", so another call would return "a" again.
    if (separator + 1 < rest.size())
        rest.remove_prefix(separator + 1);
    return field;
}

// Checks the lengths only. FillTimestamp checks digits and calendar before it calls this;
// ParseRecordingFileName passes whatever stood in the name.
std::string FormatTimestamp(std::string_view date, std::string_view time)
{
    if (date.size() != 8 || time.size() != 6)
        return {};
    char text[20];
    // The views have no terminating zero, so the precisions are what keep the reads within 8 and 6
    // characters. The result is 19 characters, which with the zero fills the 20 of text.
    std::snprintf(text, sizeof(text), "%.4s-%.2s-%.2s %.2s:%.2s:%.2s", date.data(), date.data() + 4,
                  date.data() + 6, time.data(), time.data() + 2, time.data() + 4);
    return text;
}

// Anything but "1" or "0", an empty field included, is unknown, and that makes ReadVellowinName
// refuse the name.
int8_t DirectionCode(std::string_view field)
{
    if (field == "1")
        return kDirectionIncoming;
    if (field == "0")
        return kDirectionOutgoing;
    return kDirectionUnknown;
}

// ---- pieces shared by the other recorders' schemes -----------------------

bool IsDigits(std::string_view text)
{
    // An empty text counts as no digits, so callers need no separate test for a missing part.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only and does not guard against overflow: callers check with IsDigits first and
// pass two or four characters.
int Number(std::string_view digits)
{
    int value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

bool IsValidDate(int year, int month, int day)
{
    static constexpr std::array<int, 12> kDays = { 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // The month is tested before it indexes kDays; the order of these conditions matters.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1])
        return false;
    // kDays gives February 29 days, so the 29th is refused here outside leap years: 2024 and 2000
    // pass, 2023 and 2100 do not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month != 2 || day < 29 || leap;
}

// "YYYY-MM-DD HH:MM:SS" of a checked date (8 digits) and time (6 digits).
bool FillTimestamp(std::string_view date, std::string_view time, RecordingFileName& fields)
{
    // The digits are checked before Number, which would turn other characters into meaningless
    // values. On every false return fields is unchanged.
    if (date.size() != 8 || !IsDigits(date) || time.size() != 6 || !IsDigits(time))
        return false;
    if (!IsValidDate(Number(date.substr(0, 4)), Number(date.substr(4, 2)), Number(date.substr(6, 2))))
        return false;
    // A second of 60 is let through, as a leap second is written that way.
    if (Number(time.substr(0, 2)) > 23 || Number(time.substr(2, 2)) > 59 || Number(time.substr(4, 2)) > 60)
        return false;
    fields.timestamp = FormatTimestamp(date, time);
    return true;
}

// "+0200", "-0530", "+02:00" or "Z": the minutes east of UTC.
bool ReadUtcOffset(std::string_view text, int16_t& minutes)
{
    if (text == "Z") {
        minutes = 0;
        return true;
    }
    // At least five characters are needed, so the substr calls below stay in range.
    if (text.size() < 5 || (text[0] != '+' && text[0] != '-'))
        return false;
    const std::string_view hours = text.substr(1, 2);
    std::string_view rest = text.substr(3);
    if (!rest.empty() && rest.front() == ':')
        rest.remove_prefix(1);
    // IsDigits stands before Number in the chain, so only digits are converted. The largest value
    // that passes is 14:59, or 899 minutes, which fits int16_t.
    if (!IsDigits(hours) || rest.size() != 2 || !IsDigits(rest) || Number(hours) > 14 || Number(rest) > 59)
        return false;
    // For "-0530" hours is "05" and rest is "30": 5 * 60 + 30 = 330, stored as -330. The sign
    // covers the minutes too, so it is applied after the sum.
    const int value = Number(hours) * 60 + Number(rest);
    minutes = static_cast<int16_t>(text[0] == '-' ? -value : value);
    return true;
}

char Lower(char c)
{
    // tolower is undefined for negative values other than EOF, which a plain char of a UTF-8 name
    // can be; hence the cast to unsigned char.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal takes the length from a alone and would read
    // past a shorter b.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool IsNumberCharacter(char c)
{
    return (c >= '0' && c <= '9') || c == '*' || c == '#';
}

// "+11234567890", "5551234", "*86": an optional "+", then digits, "*" and
// "#", at least one digit.
bool IsPhoneNumber(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), IsNumberCharacter))
        return false;
    // Refuses texts such as "+", "*" or "#*", which have the right characters but no digit.
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view WithoutExtension(std::string_view entryName)
{
    // Cuts at the last dot only, as a BCR name has one in its time: "20230414_215701.545+0200.oga"
    // keeps ".545+0200".
    const size_t dot = entryName.rfind('.');
    return dot == std::string_view::npos ? entryName : entryName.substr(0, dot);
}

// ---- BCR: {date}[_{direction}][_sim{slot}][_{phone_number}][_{name}] ------
// with the date as 20230414_215701.545+0200.

bool ReadBcrDirection(std::string_view token, int8_t& direction)
{
    // On false, direction is unchanged, and ReadBcrName tries the same token as the next optional
    // part.
    if (token == "in")
        direction = kDirectionIncoming;
    else if (token == "out")
        direction = kDirectionOutgoing;
    else if (token == "conference")
        direction = kDirectionConference;
    else
        return false;
    return true;
}

bool IsSimSlot(std::string_view token)
{
    // Digits must follow "sim", so a name such as "simon" is not taken for a slot.
    return token.size() > 3 && token.substr(0, 3) == "sim" && IsDigits(token.substr(3));
}

// ---- FreePBX: type-first-second-YYYYMMDD-HHMMSS-uniqueid ------------------

struct FreePbxType {
    std::string_view name;
    int8_t direction;
    bool remoteIsFirst;  // otherwise the second number (the caller) is the remote party
};

// Which of the two numbers is the other party follows from the dial plan:
// "out" names the dialled number first and our extension second; the
// inbound kinds name what was called (our number, extension, queue or ring
// group) first and the caller second.
constexpr FreePbxType kFreePbxTypes[] = {
    { "in", kDirectionIncoming, false },
    { "external", kDirectionIncoming, false },
    { "exten", kDirectionIncoming, false },
    { "q", kDirectionIncoming, false },
    { "rg", kDirectionIncoming, false },
    { "out", kDirectionOutgoing, true },
    { "internal", kDirectionOther, false },
    { "ondemand", kDirectionOther, false },
    { "force", kDirectionOther, true },
    { "page", kDirectionOther, true },
    { "conf", kDirectionConference, true },
};

bool IsUniqueId(std::string_view text)
{
    // Either digits alone or two runs of digits around one dot. "1.2.3" fails, because "2.3" after
    // the first dot is not all digits.
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos)
        return IsDigits(text);
    return IsDigits(text.substr(0, dot)) && IsDigits(text.substr(dot + 1));
}

// Older FreePBX versions wrote OUT<extension>, g<ring group> and q<queue>
// in front of the date, with no number of the other party.
bool ReadOldFreePbxHead(std::string_view head, RecordingFileName& fields)
{
    // The number stays empty for these names: the digits are our extension, a ring group or a
    // queue, not the other party.
    if (head.size() > 3 && head.substr(0, 3) == "OUT" && IsDigits(head.substr(3))) {
        fields.direction = kDirectionOutgoing;
        return true;
    }
    if (head.size() > 1 && (head[0] == 'g' || head[0] == 'q') && IsDigits(head.substr(1))) {
        fields.direction = kDirectionIncoming;
        return true;
    }
    return false;
}

// ---- the user's template ---------------------------------------------------

using Piece = NamingScheme::Piece;
using Field = Piece::Field;

struct FieldName {
    std::string_view name;
    Field field;
};

// The names are compared exactly, so "{Date}" is unknown. Literal has no entry, as it comes only
// from text outside braces.
constexpr FieldName kFieldNames[] = {
    { "date", Field::Date },
    { "time", Field::Time },
    { "direction", Field::Direction },
    { "number", Field::Number },
    { "name", Field::Name },
    { "*", Field::Anything },
};

// What a template's fields took from a name, before it is checked.
struct TemplateMatch {
    // Views into the name being matched, valid only while that string lives. A field that the
    // template does not have stays empty.
    std::string_view date, time, direction, number, name;
};

// The length of the clock part of a time: HHMMSS (6) or HH-MM-SS / HH.MM.SS (8); 0 for none.
size_t ClockLength(std::string_view text)
{
    // Both separators must be the same: "21-53-08" gives 8, while "21-53.08" gives 0.
    if (text.size() >= 8 && IsDigits(text.substr(0, 2)) && (text[2] == '-' || text[2] == '.')
        && IsDigits(text.substr(3, 2)) && text[5] == text[2] && IsDigits(text.substr(6, 2)))
        return 8;
    if (text.size() >= 6 && IsDigits(text.substr(0, 6)))
        return 6;
    return 0;
}

// Every length a time may have at the front of text: the clock, the clock with ".mmm", and each of
// these with a UTC offset.
std::vector<size_t> TimeLengths(std::string_view text)
{
    std::vector<size_t> lengths;
    const size_t clock = ClockLength(text);
    if (clock == 0)
        return lengths;
    // For "215701.545+0200" the clock is 6 and ends becomes 6 and 10. Only after 10 does an offset
    // fit, so the lengths are 6, 10 and 15, returned as 15, 10, 6.
    std::vector<size_t> ends { clock };
    if (text.size() >= clock + 4 && text[clock] == '.' && IsDigits(text.substr(clock + 1, 3)))
        ends.push_back(clock + 4);
    for (const size_t end : ends) {
        lengths.push_back(end);
        int16_t minutes = 0;
        // The three sizes ReadUtcOffset can accept: "Z", "+0200" and "+02:00".
        for (const size_t offsetLength : { size_t(1), size_t(5), size_t(6) }) {
            if (text.size() >= end + offsetLength && ReadUtcOffset(text.substr(end, offsetLength), minutes))
                lengths.push_back(end + offsetLength);
        }
    }
    // Sorting over reverse iterators puts the longest first, so a time takes its milliseconds and
    // offset when the rest of the template still fits.
    std::sort(lengths.rbegin(), lengths.rend());
    return lengths;
}

// The lengths a field could take at the front of text, in the order they
// are tried: dates, times and words longest first, numbers and names
// greedy, {*} lazy.
std::vector<size_t> CandidateLengths(Field field, std::string_view text)
{
    std::vector<size_t> lengths;
    switch (field) {
    case Field::Date:
        if (text.size() >= 10 && IsDigits(text.substr(0, 4)) && text[4] == '-' && IsDigits(text.substr(5, 2))
            && text[7] == '-' && IsDigits(text.substr(8, 2)))
            lengths.push_back(10);
        if (text.size() >= 8 && IsDigits(text.substr(0, 8)))
            lengths.push_back(8);
        break;
    case Field::Time:
        lengths = TimeLengths(text);
        break;
    case Field::Direction:
        // Long words stand before the short ones they begin with. "incoming" gives 8 and then 2,
        // so "in" is tried only when the whole word leads nowhere.
        for (const std::string_view word : { "conference", "incoming", "outgoing", "inbound", "outbound", "out", "in" }) {
            if (text.size() >= word.size() && EqualsIgnoringCase(text.substr(0, word.size()), word))
                lengths.push_back(word.size());
        }
        break;
    case Field::Number:
        // Each prefix is tested by itself because a prefix of a number need not be one: "+" alone
        // is not.
        for (size_t length = text.size(); length > 0; --length) {
            if (IsPhoneNumber(text.substr(0, length)))
                lengths.push_back(length);
        }
        break;
    case Field::Name:
        // Stops at 1, so a {name} cannot be empty, whereas {*} below starts at 0 and may take
        // nothing.
        for (size_t length = text.size(); length > 0; --length)
            lengths.push_back(length);
        break;
    case Field::Anything:
        for (size_t length = 0; length <= text.size(); ++length)
            lengths.push_back(length);
        break;
    case Field::Literal:
        break;
    }
    return lengths;
}

// Overwrites what an abandoned attempt left behind, which is why MatchPieces has nothing to undo
// when it backtracks. A field that stands twice in a template ends with its later value.
void Keep(Field field, std::string_view value, TemplateMatch& match)
{
    switch (field) {
    case Field::Date:
        match.date = value;
        break;
    case Field::Time:
        match.time = value;
        break;
    case Field::Direction:
        match.direction = value;
        break;
    case Field::Number:
        match.number = value;
        break;
    case Field::Name:
        match.name = value;
        break;
    default:
        break;
    }
}

// Backtracking over the pieces; the budget bounds the work a hostile name
// can cause.
bool MatchPieces(const std::vector<Piece>& pieces, size_t index, std::string_view text, TemplateMatch& match,
    int& budget)
{
    // One budget is shared by all branches of the search. Once it is used up each further call
    // fails at once, and the name counts as not matching.
    if (--budget < 0)
        return false;
    // The template must use up the whole name; text left over sends the search back to another
    // length.
    if (index == pieces.size())
        return text.empty();
    const Piece& piece = pieces[index];
    if (piece.field == Field::Literal) {
        // Literals are compared with their letter case. A text shorter than the literal compares
        // unequal, so the substr below stays in range.
        if (text.substr(0, piece.text.size()) != piece.text)
            return false;
        return MatchPieces(pieces, index + 1, text.substr(piece.text.size()), match, budget);
    }
    // For "{name}_{number}" and "Ann_Lee_555", the name is tried with 11 characters and fewer
    // until 7 leave "_555"; the literal then takes "_" and the number "555".
    for (const size_t length : CandidateLengths(piece.field, text)) {
        Keep(piece.field, text.substr(0, length), match);
        if (MatchPieces(pieces, index + 1, text.substr(length), match, budget))
            return true;
    }
    return false;
}

// Drops the separators, so that "2023-07-19" reaches FillTimestamp as the eight digits it asks
// for.
std::string Digits(std::string_view text)
{
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    return digits;
}

int8_t TemplateDirection(std::string_view word)
{
    if (word.empty())
        return kDirectionUnknown;
    if (EqualsIgnoringCase(word, "conference"))
        return kDirectionConference;
    if (EqualsIgnoringCase(word, "in") || EqualsIgnoringCase(word, "incoming") || EqualsIgnoringCase(word, "inbound"))
        return kDirectionIncoming;
    // Relies on the word list in CandidateLengths, of which only "out", "outgoing" and "outbound"
    // get this far. A word added there needs its case here, or it reads as outgoing.
    return kDirectionOutgoing;
}

bool FillFromTemplate(const TemplateMatch& match, RecordingFileName& fields)
{
    // Collected apart and moved at the end, so a refused date or offset leaves fields unchanged.
    RecordingFileName read;
    // Date and time make a timestamp only together; with just one of them it stays empty, and the
    // other fields are still filled.
    if (!match.date.empty() && !match.time.empty()) {
        const size_t clock = ClockLength(match.time);
        // The strings from Digits are temporaries that live until this call returns, long enough
        // for the views it takes.
        if (!FillTimestamp(Digits(match.date), Digits(match.time.substr(0, clock)), read))
            return false;
        // After the clock of "215701.545+0200" comes ".545+0200"; dropping the dot and three
        // digits leaves "+0200" for ReadUtcOffset.
        std::string_view rest = match.time.substr(clock);
        if (rest.size() >= 4 && rest.front() == '.')
            rest.remove_prefix(4);
        if (!rest.empty()) {
            if (!ReadUtcOffset(rest, read.utcOffsetMinutes))
                return false;
            read.hasUtcOffset = true;
        }
    }
    read.direction = TemplateDirection(match.direction);
    read.number = std::string(match.number);
    read.name = std::string(match.name);
    fields = std::move(read);
    return true;
}

// The number of MatchPieces calls allowed for one name.
constexpr int kTemplateBudget = 100000;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day)
{
    // Years are counted from March, which puts the leap day at the end of a year; January and
    // February therefore belong to the year before.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1970-01-01 the year becomes 1969: era 4, year of era 369, day of year 306, day of era
    // 135080. 4 * 146097 + 135080 is 719468, so the result is 0.
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

std::string FormatLocal(time_t seconds)
{
    struct tm local {};
    // localtime_r writes to the caller's struct instead of a shared one, so threads do not disturb
    // each other. A time it cannot convert gives an empty text.
    if (!::localtime_r(&seconds, &local))
        return {};
    char text[32];
    if (std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local) == 0)
        return {};
    return text;
}

} // namespace

bool IsRecordingFileName(std::string_view entryName)
{
    return IsAudioFileName(entryName);
}

RecordingFileName ParseRecordingFileName(const std::string& entryName)
{
    std::string_view rest(entryName);
    // Cuts at the first dot, not the last, since this scheme allows ".anything" before the
    // extension. Without a dot the whole name stays.
    rest = rest.substr(0, rest.find('.'));

    RecordingFileName fields;
    // The calls must keep this order: each one moves rest on to the next field.
    const std::string_view date = TakeField(rest);
    const std::string_view time = TakeField(rest);
    fields.timestamp = FormatTimestamp(date, time);
    // In "20230719_215308_1" no "_" follows the "1", so the direction is unknown and "1" is read
    // as the number field below.
    fields.direction = DirectionCode(TakeField(rest));

    // Not read with TakeField, because the number may be the last field and then has no "_" after
    // it.
    const std::string_view numberField = rest.substr(0, rest.find('_'));
    std::string number = DecodeBase64(std::string(numberField), true);
    // The number ends at the first zero byte of the decoded bytes; std::string would otherwise
    // keep what follows.
    const size_t zeroByte = number.find('\0');
    if (zeroByte != std::string::npos)
        number.resize(zeroByte);
    fields.number = std::move(number);
    return fields;
}

bool ReadVellowinName(const std::string& entryName, RecordingFileName& fields)
{
    // fields is replaced even when the result is false, and NamingScheme::read counts on that: in
    // Auto it returns this reading when no other scheme fits.
    fields = ParseRecordingFileName(entryName);
    fields.ownScheme = !fields.timestamp.empty() && fields.direction != kDirectionUnknown && !fields.number.empty();
    return fields.ownScheme;
}

bool ReadBcrName(std::string_view baseName, RecordingFileName& fields)
{
    // 20230414_215701.545+0200: date, time, milliseconds and offset.
    if (baseName.size() < 24 || baseName[8] != '_' || baseName[15] != '.')
        return false;
    RecordingFileName read;
    if (!FillTimestamp(baseName.substr(0, 8), baseName.substr(9, 6), read) || !IsDigits(baseName.substr(16, 3))
        || !ReadUtcOffset(baseName.substr(19, 5), read.utcOffsetMinutes))
        return false;
    read.hasUtcOffset = true;
    std::string_view rest = baseName.substr(24);
    if (!rest.empty() && rest.front() != '_')
        return false;

    // The optional parts, each after an "_"; what follows the number is the
    // name, underscores and spaces included.
    std::vector<std::string_view> tokens;
    // rest begins with an "_" on every turn, so removing one character is in range. The tokens are
    // views into baseName, which the name's position below depends on.
    while (!rest.empty()) {
        rest.remove_prefix(1);
        const size_t next = rest.find('_');
        tokens.push_back(rest.substr(0, next));
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
    }
    // Each part is optional but the order is fixed: index moves on only when a token fits.
    // "_in_sim1_5551234_Ann_Lee" uses three tokens and leaves "Ann" as the start of the name.
    size_t index = 0;
    if (index < tokens.size() && ReadBcrDirection(tokens[index], read.direction))
        ++index;
    if (index < tokens.size() && IsSimSlot(tokens[index]))
        ++index;
    if (index < tokens.size() && IsPhoneNumber(tokens[index]))
        read.number = std::string(tokens[index++]);
    if (index < tokens.size()) {
        // The distance from the start of baseName to the token; taking everything from there gives
        // "Ann_Lee" back with its underscore.
        const size_t nameStart = static_cast<size_t>(tokens[index].data() - baseName.data());
        read.name = std::string(baseName.substr(nameStart));
    }
    fields = std::move(read);
    return true;
}

bool ReadFreePbxName(std::string_view baseName, RecordingFileName& fields)
{
    // From the right: the call's unique id, the time, the date.
    std::string_view parts[3];
    std::string_view rest = baseName;
    // "in-100-5551234-20230719-215308-1689796388.42" gives the id, then "215308", then "20230719",
    // and leaves "in-100-5551234" in rest. With fewer than three dashes the name is refused.
    for (std::string_view& part : parts) {
        const size_t dash = rest.rfind('-');
        if (dash == std::string_view::npos)
            return false;
        part = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
    }
    const std::string_view uniqueId = parts[0], time = parts[1], date = parts[2];
    RecordingFileName read;
    if (!IsUniqueId(uniqueId) || !FillTimestamp(date, time, read))
        return false;

    const size_t firstDash = rest.find('-');
    // No dash left means there is no type with two numbers, only a head of the older kind such as
    // "OUT100".
    if (firstDash == std::string_view::npos) {
        if (!ReadOldFreePbxHead(rest, read))
            return false;
        fields = std::move(read);
        return true;
    }
    const std::string_view type = rest.substr(0, firstDash);
    const auto known = std::find_if(std::begin(kFreePbxTypes), std::end(kFreePbxTypes),
        [&](const FreePbxType& entry) { return entry.name == type; });
    if (known == std::end(kFreePbxTypes))
        return false;
    const std::string_view numbers = rest.substr(firstDash + 1);
    const size_t secondDash = numbers.find('-');
    if (secondDash == std::string_view::npos)
        return false;
    read.direction = known->direction;
    // For "in-100-5551234" the remote party is the second number, for "out-5551234-100" the first;
    // both give "5551234". The second number runs to the end of rest, further dashes included.
    read.number = std::string(known->remoteIsFirst ? numbers.substr(0, secondDash) : numbers.substr(secondDash + 1));
    fields = std::move(read);
    return true;
}

bool ReadIsoTimestamp(std::string_view text, RecordingFileName& fields)
{
    // 2023-07-19T21:53:08[.931](Z|-04:00)
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ')
        || text[13] != ':' || text[16] != ':')
        return false;
    // FillTimestamp wants bare digits, so "2023-07-19" and "21:53:08" are put together again as
    // "20230719" and "215308".
    std::string date(text.substr(0, 4));
    date.append(text.substr(5, 2)).append(text.substr(8, 2));
    std::string time(text.substr(11, 2));
    time.append(text.substr(14, 2)).append(text.substr(17, 2));
    RecordingFileName read;
    if (!FillTimestamp(date, time, read))
        return false;
    std::string_view rest = text.substr(19);
    // Drops a fraction of any length, as the timestamp holds whole seconds only.
    if (!rest.empty() && rest.front() == '.') {
        size_t digits = 1;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
            ++digits;
        rest.remove_prefix(digits);
    }
    // An empty rest is refused too: a time without an offset does not count.
    if (!ReadUtcOffset(rest, read.utcOffsetMinutes))
        return false;
    // Only the time and its offset are written. Direction, number and name keep what the caller
    // had in fields.
    fields.timestamp = std::move(read.timestamp);
    fields.hasUtcOffset = true;
    fields.utcOffsetMinutes = read.utcOffsetMinutes;
    return true;
}

std::string LocalClockTime(const std::string& timestamp, int16_t utcOffsetMinutes)
{
    // "YYYY-MM-DD HH:MM:SS"
    if (timestamp.size() != 19)
        return {};
    const std::string_view text(timestamp);
    // The six numbers start at these positions; the year has four digits, the others two. Number
    // below needs them checked.
    for (const size_t at : { 0, 5, 8, 11, 14, 17 }) {
        if (!IsDigits(text.substr(at, at == 0 ? 4 : 2)))
            return {};
    }
    const int64_t days = DaysFromCivil(Number(text.substr(0, 4)), static_cast<unsigned>(Number(text.substr(5, 2))),
        static_cast<unsigned>(Number(text.substr(8, 2))));
    // Local time minus its offset is UTC: 21:53:08 with -240 minutes adds 14400 seconds and gives
    // 01:53:08 of the next day, which FormatLocal turns into this machine's time.
    const int64_t seconds = days * 86400 + Number(text.substr(11, 2)) * 3600 + Number(text.substr(14, 2)) * 60
        + Number(text.substr(17, 2)) - int64_t { utcOffsetMinutes } * 60;
    return FormatLocal(static_cast<time_t>(seconds));
}

std::string LocalClockTimeOf(int64_t nanosecondsSinceEpoch)
{
    // The integer division drops the part below a second.
    return FormatLocal(static_cast<time_t>(nanosecondsSinceEpoch / 1000000000));
}

int NamingScheme::FromSetting(const std::string& text, NamingScheme& scheme, std::string& error)
{
    // Reset first, so each error return below leaves the scheme at "auto".
    scheme = NamingScheme();
    error.clear();
    if (text.empty() || EqualsIgnoringCase(text, "auto"))
        return 0;
    struct Named {
        std::string_view name;
        Kind kind;
    };
    for (const Named named : { Named { "vellowin", Kind::Vellowin }, Named { "bcr", Kind::Bcr },
             Named { "freepbx", Kind::FreePbx }, Named { "asterisk", Kind::FreePbx } }) {
        if (EqualsIgnoringCase(text, named.name)) {
            scheme.schemeKind = named.kind;
            return 0;
        }
    }

    std::vector<Piece> pieces;
    // Each turn takes either the literal text up to the next "{" or one field in braces.
    // "{date}_{number}" becomes Date, the literal "_" and Number.
    for (size_t at = 0; at < text.size();) {
        const size_t open = text.find('{', at);
        if (open != at) {
            const size_t end = open == std::string::npos ? text.size() : open;
            // Looks for a "}" within the literal text only; when there is none, find gives npos,
            // which is never below end.
            if (text.find('}', at) < end) {
                error = "a \"}\" without its \"{\"";
                return -1;
            }
            pieces.push_back({ Field::Literal, text.substr(at, end - at) });
            at = end;
            continue;
        }
        const size_t close = text.find('}', open);
        if (close == std::string::npos) {
            error = "a \"{\" without its \"}\"";
            return -1;
        }
        const std::string name = text.substr(open + 1, close - open - 1);
        const auto known = std::find_if(std::begin(kFieldNames), std::end(kFieldNames),
            [&](const FieldName& field) { return field.name == name; });
        if (known == std::end(kFieldNames)) {
            error = "unknown field {" + name + "}";
            return -1;
        }
        // {*} may stand directly beside another field, as it takes as little as it can. Two
        // literals never meet, since a literal runs up to the next "{" or the end.
        if (!pieces.empty() && pieces.back().field != Field::Literal && pieces.back().field != Field::Anything
            && known->field != Field::Anything) {
            // Two fields side by side could only be told apart by guessing.
            error = "the field {" + name + "} needs text between it and the field before it";
            return -1;
        }
        pieces.push_back({ known->field, {} });
        at = close + 1;
    }
    // A mistyped scheme name such as "bcrr" ends here as a template of literal text only, hence
    // the wording of the error.
    if (std::none_of(pieces.begin(), pieces.end(), [](const Piece& piece) { return piece.field != Field::Literal; })) {
        error = "it is not auto, vellowin, bcr or freepbx, nor a template with a {field}";
        return -1;
    }
    // Set only once the whole text has been accepted, so a scheme of kind Template has at least
    // one field.
    scheme.schemeKind = Kind::Template;
    scheme.pieces = std::move(pieces);
    return 0;
}

RecordingFileName NamingScheme::read(const std::string& entryName) const
{
    RecordingFileName fields;
    const std::string_view baseName = WithoutExtension(entryName);
    switch (schemeKind) {
    case Kind::Auto:
        // This application's scheme comes first, then BCR, then FreePBX; the first that fits
        // decides.
        if (ReadVellowinName(entryName, fields))
            return fields;
        // Read into a separate object, so that fields still holds the first reading for the return
        // below.
        if (RecordingFileName other; ReadBcrName(baseName, other) || ReadFreePbxName(baseName, other))
            return other;
        return fields; // today's rule, whatever it made of the name
    case Kind::Vellowin:
        ReadVellowinName(entryName, fields);
        return fields;
    case Kind::Bcr:
        // The result is not needed: a name that does not fit leaves fields as newly made, without
        // timestamp, number or name. The same holds for FreePBX.
        ReadBcrName(baseName, fields);
        return fields;
    case Kind::FreePbx:
        ReadFreePbxName(baseName, fields);
        return fields;
    case Kind::Template: {
        TemplateMatch match;
        int budget = kTemplateBudget;
        // The calendar is checked only after a match is found, in FillFromTemplate. If that
        // refuses the date, no other split of the name is tried and the fields stay empty.
        if (MatchPieces(pieces, 0, baseName, match, budget))
            FillFromTemplate(match, fields);
        return fields;
    }
    }
    return fields;
}
