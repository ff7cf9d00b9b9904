/*
 * Fills the derived parts of a catalogue record: its transcripts, its notes and the upper-case
 * forms the filter uses. The shorter LoadTranscriptionState overloads lead to the one taking
 * CompanionFiles, probing the file system to build that list. It clears the old state, chooses the
 * MONO file or the L and R pair, and passes the paths to LoadMono or LoadStereo. These get
 * contents through a loader that shares the caller's buffer, cache and counters, and fill the
 * record only once the needed files have passed.
 */
#include "core/catalogue/Record.h"

#include "core/catalogue/TranscriptionFileCache.h"
#include "core/notes/NotesFile.h"
#include "core/platform/FileSystem.h"
#include "core/text/TextCase.h"
#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/AudioTranscriptionFilename.h"
#include "core/transcript/TranscriptionFile.h"

namespace {

// One transcription file's content, from the cache when it holds this
// version of the file, else read (and then kept in the cache).
class TranscriptionFileLoader {
public:
    TranscriptionFileLoader(std::string& buffer, TranscriptionFileCache* cache, TranscriptionLoadCounts& counts)
        : buffer(buffer)
        , cache(cache)
        , counts(counts)
    {
    }

    // The identity passed in is the version the caller saw, and the cache is asked for that one.
    // After a read that opened the file it becomes the version read, so the caller must take it
    // after this call.
    void load(const std::string& path, FileIdentity& identity, TranscriptionFileContent& content)
    {
        if (cache) {
            if (std::optional<TranscriptionFileContent> cached = cache->lookup(path, identity)) {
                content = std::move(*cached);
                ++counts.filesFromCache;
                return;
            }
        }
        // Kept under the identity of the version actually read, should it
        // have changed since it was looked at; one that could not be opened
        // (no permission, say) is not kept.
        FileIdentity read;
        ReadTranscriptionFile(path, content, buffer, &read);
        // Counted even when the file could not be opened, so this is the number of attempts, not
        // of successes.
        ++counts.filesRead;
        if (read == FileIdentity {})
            return;
        identity = read;
        // The content is still whole here, since callers flush its logs and move its data out only
        // after load returns. Damaged content is stored too: neither result is looked at.
        if (cache)
            cache->store(path, identity, content);
    }

private:
    std::string& buffer;
    // May be null: then each load reads the file and nothing is kept.
    TranscriptionFileCache* cache;
    TranscriptionLoadCounts& counts;
};

// The identity is taken by value because load may replace it. hasOriginal says that the engine's
// own file stands beside this one, which is what marks a transcript as corrected.
int LoadMono(S_RECORD& record, const std::string& path, FileIdentity identity, bool hasOriginal,
    TranscriptionFileLoader& loader)
{
    TranscriptionFileContent content;
    loader.load(path, identity, content);
    content.readLog.flush();
    if (content.readResult != 0)
        return -1;
    content.dataLog.flush();
    if (content.dataResult != 0)
        return -1;
    record.localTranscription = std::move(content.data);
    record.localFile = identity;
    record.textsLater = content.textsLater ? kLocalTextsLater : 0;
    record.hasMonoTranscription = true;
    record.transcriptCorrected = hasOriginal;
    return 0;
}

// The files are read, then their segments taken, each in the order L, R,
// up to the first failure: the log tells what the first failure was.
int LoadStereo(S_RECORD& record, const std::string& leftPath, FileIdentity left, const std::string& rightPath,
    FileIdentity right, bool hasOriginal, TranscriptionFileLoader& loader)
{
    TranscriptionFileContent leftContent;
    TranscriptionFileContent rightContent;
    loader.load(leftPath, left, leftContent);
    leftContent.readLog.flush();
    if (leftContent.readResult != 0)
        return -1;
    // Read before the left side's data result is looked at. If L has bad data and R cannot be
    // read, the log therefore shows the R read failure and not the L data.
    loader.load(rightPath, right, rightContent);
    rightContent.readLog.flush();
    if (rightContent.readResult != 0)
        return -1;
    leftContent.dataLog.flush();
    if (leftContent.dataResult != 0)
        return -1;
    rightContent.dataLog.flush();
    // Half a pair is no transcription: nothing of it may be found.
    if (rightContent.dataResult != 0)
        return -1;
    // Nothing in the record is touched before this point, so a failure of either side leaves it as
    // the caller cleared it.
    record.localTranscription = std::move(leftContent.data);
    record.remoteTranscription = std::move(rightContent.data);
    record.localFile = left;
    record.remoteFile = right;
    // One bit per side: both left for later gives 1 | 2 = 3, only R gives 2. The cast is there
    // because | on these operands yields an int.
    record.textsLater = static_cast<uint8_t>((leftContent.textsLater ? kLocalTextsLater : 0)
        | (rightContent.textsLater ? kRemoteTextsLater : 0));
    record.hasStereoTranscription = true;
    record.transcriptCorrected = hasOriginal;
    return 0;
}

} // namespace

