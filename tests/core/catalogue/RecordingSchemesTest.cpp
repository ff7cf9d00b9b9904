/*
 * Checks how a recording's file name becomes a timestamp, direction, number, caller name and UTC
 * offset under a naming scheme picked by a setting string. Tables pair a file name with its
 * expected fields: Scheme() parses the setting, read() takes the name apart, and ExpectFields()
 * compares the result. Further tests cover the fallback to ParseRecordingFileName(), templates
 * with fields in braces, settings that are refused, the accepted audio extensions, and sorting
 * calls made at different offsets.
 */
#include "core/catalogue/Catalogue.h"
#include "core/catalogue/RecordingFileName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// name is the file name handed to read(); the other members are what must come out of it. The
// caller's name is kept in callerName so that the two are not mixed up.
struct SchemeCase {
    std::string name;
    std::string timestamp;
    int direction;
    std::string number;
    std::string callerName;
    int offsetMinutes; // kNoOffset: none written
};

// Zero cannot mark a missing offset, because "+0000" in a name is a real offset of 0 minutes with
// hasUtcOffset set. The marker must stay outside the offsets that the cases expect, which run from
// -330 to 840.
constexpr int kNoOffset = 9999;

// Uses EXPECT because a GoogleTest ASSERT cannot be used in a function that returns a value. A
// refused setting is therefore recorded with its error text, and the caller goes on with the
// scheme FromSetting() left behind.
NamingScheme Scheme(const std::string& setting)
{
    NamingScheme scheme;
    std::string error;
    EXPECT_EQ(NamingScheme::FromSetting(setting, scheme, error), 0) << setting << ": " << error;
    return scheme;
}

void ExpectFields(const RecordingFileName& fields, const SchemeCase& c)
{
    EXPECT_EQ(fields.timestamp, c.timestamp) << c.name;
    EXPECT_EQ(fields.direction, c.direction) << c.name;
    EXPECT_EQ(fields.number, c.number) << c.name;
    EXPECT_EQ(fields.name, c.callerName) << c.name;
    // Presence is checked in both directions, so an offset found where none is written fails too.
    // The minutes are compared only when one is expected, which leaves their value open otherwise.
    EXPECT_EQ(fields.hasUtcOffset, c.offsetMinutes != kNoOffset) << c.name;
    if (c.offsetMinutes != kNoOffset) {
        EXPECT_EQ(fields.utcOffsetMinutes, c.offsetMinutes) << c.name;
    }
}

