#include "core/catalogue/RecordingFileName.h"

#include "core/audio/AudioFileTypes.h"

#include "core/text/Utils.h"

#include <cstdio>
#include <string_view>

namespace {

// Takes the field in front of the first "_" of rest. The field is recognised
// only when an "_" follows it; rest moves past the "_" unless that "_" is
// its last character, in which case rest stays as it is.
std::string_view TakeField(std::string_view& rest)
{
    const size_t separator = rest.find('_');
    if (separator == std::string_view::npos)
        return {};
    const std::string_view field = rest.substr(0, separator);
    if (separator + 1 < rest.size())
        rest.remove_prefix(separator + 1);
    return field;
}

std::string FormatTimestamp(std::string_view date, std::string_view time)
{
    if (date.size() != 8 || time.size() != 6)
        return {};
    char text[20];
    std::snprintf(text, sizeof(text), "%.4s-%.2s-%.2s %.2s:%.2s:%.2s", date.data(), date.data() + 4,
                  date.data() + 6, time.data(), time.data() + 2, time.data() + 4);
    return text;
}

int8_t DirectionCode(std::string_view field)
{
    if (field == "1")
        return 1;
    if (field == "0")
        return 2;
    return 0;
}

} // namespace

bool IsRecordingFileName(const std::string& entryName)
{
    return IsAudioFileName(entryName);
}

RecordingFileName ParseRecordingFileName(const std::string& entryName)
{
    std::string_view rest(entryName);
    rest = rest.substr(0, rest.find('.'));

    RecordingFileName fields;
    const std::string_view date = TakeField(rest);
    const std::string_view time = TakeField(rest);
    fields.timestamp = FormatTimestamp(date, time);
    fields.direction = DirectionCode(TakeField(rest));

    const std::string_view numberField = rest.substr(0, rest.find('_'));
    std::string number = DecodeBase64(std::string(numberField), true);
    const size_t zeroByte = number.find('\0');
    if (zeroByte != std::string::npos)
        number.resize(zeroByte);
    fields.number = std::move(number);
    return fields;
}
