/*
 * Edits one segment's text inside a transcription file by splicing bytes, and sets corrected files
 * aside before a new transcription. The kept original doubles as the mark of a corrected file: the
 * first correction creates it, and KeepCorrections looks for it, copies the corrected text away
 * and then moves the original back.
 */
#include "core/transcript/TranscriptCorrection.h"

#include "core/platform/AtomicFile.h"
#include "core/platform/FileSystem.h"
#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/AudioTranscriptionFilename.h"
#include "core/transcript/Transcription.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cerrno>

namespace {

std::string QuotedJson(const std::string& text)
{
    Json::StreamWriterBuilder builder;
    builder["emitUTF8"] = true;
    builder["indentation"] = "";
    return Json::writeString(builder, Json::Value(text));
}

// The text member of the segment at that index, as the reader counts
// segments; nullptr when there is none.
const Json::Value* SegmentText(const Json::Value& root, size_t segmentIndex)
{
    if (!root.isObject())
        return nullptr;
    const Json::Value& items = root["transcription"];
    if (!items.isArray())
        return nullptr;
    size_t segment = 0;
    for (const Json::Value& item : items) {
        Transcription parsed;
        // An item that fails to parse takes no number, just as TranscriptionData::fromJson leaves
        // it out: with items bad, good, good, index 1 is the third item.
        if (parsed.fromJson(item) != 0)
            continue;
        if (segment++ == segmentIndex)
            return &item["text"];
    }
    return nullptr;
}

int CopyFile(const std::string& from, const std::string& to)
{
    std::string bytes;
    if (ReadWholeFile(from, bytes) != 0)
        return errno != 0 ? -errno : -EIO;
    return WriteFileAtomically(to, bytes);
}

} // namespace

int CorrectSegmentText(const std::string& transcriptionPath, size_t segmentIndex, const std::string& expectedText,
                       const std::string& newText)
{
    std::string bytes;
    // Cleared so that a failure that sets no errno is reported as EIO and not as some earlier
    // call's error.
    errno = 0;
    if (ReadWholeFile(transcriptionPath, bytes, kMaxTranscriptionFileBytes) != 0)
        return errno != 0 ? -errno : -EIO;
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(bytes.data(), bytes.data() + bytes.size(), root, true))
        return kSegmentChanged;
    const Json::Value* text = SegmentText(root, segmentIndex);
    if (!text || text->asString() != expectedText)
        return kSegmentChanged;
    // The offsets span the string with its quotes, and QuotedJson supplies new ones: in {"text":"
    // hi"} they are 8 and 13.
    const auto start = static_cast<size_t>(text->getOffsetStart());
    const auto limit = static_cast<size_t>(text->getOffsetLimit());
    if (limit <= start || limit > bytes.size())
        return kSegmentChanged;

    const bool leadingSpace = !expectedText.empty() && expectedText.front() == ' ';
    // With " hello" expected, "hi" is written as " hi" and an empty text as a single space.
    const std::string written = leadingSpace && (newText.empty() || newText.front() != ' ') ? " " + newText : newText;
    const std::string corrected = bytes.substr(0, start) + QuotedJson(written) + bytes.substr(limit);

    // The original goes first: if it cannot be written, the transcription file has not been
    // touched yet.
    const std::string original = GetOriginalTranscriptionFileName(transcriptionPath);
    if (!PathEntryExists(original)) {
        if (const int kept = WriteFileAtomically(original, bytes); kept != 0)
            return kept;
    }
    return WriteFileAtomically(transcriptionPath, corrected);
}

bool IsCorrectedTranscription(const std::string& transcriptionPath)
{
    return FileExists(GetOriginalTranscriptionFileName(transcriptionPath));
}

int KeepCorrections(const std::string& recordingPath, std::vector<std::string>& keptFiles)
{
    keptFiles.clear();
    for (const uint8_t channel : {MONO, L, R}) {
        const std::string path = GetTranscriptionFileName(recordingPath, channel);
        if (!FileExists(path) || !IsCorrectedTranscription(path))
            continue;
        unsigned number = 1;
        while (PathEntryExists(GetCorrectedTranscriptionFileName(path, number)))
            ++number;
        const std::string kept = GetCorrectedTranscriptionFileName(path, number);
        // The copy must succeed before the original replaces the file, which until then holds the
        // sole corrected text.
        if (const int copied = CopyFile(path, kept); copied != 0)
            return copied;
        keptFiles.push_back(kept);
        if (!ReplaceFile(GetOriginalTranscriptionFileName(path), path))
            return errno != 0 ? -errno : -EIO;
    }
    return 0;
}