// Names as the recorders write them, read by "auto".
const std::vector<SchemeCase> kAutoCases = {
    // BCR's default template: the optional direction, SIM slot, number and names.
    { "20230414_215701.545+0200_out_+11234567890_Jane_Doe.oga", "2023-04-14 21:57:01", kDirectionOutgoing,
        "+11234567890", "Jane_Doe", 120 },
    { "20230414_215701.545+0200_in_sim2_+11234567890_Jane Doe.m4a", "2023-04-14 21:57:01", kDirectionIncoming,
        "+11234567890", "Jane Doe", 120 },
    { "20231231_235959.001-0530_conference.flac", "2023-12-31 23:59:59", kDirectionConference, "", "", -330 },
    { "20230414_215701.545+0000_+4930123.wav", "2023-04-14 21:57:01", kDirectionUnknown, "+4930123", "", 0 },
    { "20230414_215701.545+0200_out_Anonymous caller.oga", "2023-04-14 21:57:01", kDirectionOutgoing, "",
        "Anonymous caller", 120 },
    { "20230414_215701.545+0200.oga", "2023-04-14 21:57:01", kDirectionUnknown, "", "", 120 },
    { "20240229_000000.000+1400_in_sim1_*86.ogg", "2024-02-29 00:00:00", kDirectionIncoming, "*86", "", 840 },
    // FreePBX: which number is the other party's depends on the call type.
    { "out-5551234-101-20240305-143000-1709649000.12.wav", "2024-03-05 14:30:00", kDirectionOutgoing, "5551234", "",
        kNoOffset },
    { "in-5550000-5551234-20240305-143000-1709649000.12.WAV", "2024-03-05 14:30:00", kDirectionIncoming, "5551234",
        "", kNoOffset },
    { "external-201-+15551234-20240305-143000-1709649000.12.wav", "2024-03-05 14:30:00", kDirectionIncoming,
        "+15551234", "", kNoOffset },
    { "exten-201-5551234-20240305-143000-1709649000.wav", "2024-03-05 14:30:00", kDirectionIncoming, "5551234", "",
        kNoOffset },
    { "q-500-5551234-20240305-143000-1709649000.12.gsm", "2024-03-05 14:30:00", kDirectionIncoming, "5551234", "",
        kNoOffset },
    { "rg-600-5551234-20240305-143000-1709649000.12.wav", "2024-03-05 14:30:00", kDirectionIncoming, "5551234", "",
        kNoOffset },
    { "internal-201-202-20240305-143000-1709649000.12.wav", "2024-03-05 14:30:00", kDirectionOther, "202", "",
        kNoOffset },
    { "force-08211234-3201-20250327-092517-1743042317.12206.wav", "2025-03-27 09:25:17", kDirectionOther, "08211234",
        "", kNoOffset },
    { "conf-1000-1000-20240305-143000-1709649000.12.wav", "2024-03-05 14:30:00", kDirectionConference, "1000", "",
        kNoOffset },
    { "OUT101-20240305-143000-1709649000.12.wav", "2024-03-05 14:30:00", kDirectionOutgoing, "", "", kNoOffset },
    { "q500-20240305-143000-1709649000.12.wav", "2024-03-05 14:30:00", kDirectionIncoming, "", "", kNoOffset },
    // This application's own names keep exactly their fields, in any audio format.
    { "20240131_154502_1_MTIz.mp3", "2024-01-31 15:45:02", kDirectionIncoming, "123", "", kNoOffset },
    { "20240131_154502_0_MTIz_extra.WAV", "2024-01-31 15:45:02", kDirectionOutgoing, "123", "", kNoOffset },
};

// Names no scheme reads completely: today's rule, whatever it makes of them.
const std::vector<std::string> kUnreadable = {
    "holiday voicemail.mp3",
    "20240131_154504_2_MTIz.wav",                        // our scheme without a direction
    "20230414_215701+0200_out_+1123.oga",                // BCR's date without milliseconds
    "20230414_215701.545+2500_out_+1123.oga",            // no such offset
    "20230231_215701.545+0200_out_+1123.oga",            // no such day
    "out-5551234-101-20241305-143000-1709649000.12.wav", // no such month
    "talk-5551234-101-20240305-143000-1709649000.12.wav", // no such call type
    "out-5551234-101-20240305-143000-17096x9000.12.wav",  // not a unique id
};

} // namespace

// Offsets are signed minutes: "-0530" is -(5 * 60 + 30) = -330 and "+1400" is 840. In
// "in-5550000-5551234-..." the second number is the caller, while in "out-5551234-101-..." the
// first one is the party called.
TEST(RecordingSchemesTest, AutoReadsEachRecordersNames)
{
    const NamingScheme scheme = Scheme("auto");
    for (const SchemeCase& c : kAutoCases)
        ExpectFields(scheme.read(c.name), c);
}

// The expected values come from ParseRecordingFileName() at run time, so this pins the agreement
// of the two and not particular results. A scheme that filled in fields before giving up on a name
// would show up here as a difference.
TEST(RecordingSchemesTest, NamesNoSchemeReadsKeepTodaysRule)
{
    const NamingScheme scheme = Scheme("auto");
    for (const std::string& name : kUnreadable) {
        const RecordingFileName today = ParseRecordingFileName(name);
        const RecordingFileName fields = scheme.read(name);
        EXPECT_EQ(fields.timestamp, today.timestamp) << name;
        EXPECT_EQ(fields.direction, today.direction) << name;
        EXPECT_EQ(fields.number, today.number) << name;
        // The caller's name and the offset have no counterpart in the older rule, so they must
        // stay unset, even for a name that visibly holds "+0200".
        EXPECT_TRUE(fields.name.empty()) << name;
        EXPECT_FALSE(fields.hasUtcOffset) << name;
    }
}

