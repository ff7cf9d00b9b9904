/*
 * Writes dialogue blocks and bookmarks as plain text, SubRip or WebVTT. ExportTranscript turns the
 * blocks into cues with cleaned, single-line texts, inserts the bookmarks among them and hands the
 * list to the writer of the format. The plain text keeps that order, while the two subtitle
 * writers sort a copy by start time. Bookmarks have to be inserted before the sort, which keeps
 * them ahead of blocks with the same start.
 */
#include "core/dialogue/TranscriptExport.h"

#include "core/transcript/AudioFileChannel.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at text[at], 0 if ill-formed.
size_t SequenceLength(std::string_view text, size_t at)
{
    const auto byte = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    // The range allowed for the second byte, narrowed below for some leads: after E0 and F0 it
    // shuts out overlong forms, after ED the surrogates, after F4 anything above U+10FFFF. Leads
    // C0 and C1 could only begin overlong forms and are refused outright.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off by the end of the text is refused without
    // reading beyond it.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (size_t index = at + 2; index < at + length; ++index)
        if (byte(index) < 0x80 || byte(index) > 0xBF)
            return 0;
    return length;
}

bool IsSpace(char c)
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass
    // as control characters, destroying UTF-8 text.
    return c == ' ' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// One line of well-formed UTF-8: control characters and line breaks become
// single spaces, the ends are trimmed, ill-formed bytes become U+FFFD.
std::string CleanText(std::string_view text)
{
    std::string clean;
    clean.reserve(text.size());
    bool pendingSpace = false;
    for (size_t at = 0; at < text.size();) {
        if (IsSpace(text[at])) {
            // A space is only noted here and written before the next visible character, so leading
            // and trailing ones vanish: " a\r\n b " becomes "a b".
            pendingSpace = !clean.empty();
            ++at;
            continue;
        }
        if (pendingSpace)
            clean += ' ';
        pendingSpace = false;
        const size_t length = SequenceLength(text, at);
        // Only one byte is skipped, so that a good character right after a broken sequence
        // survives: E2 82 41 gives two replacement characters and "A".
        if (length == 0) {
            clean += kReplacementCharacter;
            ++at;
        } else {
            clean.append(text.substr(at, length));
            at += length;
        }
    }
    return clean;
}

std::string EscapeWebVtt(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    // One pass over the input, so the ampersands of the inserted entities are not escaped again.
    // "-->" becomes "--&gt;" and cannot be taken for a timing line.
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// "01:02:03" followed by the milliseconds after the separator, or without
// them when the separator is 0.
std::string ClockTime(uint32_t milliseconds, char separator)
{
    // Fractions are cut, not rounded: 83456 ms gives 00:01:23, or 00:01:23,456 with a comma. Hours
    // do not wrap at 24 and may take more than two digits.
    const uint32_t seconds = milliseconds / 1000;
    char text[32];
    if (separator == 0)
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%03u", seconds / 3600, seconds / 60 % 60, seconds % 60,
                      separator, milliseconds % 1000);
    return text;
}

// One entry of the export, times in milliseconds and to never before from. The speaker and text
// are already cleaned but not escaped, which is left to WebVtt; an empty speaker makes the writers
// leave out its prefix.
struct Cue {
    uint32_t from;
    uint32_t to;
    std::string speaker;
    std::string text;
    bool bookmark = false;
};

constexpr const char* kBookmarkSpeaker = "Bookmark";

std::vector<Cue> Cues(const std::vector<DialogueBlock>& blocks, const std::string& partyName,
                      const std::string& localName)
{
    std::vector<Cue> cues;
    cues.reserve(blocks.size());
    for (const DialogueBlock& block : blocks) {
        std::string text = CleanText(block.text);
        if (text.empty())
            continue;
        const std::string speaker
            = block.channel == L && !localName.empty() ? localName : SpeakerName(block.channel, partyName);
        // A block that claims to end before it starts becomes a cue of zero length. The speaker is
        // cleaned too, since a line break in a name would split the cue.
        cues.push_back({block.from, std::max(block.from, block.to), CleanText(speaker), std::move(text)});
    }
    return cues;
}