// Must be called again after number, contactName or folder changes, or the filter goes on matching
// the old values.
void UpdateSearchForms(S_RECORD& record)
{
    record.numberUpper = ToUpperUtf8(record.number);
    record.contactNameUpper = ToUpperUtf8(record.contactName);
    record.folderUpper = ToUpperUtf8(record.folder);
}

int LoadTranscriptionState(S_RECORD& record, std::string& buffer, TranscriptionFileCache* cache, TranscriptionLoadCounts* counts)
{
    CompanionFiles found;
    // No value when the path is missing or is not a regular file.
    const auto identityOf = [](const std::string& path) {
        FileIdentity identity;
        return GetRegularFileIdentity(path, identity) ? std::optional(identity) : std::nullopt;
    };
    const std::string monoPath = GetTranscriptionFileName(record.fileName, MONO);
    found.mono = identityOf(monoPath);
    if (found.mono) {
        found.monoOriginal = FileExists(GetOriginalTranscriptionFileName(monoPath));
    } else {
        const std::string leftPath = GetTranscriptionFileName(record.fileName, L);
        const std::string rightPath = GetTranscriptionFileName(record.fileName, R);
        found.left = identityOf(leftPath);
        found.right = identityOf(rightPath);
        // The originals matter only for a complete pair, so a lone side costs no further file
        // checks.
        if (found.left && found.right) {
            found.leftOriginal = FileExists(GetOriginalTranscriptionFileName(leftPath));
            found.rightOriginal = FileExists(GetOriginalTranscriptionFileName(rightPath));
        }
    }
    return LoadTranscriptionState(record, found, buffer, cache, counts);
}

int LoadTranscriptionState(S_RECORD& record, const CompanionFiles& listed, std::string& buffer,
    TranscriptionFileCache* cache, TranscriptionLoadCounts* counts)
{
    // Cleared first so that a record loaded before keeps no transcript whose files have since
    // gone. transcriptionFailure is not part of this and stays.
    record.hasMonoTranscription = false;
    record.hasStereoTranscription = false;
    record.transcribedSide = 0;
    record.transcriptCorrected = false;
    record.localTranscription = {};
    record.remoteTranscription = {};
    record.localFile = {};
    record.remoteFile = {};
    record.textsLater = 0;

    // Gives the loader something to count into when the caller passed no counts.
    TranscriptionLoadCounts ignored;
    TranscriptionFileLoader loader(buffer, cache, counts ? *counts : ignored);
    // A MONO file, even a damaged one, hides the L and R files.
    if (listed.mono)
        return LoadMono(record, GetTranscriptionFileName(record.fileName, MONO), *listed.mono, listed.monoOriginal,
            loader);
    if (listed.left && listed.right)
        return LoadStereo(record, GetTranscriptionFileName(record.fileName, L), *listed.left,
            GetTranscriptionFileName(record.fileName, R), *listed.right, listed.leftOriginal || listed.rightOriginal,
            loader);
    // Exactly one side is there: with only R listed, transcribedSide becomes R and the result is
    // still -1. With neither it stays 0.
    if (listed.left.has_value() != listed.right.has_value())
        record.transcribedSide = listed.left ? L : R;
    return -1;
}

int LoadTranscriptionState(S_RECORD& record, std::string& buffer)
{
    return LoadTranscriptionState(record, buffer, nullptr);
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
    // The newline keeps the end of the note from running into the first tag.
    record.notesUpper = ToUpperUtf8(notes.note + "\n" + TagsText(notes.tags));
    record.tagsUpper.clear();
    // Each tag ends up between two newlines, so "\nBILL\n" does not match inside "\nBILLING\n".
    // Without tags the form stays empty.
    if (!notes.tags.empty()) {
        record.tagsUpper = "\n";
        for (const std::string& tag : notes.tags)
            record.tagsUpper += ToUpperUtf8(tag) + "\n";
    }
    record.notesProblem.clear();
}

int LoadNotesState(S_RECORD& record, const CompanionFiles& listed)
{
    if (listed.notes)
        return LoadNotesState(record);
    // Empty notes also wipe any that the record held from an earlier load.
    SetRecordNotes(record, {});
    return 0;
}

int LoadNotesState(S_RECORD& record)
{
    NotesFile file(record.fileName);
    const int result = file.read();
    SetRecordNotes(record, file.notes());
    // Set after SetRecordNotes, which clears notesProblem; the other way round the reason would be
    // lost.
    record.notesProblem = file.problem();
    return result;
}