TEST(RecordingSchemesTest, NamedSchemeReadsOnlyItsOwnNames)
{
    const std::string bcr = "20230414_215701.545+0200_out_+11234567890_Jane_Doe.oga";
    const std::string freePbx = "out-5551234-101-20240305-143000-1709649000.12.wav";
    const std::string ours = "20240131_154502_1_MTIz.wav";

    EXPECT_EQ(Scheme("bcr").read(bcr).number, "+11234567890");
    // A recorder's scheme chosen by name does not fall back to another rule: a foreign name yields
    // no timestamp. The setting is also accepted in capitals.
    EXPECT_TRUE(Scheme("BCR").read(ours).timestamp.empty());
    EXPECT_TRUE(Scheme("bcr").read(freePbx).timestamp.empty());
    EXPECT_EQ(Scheme("freepbx").read(freePbx).number, "5551234");
    EXPECT_TRUE(Scheme("freepbx").read(bcr).timestamp.empty());
    // "asterisk" is accepted as a setting as well, and reads the names FreePBX writes.
    EXPECT_EQ(Scheme("asterisk").read(freePbx).direction, kDirectionOutgoing);
    // Our scheme named alone is today's rule even where it reads little.
    EXPECT_EQ(Scheme("vellowin").read(ours).number, "123");
    EXPECT_EQ(Scheme("vellowin").read(bcr).timestamp, ParseRecordingFileName(bcr).timestamp);
    EXPECT_EQ(Scheme("").read(bcr).number, "+11234567890");
}

TEST(RecordingSchemesTest, TemplatesReadWhatEachFieldAccepts)
{
    struct TemplateCase {
        std::string setting;
        SchemeCase expected;
    };
    // Some fields stop early and others stretch. In "225406577" {time} takes 225406 and {*} takes
    // 577. "Jane van Doe INCOMING" makes {name} run over spaces until {direction} fits. In
    // "T101010.250+0100" the fraction and offset belong to {time}, giving 60 minutes, but in
    // "101010-0100" the template's own "-" claims the dash, so 0100 is the number. In
    // "rec_2_x_555_Jane_Doe" the first fitting number, 2, is taken and the rest goes to {name}.
    const std::vector<TemplateCase> cases = {
        { "call {date} {time} {number}",
            { "call 2024-03-05 14-30-00 +4930123.mp3", "2024-03-05 14:30:00", kDirectionUnknown, "+4930123", "",
                kNoOffset } },
        { "{number}_{date}_{time}{*}",
            { "+48123456789_20240506_225406577.amr", "2024-05-06 22:54:06", kDirectionUnknown, "+48123456789", "",
                kNoOffset } },
        { "{name} {direction} {date}_{time}",
            { "Jane van Doe INCOMING 20240101_101010.m4a", "2024-01-01 10:10:10", kDirectionIncoming, "",
                "Jane van Doe", kNoOffset } },
        { "{date}T{time}_{direction}_{number}",
            { "20240101T101010.250+0100_outbound_123.wav", "2024-01-01 10:10:10", kDirectionOutgoing, "123", "", 60 } },
        { "{date}_{time}-{number}",
            { "20240101_101010-0100.wav", "2024-01-01 10:10:10", kDirectionUnknown, "0100", "", kNoOffset } },
        { "{*}_{number}_{name}",
            { "rec_2_x_555_Jane_Doe.ogg", "", kDirectionUnknown, "2", "x_555_Jane_Doe", kNoOffset } },
        // A name that does not fit the template tells nothing.
        { "call {date} {time} {number}",
            { "call 2024-03-05 14-30-00 Jane.mp3", "", kDirectionUnknown, "", "", kNoOffset } },
        { "{date}_{time}",
            { "20241301_101010.wav", "", kDirectionUnknown, "", "", kNoOffset } },
    };
    for (const TemplateCase& c : cases)
        ExpectFields(Scheme(c.setting).read(c.expected.name), c.expected);
}

