#include "recordings/Record.h"

#include "platform/FileSystem.h"
#include "recordings/TextCase.h"
#include "transcription/AudioFileChannel.h"
#include "transcription/AudioTranscriptionFilename.h"

#include <json/value.h>

namespace {

// Every segment's text after one space, so a non-empty result starts with
// a space.
std::string JoinTexts(const TranscriptionData& data)
{
    size_t length = 0;
    for (const Transcription& segment : data.transcription)
        length += 1 + segment.text.size();
    std::string joined;
    joined.reserve(length);
    for (const Transcription& segment : data.transcription) {
        joined += ' ';
        joined += segment.text;
    }
    return joined;
}

// The texts the filter searches: Unicode lower case of the UTF-8 text.
// The case mapping leaves room for texts that grow; a catalogue keeps
// thousands of these, so the slack is given back.
std::string SearchText(const TranscriptionData& data)
{
    std::string text = ToLowerUtf8(JoinTexts(data));
    text.shrink_to_fit();
    return text;
}

int LoadMono(S_RECORD& record, const std::string& path, std::string& buffer)
{
    Json::Value root;
    if (ReadJsonFile(path, root, buffer) != 0 || record.localTranscription.fromJson(root) != 0)
        return -1;
    record.hasMonoTranscription = true;
    record.localText = SearchText(record.localTranscription);
    return 0;
}

int LoadStereo(S_RECORD& record, const std::string& leftPath, const std::string& rightPath, std::string& buffer)
{
    Json::Value left;
    Json::Value right;
    if (ReadJsonFile(leftPath, left, buffer) != 0 || ReadJsonFile(rightPath, right, buffer) != 0 ||
        record.localTranscription.fromJson(left) != 0 || record.remoteTranscription.fromJson(right) != 0)
        return -1;
    record.hasStereoTranscription = true;
    record.localText = SearchText(record.localTranscription);
    record.remoteText = SearchText(record.remoteTranscription);
    return 0;
}

} // namespace

void UpdateSearchForms(S_RECORD& record)
{
    record.numberUpper = ToUpperUtf8(record.number);
    record.contactNameUpper = ToUpperUtf8(record.contactName);
}

int LoadTranscriptionState(S_RECORD& record, std::string& buffer)
{
    record.hasMonoTranscription = false;
    record.hasStereoTranscription = false;
    record.localText.clear();
    record.remoteText.clear();

    // A MONO file, even a damaged one, hides the L and R files.
    const std::string monoPath = GetTranscriptionFileName(record.fileName, MONO);
    if (FileExists(monoPath))
        return LoadMono(record, monoPath, buffer);
    const std::string leftPath = GetTranscriptionFileName(record.fileName, L);
    const std::string rightPath = GetTranscriptionFileName(record.fileName, R);
    if (FileExists(leftPath) && FileExists(rightPath))
        return LoadStereo(record, leftPath, rightPath, buffer);
    return -1;
}

int LoadTranscriptionState(S_RECORD& record)
{
    std::string buffer;
    return LoadTranscriptionState(record, buffer);
}
