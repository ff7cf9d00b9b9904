/*
 * Builds the block list of the dialogue from a record's segments and answers questions about it.
 * BuildDialogue copies the segments into blocks, merging two channels by end time, and BlockAtTime
 * later finds a position in such a list. Because the merge follows end times, start times may go
 * back and forth in the list.
 */
#include "core/dialogue/Dialogue.h"

#include "core/transcript/AudioFileChannel.h"

namespace {

void Append(std::vector<DialogueBlock>& blocks, const Transcription& segment, uint8_t channel)
{
    blocks.push_back({segment.from, segment.to, channel, segment.text});
}

} // namespace

std::vector<DialogueBlock> BuildDialogue(const S_RECORD& record)
{
    std::vector<DialogueBlock> blocks;
    if (record.hasMonoTranscription) {
        const std::vector<Transcription> segments = record.localTranscription.segments();
        blocks.reserve(segments.size());
        for (const Transcription& segment : segments)
            Append(blocks, segment, MONO);
        return blocks;
    }
    if (!record.hasStereoTranscription)
        return blocks;
    // Exhaustion is told by the index, not by an end time of all bits set,
    // so a segment that claims to end there is still shown.
    const std::vector<Transcription> local = record.localTranscription.segments();
    const std::vector<Transcription> remote = record.remoteTranscription.segments();
    blocks.reserve(local.size() + remote.size());
    size_t localIndex = 0;
    size_t remoteIndex = 0;
    while (localIndex < local.size() || remoteIndex < remote.size()) {
        // The exhaustion test comes first, so remote is never read past its end. Local ends 900
        // and 4000 with a remote end 2500 give L, R, L.
        const bool localFirst = remoteIndex == remote.size()
            || (localIndex < local.size() && local[localIndex].to < remote[remoteIndex].to);
        if (localFirst)
            Append(blocks, local[localIndex++], L);
        else
            Append(blocks, remote[remoteIndex++], R);
    }
    return blocks;
}

std::string PartyName(const S_RECORD& record)
{
    return record.contactName.empty() ? record.number : record.contactName;
}

int BlockAtTime(const std::vector<DialogueBlock>& blocks, uint64_t milliseconds)
{
    int spanning = -1;
    int started = -1;
    for (size_t index = 0; index < blocks.size(); ++index) {
        const DialogueBlock& block = blocks[index];
        // Skipped, not stopped at: a later block in the list may have started earlier.
        if (block.from > milliseconds)
            continue;
        const int position = static_cast<int>(index);
        if (started < 0 || block.from > blocks[static_cast<size_t>(started)].from)
            started = position;
        // The end is exclusive: a block from 1000 to 2000 spans 1999, but at 2000 it counts only
        // as started.
        if (milliseconds < block.to
            && (spanning < 0 || block.from > blocks[static_cast<size_t>(spanning)].from))
            spanning = position;
    }
    return spanning >= 0 ? spanning : started;
}
