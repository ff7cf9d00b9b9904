#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What a recording's file name tells about the call. This application's
// own scheme is YYYYMMDD_HHMMSS_direction_number[_anything][.anything].ext,
// the number in Base64 with the file-name alphabet; other recorders' schemes
// fill the same fields.
struct RecordingFileName {
    std::string timestamp;  // "YYYY-MM-DD HH:MM:SS" as the recorder wrote it, empty when the name has no date and time
    int8_t direction = 0;   // a RecordDirection code (Record.h)
    std::string number;     // the remote party's number or address
    std::string name;       // the remote party's name, when the recorder wrote one
    // The UTC offset the recorder wrote beside the time (BCR does).
    bool hasUtcOffset = false;
    int16_t utcOffsetMinutes = 0;
    // This application's scheme read the whole name.
    bool ownScheme = false;
};

// True when the entry name's extension (from its last ".") is one that the
// readers take (AudioFileExtensions), in any letter case.
bool IsRecordingFileName(std::string_view entryName);

// Reads the fields of an entry name with this application's scheme; names
// that do not follow it give whatever the rules make of them.
RecordingFileName ParseRecordingFileName(const std::string& entryName);

// How the names in the recordings folder are read: the setting
// recordings.namingScheme.
class NamingScheme {
public:
    enum class Kind {
        Auto,      // ours when it reads the whole name, else the first known recorder's that does, else ours
        Vellowin,  // this application's
        Bcr,       // BCR's default template
        FreePbx,   // Asterisk / FreePBX call recordings
        Template,  // the user's own template
    };

    NamingScheme() = default;

    // "auto", "vellowin", "bcr", "freepbx" (any case) or a template with at
    // least one field: {date}, {time}, {direction}, {number}, {name}, {*}.
    // An empty text is "auto". 0, or -1 with the reason in error (the
    // scheme is then "auto").
    static int FromSetting(const std::string& text, NamingScheme& scheme, std::string& error);

    Kind kind() const { return schemeKind; }

    // The fields of an entry name (with its extension).
    RecordingFileName read(const std::string& entryName) const;

    // One piece of a template: literal text or a field.
    struct Piece {
        enum class Field { Literal, Date, Time, Direction, Number, Name, Anything };
        Field field = Field::Literal;
        std::string text;  // the literal text
    };

private:
    Kind schemeKind = Kind::Auto;
    std::vector<Piece> pieces;
};

// The schemes one by one, for the name without its extension (the base
// name; BCR and FreePBX names hold dots before it). True when the scheme
// reads the whole name; fields are then filled, otherwise left as they are.
bool ReadVellowinName(const std::string& entryName, RecordingFileName& fields);
bool ReadBcrName(std::string_view baseName, RecordingFileName& fields);
bool ReadFreePbxName(std::string_view baseName, RecordingFileName& fields);

// The "2023-07-19T21:53:08.931-04:00" of an ISO 8601 time with seconds
// and a UTC offset (or Z), as RFC 3339 writes it: the time as written and
// the offset. False when the text is not such a time.
bool ReadIsoTimestamp(std::string_view text, RecordingFileName& fields);

// The time on this machine's clock, "YYYY-MM-DD HH:MM:SS", of a timestamp
// written with a UTC offset; empty when the timestamp is not a valid time.
std::string LocalClockTime(const std::string& timestamp, int16_t utcOffsetMinutes);

// "YYYY-MM-DD HH:MM:SS" on this machine's clock of a time in nanoseconds
// since the epoch.
std::string LocalClockTimeOf(int64_t nanosecondsSinceEpoch);
