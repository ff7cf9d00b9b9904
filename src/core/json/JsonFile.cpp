#include "core/json/JsonFile.h"

#include "core/platform/FileSystem.h"

#include <json/reader.h>
#include <json/writer.h>

namespace {

// jsoncpp writes "* Line 1, Column 3\n  Missing '}' ...\n" for each error;
// a log line and a status bar take the first one on one line.
std::string FirstErrorOnOneLine(const std::string& formatted)
{
    std::string line;
    size_t start = 0;
    for (int part = 0; part < 2 && start < formatted.size(); ++part) {
        size_t end = formatted.find('\n', start);
        if (end == std::string::npos)
            end = formatted.size();
        std::string text = formatted.substr(start, end - start);
        const size_t first = text.find_first_not_of("* ");
        text = first == std::string::npos ? std::string() : text.substr(first);
        if (!text.empty())
            line += (line.empty() ? "" : ": ") + text;
        start = end + 1;
    }
    return line;
}

bool IsBlank(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

} // namespace

int ParseJsonFile(
    const std::string& path, Json::Value& root, std::string& buffer, uint64_t maxBytes, std::string* parseError)
{
    if (parseError)
        parseError->clear();
    try {
        // A file that cannot be opened parses as empty text and fails below;
        // one that was opened but not read is an error while reading.
        const int read = ReadWholeFile(path, buffer, maxBytes);
        if (read == -2)
            return 1;
        if (read == -3)
            return 3;
    } catch (...) {
        return 1;
    }
    return ParseJsonText(buffer, root, parseError);
}

int ParseJsonText(const std::string& text, Json::Value& root, std::string* parseError)
{
    if (parseError)
        parseError->clear();
    try {
        Json::Reader reader;
        if (reader.parse(text.data(), text.data() + text.size(), root, true))
            return 0;
        if (parseError && !IsBlank(text))
            *parseError = FirstErrorOnOneLine(reader.getFormattedErrorMessages());
        return 2;
    } catch (...) {
        return 1;
    }
}

int ParseJsonFile(const std::string& path, Json::Value& root, std::string* parseError)
{
    std::string buffer;
    return ParseJsonFile(path, root, buffer, UINT64_MAX, parseError);
}

std::string FormatJsonFile(const Json::Value& root)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "\t";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, root) + "\n";
}