TEST(RecordingSchemesTest, TemplateMistakesAreToldAndMeanAuto)
{
    // The mistakes in turn: date and time with nothing between them, an unknown field, no field at
    // all, a brace that is not closed and one that is not opened.
    for (const std::string setting : { "{date}{time}", "{when}_{number}", "recordings", "{date", "date}_{time}" }) {
        NamingScheme scheme;
        std::string error;
        EXPECT_EQ(NamingScheme::FromSetting(setting, scheme, error), -1) << setting;
        EXPECT_FALSE(error.empty()) << setting;
        // A caller that goes on after the error still holds a usable scheme, one that reads names
        // as "auto" does.
        EXPECT_EQ(scheme.kind(), NamingScheme::Kind::Auto) << setting;
    }
}

// The name is 200 underscores and the template has five "_" separators, which can be placed among
// them in about 2.5 billion ways. None succeeds, since the name holds no "x" for the end. Trying
// them one by one would keep the test running practically without end, so read() has to bound its
// search.
TEST(RecordingSchemesTest, HostileNameAgainstManyFieldsEnds)
{
    const NamingScheme scheme = Scheme("{*}_{name}_{*}_{name}_{*}_{number}x");
    const std::string name = std::string(200, '_') + ".wav";
    EXPECT_TRUE(scheme.read(name).number.empty());
}

TEST(RecordingSchemesTest, AudioExtensionsInAnyCase)
{
    // Only the last extension counts, in any case: "a.b.wav" is a recording and "a.wav.bak" below
    // is not. A bare "wav" without a dot and "a.wav " with a trailing space are refused too.
    for (const std::string name : { "a.wav", "a.WAV", "a.Ogg", "a.oga", "a.opus", "a.flac", "a.mp3", "a.M4A", "a.amr",
             "a.3gp", "a.gsm", "a.b.wav" })
        EXPECT_TRUE(IsRecordingFileName(name)) << name;
    for (const std::string name : { "a.json", "a_L.json", "a.wav.bak", "a", "wav", "a.wav ", "a.txt" })
        EXPECT_FALSE(IsRecordingFileName(name)) << name;
}

TEST(RecordingSchemesTest, OffsetsGiveTheOrderOfTheCalls)
{
    // 21:57 at UTC+2 is 19:57 UTC; 16:00 at UTC-4 is 20:00 UTC, the later call.
    S_RECORD east;
    east.timestamp = "2023-04-14 21:57:01";
    east.hasUtcOffset = true;
    east.utcOffsetMinutes = 120;
    east.localTime = LocalClockTime(east.timestamp, 120);
    // Copying keeps the remaining fields equal, so the order below is decided by what is set here.
    S_RECORD west = east;
    west.timestamp = "2023-04-14 16:00:00";
    west.utcOffsetMinutes = -240;
    west.localTime = LocalClockTime(west.timestamp, -240);
    west.number = "west";

    // The written timestamps alone would give the opposite order, because 16:00:00 sorts before
    // 21:57:01. The result therefore shows that localTime takes part in the comparison.
    EXPECT_TRUE(CompareRecords(east, west, 1, false));
    EXPECT_FALSE(CompareRecords(west, east, 1, false));
    // Nineteen characters is the length of "YYYY-MM-DD HH:MM:SS". Only the form is checked, not
    // the date the impossible day turns into.
    EXPECT_TRUE(LocalClockTime("2023-02-30 10:00:00", 0).size() == 19); // the clock rolls on; no crash
    EXPECT_TRUE(LocalClockTime("not a time", 0).empty());
}
