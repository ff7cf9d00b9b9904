#pragma once

#include "core/dialogue/Dialogue.h"
#include "core/notes/RecordingNotes.h"

#include <string>
#include <vector>

// The written forms of a transcript. All are UTF-8; each block's text is
// trimmed, its line breaks become spaces, and a block without words is left
// out.
enum class TranscriptFormat {
    PlainText, // "[00:01:23] Me: text", one block a line, in dialogue order
    SubRip,    // .srt: numbered cues, "Me: text", by start time
    WebVtt,    // .vtt: cues by start time, speakers as <v Me> voice tags
};

// By the file name's extension, in any case: ".srt" SubRip, ".vtt" WebVTT,
// anything else plain text.
TranscriptFormat TranscriptFormatForFile(const std::string& path);

// The speaker of a block: "Me" for the local side, the party's name for the
// remote one ("Remote party" when it has none), nothing for a mono block.
std::string SpeakerName(uint8_t channel, const std::string& partyName);

std::string ExportTranscript(const std::vector<DialogueBlock>& blocks, const std::string& partyName,
                             TranscriptFormat format);

// The same with the call's bookmarks among the blocks, each before the
// first block that starts at or after it ("[00:02:41] Bookmark: price
// agreed"; in SubRip and WebVTT a cue of its own, two seconds long, the
// WebVTT one with the class "bookmark"), and the local side named
// localName instead of "Me" when it is not empty.
std::string ExportTranscript(const std::vector<DialogueBlock>& blocks, const std::string& partyName,
                             TranscriptFormat format, const std::vector<Bookmark>& bookmarks,
                             const std::string& localName = {});

inline constexpr uint32_t kBookmarkCueMs = 2000;
