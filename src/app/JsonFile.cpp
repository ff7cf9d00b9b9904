#include "app/JsonFile.h"

#include "platform/FileSystem.h"

#include <json/reader.h>

int ParseJsonFile(const std::string& path, Json::Value& root, std::string& buffer, uint64_t maxBytes)
{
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
    return ParseJsonText(buffer, root);
}

int ParseJsonText(const std::string& text, Json::Value& root)
{
    try {
        Json::Reader reader;
        return reader.parse(text.data(), text.data() + text.size(), root, true) ? 0 : 2;
    } catch (...) {
        return 1;
    }
}

int ParseJsonFile(const std::string& path, Json::Value& root)
{
    std::string buffer;
    return ParseJsonFile(path, root, buffer);
}
