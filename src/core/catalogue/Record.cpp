#include "core/catalogue/Record.h"

#include "core/notes/NotesFile.h"
#include "core/platform/FileSystem.h"
#include "core/text/TextCase.h"
#include "core/transcript/Transcription.h"
#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/AudioTranscriptionFilename.h"

#include <json/value.h>

namespace {

int LoadMono(S_RECORD& record, const std::string& path, std::string& buffer)
{
    Json::Value root;
    if (ReadJsonFile(path, root, buffer) != 0 || record.localTranscription.fromJson(root) != 0)
        return -1;
    record.hasMonoTranscription = true;
    record.transcriptCorrected = FileExists(GetOriginalTranscriptionFileName(path));
    return 0;
}

int LoadStereo(S_RECORD& record, const std::string& leftPath, const std::string& rightPath, std::string& buffer)
{
    Json::Value left;
    Json::Value right;
    if (ReadJsonFile(leftPath, left, buffer) != 0 || ReadJsonFile(rightPath, right, buffer) != 0 ||
        record.localTranscription.fromJson(left) != 0 || record.remoteTranscription.fromJson(right) != 0) {
        // Half a pair is no transcription: nothing of it may be found.
        record.localTranscription = {};
        record.remoteTranscription = {};
        return -1;
    }
    record.hasStereoTranscription = true;
    record.transcriptCorrected = FileExists(GetOriginalTranscriptionFileName(leftPath))
        || FileExists(GetOriginalTranscriptionFileName(rightPath));
    return 0;
}

} // namespace

void UpdateSearchForms(S_RECORD& record)
{
    record.numberUpper = ToUpperUtf8(record.number);
    record.contactNameUpper = ToUpperUtf8(record.contactName);
    record.folderUpper = ToUpperUtf8(record.folder);
}

int LoadTranscriptionState(S_RECORD& record, std::string& buffer)
{
    record.hasMonoTranscription = false;
    record.hasStereoTranscription = false;
    record.transcriptCorrected = false;
    record.localTranscription = {};
    record.remoteTranscription = {};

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

void SetRecordNotes(S_RECORD& record, const RecordingNotes& notes)
{
    record.note = notes.note;
    record.tags = notes.tags;
    record.notesUpper = ToUpperUtf8(notes.note + "\n" + TagsText(notes.tags));
    record.tagsUpper.clear();
    if (!notes.tags.empty()) {
        record.tagsUpper = "\n";
        for (const std::string& tag : notes.tags)
            record.tagsUpper += ToUpperUtf8(tag) + "\n";
    }
    record.notesProblem.clear();
}

int LoadNotesState(S_RECORD& record)
{
    NotesFile file(record.fileName);
    const int result = file.read();
    SetRecordNotes(record, file.notes());
    record.notesProblem = file.problem();
    return result;
}
