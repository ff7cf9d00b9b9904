#include "FuzzInput.h"

#include "core/text/TextCase.h"
#include "core/transcript/Transcription.h"
#include "core/transcript/TranscriptionFile.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The fast reader must give what jsoncpp gives: results, log lines and
// segments.
void CompareParsers(const std::string& path)
{
    std::string buffer;
    TranscriptionFileContent fast;
    TranscriptionFileContent reference;
    ReadTranscriptionFile(path, fast, buffer, nullptr, TranscriptionParser::Fast);
    ReadTranscriptionFile(path, reference, buffer, nullptr, TranscriptionParser::Reference);
    if (fast.readResult != reference.readResult || fast.dataResult != reference.dataResult
        || fast.readLog.lines() != reference.readLog.lines() || fast.dataLog.lines() != reference.dataLog.lines()
        || fast.data.searchText() != reference.data.searchText() || fast.data.joinedText() != reference.data.joinedText())
        std::abort();
    const std::vector<Transcription> a = fast.data.segments();
    const std::vector<Transcription> b = reference.data.segments();
    if (a.size() != b.size())
        std::abort();
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].from != b[i].from || a[i].to != b[i].to || a[i].text != b[i].text)
            std::abort();
}

} // namespace

// A transcription file as the speech-to-text program might leave it. What
// the compact form gives back must be the segments as read, and its search
// text their joined lower case; the fast reader must read it as jsoncpp does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SilenceLog();
    const std::string path = WriteFuzzInput(data, size, ".json");
    CompareParsers(path);
    Json::Value root;
    if (ReadJsonFile(path, root) != 0)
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
