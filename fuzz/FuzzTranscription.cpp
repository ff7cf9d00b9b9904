#include "FuzzInput.h"

#include "core/text/TextCase.h"
#include "core/transcript/Transcription.h"

#include <cstdlib>
#include <string>
#include <vector>

// A transcription file as the speech-to-text program might leave it. What
// the compact form gives back must be the segments as read, and its search
// text their joined lower case.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SilenceLog();
    Json::Value root;
    if (ReadJsonFile(WriteFuzzInput(data, size, ".json"), root) != 0)
        return 0;
    TranscriptionData parsed;
    if (parsed.fromJson(root) != 0) {
        if (!parsed.empty())
            std::abort();
        return 0;
    }
    std::vector<Transcription> expected;
    std::string joined;
    for (const Json::Value& item : root["transcription"]) {
        Transcription segment;
        if (segment.fromJson(item) != 0)
            continue;
        joined += " " + segment.text;
        expected.push_back(segment);
    }
    const std::vector<Transcription> segments = parsed.segments();
    if (segments.size() != expected.size() || parsed.size() != expected.size())
        std::abort();
    for (size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].from != expected[i].from || segments[i].to != expected[i].to
            || segments[i].text != expected[i].text)
            std::abort();
    }
    if (parsed.searchText() != ToLowerUtf8(joined))
        std::abort();
    return 0;
}