void InsertBookmarks(std::vector<Cue>& cues, const std::vector<Bookmark>& bookmarks)
{
    for (const Bookmark& bookmark : bookmarks) {
        // Searched afresh for each bookmark, as inserting invalidates iterators. Bookmark cues are
        // passed over, so bookmarks that fall before the same block keep their given order; with
        // no later block they go to the end.
        const auto before = std::find_if(cues.begin(), cues.end(),
            [&](const Cue& cue) { return !cue.bookmark && cue.from >= bookmark.at; });
        // Added in 64 bits and then capped: a bookmark at 4294967000 ends at 4294967295 instead of
        // wrapping round to 1704.
        const uint64_t end = uint64_t{bookmark.at} + kBookmarkCueMs;
        cues.insert(before, Cue{bookmark.at, static_cast<uint32_t>(std::min<uint64_t>(end, UINT32_MAX)), kBookmarkSpeaker,
                            CleanText(bookmark.label), true});
    }
}

// Subtitle players show cues in the order of their start times.
std::vector<Cue> ByStartTime(std::vector<Cue> cues)
{
    // The sort must be stable, so that cues with equal starts stay in dialogue order.
    std::stable_sort(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) { return a.from < b.from; });
    return cues;
}

std::string PlainText(const std::vector<Cue>& cues)
{
    std::string text;
    for (const Cue& cue : cues) {
        text += '[' + ClockTime(cue.from, 0) + "] ";
        if (!cue.speaker.empty())
            text += cue.speaker + ": ";
        text += cue.text + '\n';
    }
    return text;
}

std::string SubRip(const std::vector<Cue>& cues)
{
    std::string text;
    int number = 0;
    // Numbered after sorting, so the numbers rise with the start times.
    for (const Cue& cue : ByStartTime(cues)) {
        text += std::to_string(++number) + '\n';
        text += ClockTime(cue.from, ',') + " --> " + ClockTime(cue.to, ',') + '\n';
        if (!cue.speaker.empty())
            text += cue.speaker + ": ";
        // The blank line ends the cue; the cleaned text holds no line break that could end it
        // early.
        text += cue.text + "\n\n";
    }
    return text;
}

std::string WebVtt(const std::vector<Cue>& cues)
{
    std::string text = "WEBVTT\n\n";
    // Bookmarks are counted apart from the other cues, which get no identifier line, so theirs run
    // bookmark-1, bookmark-2 in order of time.
    int bookmarks = 0;
    for (const Cue& cue : ByStartTime(cues)) {
        if (cue.bookmark) {
            text += "bookmark-" + std::to_string(++bookmarks) + '\n';
            text += ClockTime(cue.from, '.') + " --> " + ClockTime(cue.to, '.') + '\n';
            // The text is escaped before the tags go round it, so only the tags act as markup.
            text += "<c.bookmark>" + EscapeWebVtt(cue.speaker + ": " + cue.text) + "</c>\n\n";
            continue;
        }
        text += ClockTime(cue.from, '.') + " --> " + ClockTime(cue.to, '.') + '\n';
        if (!cue.speaker.empty())
            text += "<v " + EscapeWebVtt(cue.speaker) + '>';
        text += EscapeWebVtt(cue.text) + "\n\n";
    }
    return text;
}

bool EndsWithNoCase(const std::string& text, std::string_view ending)
{
    if (text.size() < ending.size())
        return false;
    // Only the characters of text are lowered, and only ASCII letters, so ending must be given in
    // lower case. The size check above keeps the start of the comparison inside text.
    return std::equal(ending.begin(), ending.end(), text.end() - static_cast<ptrdiff_t>(ending.size()),
                      [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b); });
}

} // namespace

TranscriptFormat TranscriptFormatForFile(const std::string& path)
{
    if (EndsWithNoCase(path, ".srt"))
        return TranscriptFormat::SubRip;
    if (EndsWithNoCase(path, ".vtt"))
        return TranscriptFormat::WebVtt;
    return TranscriptFormat::PlainText;
}

std::string SpeakerName(uint8_t channel, const std::string& partyName)
{
    switch (channel) {
    case L:
        return "Me";
    case R:
        return partyName.empty() ? "Remote party" : partyName;
    default:
        return {};
    }
}

std::string ExportTranscript(const std::vector<DialogueBlock>& blocks, const std::string& partyName,
                             TranscriptFormat format)
{
    return ExportTranscript(blocks, partyName, format, {});
}

std::string ExportTranscript(const std::vector<DialogueBlock>& blocks, const std::string& partyName,
                             TranscriptFormat format, const std::vector<Bookmark>& bookmarks,
                             const std::string& localName)
{
    std::vector<Cue> cues = Cues(blocks, partyName, localName);
    InsertBookmarks(cues, bookmarks);
    switch (format) {
    case TranscriptFormat::SubRip:
        return SubRip(cues);
    case TranscriptFormat::WebVtt:
        return WebVtt(cues);
    case TranscriptFormat::PlainText:
    // A value outside the enumeration is written as plain text as well.
    default:
        return PlainText(cues);
    }
}
