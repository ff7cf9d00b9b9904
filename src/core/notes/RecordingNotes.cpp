/*
 * Holds the rules for tags and bookmarks. Whether typed or loaded, tags enter through addTag,
 * which relies on SameTag to refuse a second spelling.
 */
#include "core/notes/RecordingNotes.h"

#include "core/text/TextCase.h"

#include <algorithm>

bool RecordingNotes::empty() const
{
    return note.empty() && tags.empty() && bookmarks.empty() && localSpeaker.empty() && remoteSpeaker.empty();
}

bool RecordingNotes::hasTag(std::string_view tag) const
{
    return std::any_of(tags.begin(), tags.end(), [&](const std::string& own) { return SameTag(own, tag); });
}

bool RecordingNotes::addTag(const std::string& tag)
{
    if (tag.empty() || hasTag(tag))
        return false;
    tags.push_back(tag);
    return true;
}

bool RecordingNotes::removeTag(std::string_view tag)
{
    return std::erase_if(tags, [&](const std::string& own) { return SameTag(own, tag); }) > 0;
}

void RecordingNotes::addBookmark(Bookmark bookmark)
{
    // upper_bound finds the first later bookmark: with times 1000, 2000 and 3000, a new 2000 goes
    // in just before 3000. The search needs the list to be sorted already.
    const auto after = std::upper_bound(bookmarks.begin(), bookmarks.end(), bookmark.at,
        [](uint32_t at, const Bookmark& other) { return at < other.at; });
    bookmarks.insert(after, std::move(bookmark));
}

bool SameTag(std::string_view a, std::string_view b)
{
    // Equal bytes settle the common case without converting either text.
    return a == b || ToUpperUtf8(a) == ToUpperUtf8(b);
}

std::vector<std::string> ParseTags(std::string_view text)
{
    // Collecting through addTag removes repeats: "Billing, urgent billing" gives "Billing" and
    // "urgent".
    RecordingNotes collected;
    size_t at = 0;
    while (at < text.size()) {
        // Skips a whole run of separators, so ", ," yields no empty tag.
        const size_t start = text.find_first_not_of(" ,\t\r\n", at);
        if (start == std::string_view::npos)
            break;
        size_t end = text.find_first_of(" ,\t\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        collected.addTag(std::string(text.substr(start, end - start)));
        at = end;
    }
    return collected.tags;
}

std::string TagsText(const std::vector<std::string>& tags)
{
    std::string text;
    for (const std::string& tag : tags) {
        if (!text.empty())
            text += ", ";
        text += tag;
    }
    return text;
}
