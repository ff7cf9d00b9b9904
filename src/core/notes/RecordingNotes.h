#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A moment of a call the user marked: a time with a short label.
struct Bookmark {
    uint32_t at = 0;   // ms from the start of the recording
    std::string label; // UTF-8

    bool operator==(const Bookmark&) const = default;
};

// What the user noted about one recording: a note of several lines, tags
// (short words), bookmarks in time order and the names the speakers go by
// in this call (empty: "Me" and the party's name).
struct RecordingNotes {
    std::string note;
    std::vector<std::string> tags;
    std::vector<Bookmark> bookmarks;
    std::string localSpeaker;
    std::string remoteSpeaker;

    bool empty() const;
    bool operator==(const RecordingNotes&) const = default;

    // Tags compare without regard to case: "Billing" is the tag "billing".
    bool hasTag(std::string_view tag) const;
    // Adds the tag unless it is there already; false when it was.
    bool addTag(const std::string& tag);
    bool removeTag(std::string_view tag);
    // Keeps the bookmarks in time order; one at the same time as another
    // goes after it.
    void addBookmark(Bookmark bookmark);
};

// The tags typed into a box: words split at spaces and commas, each once
// (the first spelling kept), in the order typed.
std::vector<std::string> ParseTags(std::string_view text);

// "billing, urgent": the tags as a box shows them.
std::string TagsText(const std::vector<std::string>& tags);

// Two tags are one when their Unicode upper cases are equal.
bool SameTag(std::string_view a, std::string_view b);
