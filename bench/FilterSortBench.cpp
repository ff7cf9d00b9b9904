// Times the recordings filter and sort over a synthetic catalogue of 100 000
// records with about 3 KB of transcript each, beside plain memmem passes over
// the same bytes as the floor.

#include "core/catalogue/Catalogue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// With 90% or more of the records carrying text, this gives roughly 270 MB of transcripts to
// search.
constexpr size_t kRecordCount = 100000;
// A lower bound, as transcript() stops at the first word that reaches it; a stereo record gets
// half of it on each side.
constexpr size_t kTranscriptBytes = 3000;
// Odd, so that the median is a real middle run: the fourth of seven.
constexpr int kRepeats = 7;
// Neither rare word is in kWords, so a transcript holds one only where record() puts it.
const std::string kRareWord = "zanzibar";
// Rare as well, but its first letters are the commonest ones of the text.
const std::string kRareWordCommonStart = "thermostat";

// The Polish words at the end add multi-byte characters to the text. Putting a rare word in here
// would spoil the 1% share that FilterFigures prints.
const char* const kWords[] = {
    "the",
    "and",
    "you",
    "that",
    "was",
    "for",
    "are",
    "with",
    "his",
    "they",
    "this",
    "have",
    "from",
    "one",
    "had",
    "word",
    "but",
    "not",
    "what",
    "all",
    "were",
    "when",
    "your",
    "can",
    "said",
    "there",
    "use",
    "each",
    "which",
    "she",
    "how",
    "their",
    "will",
    "other",
    "about",
    "out",
    "many",
    "then",
    "them",
    "these",
    "some",
    "her",
    "would",
    "make",
    "like",
    "him",
    "into",
    "time",
    "has",
    "look",
    "two",
    "more",
    "write",
    "see",
    "number",
    "way",
    "could",
    "people",
    "than",
    "first",
    "water",
    "been",
    "call",
    "who",
    "its",
    "now",
    "find",
    "long",
    "down",
    "day",
    "did",
    "get",
    "come",
    "made",
    "may",
    "part",
    "order",
    "invoice",
    "delivery",
    "tomorrow",
    "monday",
    "meeting",
    "price",
    "contract",
    "łódź",
    "kraków",
    "zażółć",
    "gęślą",
    "jaźń",
    "spotkanie",
    "faktura",
};
// Two of the nine are empty, so about two records in nine have no contact name.
const char* const kNames[] = {
    "ABC Ltd",
    "Anna Nowak",
    "Łukasz Żółw",
    "Office",
    "",
    "Jan Kowalski",
    "Müller GmbH",
    "",
    "Support desk",
};

// Makes the synthetic records from one engine with a fixed seed, so a rebuilt program times the
// same catalogue again. All draws share that engine: adding, dropping or reordering one changes
// everything generated after it, and figures from before and after such a change are no longer for
// the same data.
struct Generator {
    std::mt19937_64 random { 12345 };

    // Gives 0 to limit - 1. The limit must be at least 1, since 0 - 1 wraps round to the largest
    // size_t.
    size_t below(size_t limit) { return std::uniform_int_distribution<size_t>(0, limit - 1)(random); }

    std::string transcript(size_t bytes)
    {
        std::string text;
        // The last word starts below the target and adds at most 12 bytes, 10 for the longest word
        // and 2 for the separator, so 16 spare bytes rule out a second allocation.
        text.reserve(bytes + 16);
        while (text.size() < bytes) {
            text += kWords[below(std::size(kWords))];
            text += below(12) == 0 ? ". " : " ";
        }
        return text;
    }

    std::string digits(size_t count)
    {
        std::string text;
        for (size_t i = 0; i < count; ++i)
            text += static_cast<char>('0' + below(10));
        return text;
    }

    // A record without its transcripts, whose texts go to local and remote.
    S_RECORD record(size_t index, std::string& local, std::string& remote)
    {
        S_RECORD r;
        char timestamp[32];
        // Days stop at 28 so that the date exists in every month. The order in which the five
        // draws are made is up to the compiler, so another one may give other timestamps.
        std::snprintf(timestamp, sizeof timestamp, "2024-%02zu-%02zu %02zu:%02zu:%02zu", 1 + below(12), 1 + below(28),
            below(24), below(60), below(60));
        // One record in 200 has no timestamp, which gives the sort equal and empty keys.
        r.timestamp = below(200) == 0 ? "" : timestamp;
        r.direction = static_cast<int8_t>(below(3));
        r.number = below(4) == 0 ? "sip:" + digits(4) + "@pbx.example.com" : "+48" + digits(9);
        r.contactName = index % 100 == 50 ? "Zanzibar Travel" : kNames[below(std::size(kNames))];
        // The date is the first ten characters of the timestamp. For an empty timestamp substr(0,
        // 10) is still valid and gives an empty string, so the name then starts with the
        // underscore.
        r.fileName = "/srv/vellowin/recordings/" + r.timestamp.substr(0, 10) + "_" + digits(6)
            + (below(3) == 0 ? ".ogg" : ".wav");
        // One size in 50 is 3 GiB, or 3221225472, which does not fit in 32 bits; the shift is done
        // on an int64_t for that reason.
        r.size = below(50) == 0 ? int64_t { 3 } << 30 : static_cast<int64_t>(below(50'000'000));
        // Of the ten kinds, 0 to 6 are stereo, 7 and 8 mono, and 9 has no transcript.
        const size_t kind = index % 100 == 7 ? 0 : below(10); // the rare words go into stereo records
        local.clear();
        remote.clear();
        if (kind < 7) {
            r.hasStereoTranscription = true;
            local = transcript(kTranscriptBytes / 2);
            remote = transcript(kTranscriptBytes / 2);
        } else if (kind < 9) {
            r.hasMonoTranscription = true;
            local = transcript(kTranscriptBytes);
        }
        // Records 7, 107, 207 and so on get both words, which is 1% of the catalogue. Each word
        // goes to one side only, at a random position, with spaces around it to set it off from
        // the text it lands in.
        for (const std::string& word : { kRareWord, kRareWordCommonStart }) {
            if (index % 100 == 7) {
                std::string& side = remote.empty() || below(2) == 0 ? local : remote;
                side.insert(below(side.size() + 1), " " + word + " ");
            }
        }
        // Comes after the fields above are filled in, as it works on the finished record; the
        // transcripts are attached later, in main.
        UpdateSearchForms(r);
        return r;
    }
};

// The best and the median of a few runs, in milliseconds.
struct Timing {
    double best = 0;
    double median = 0;
};

// Times each run separately and sorts the durations, so the best is the first and the median the
// one at size / 2: index 3 of 7, index 1 of 3. At least one repeat is needed, as front() has
// nothing to return from an empty vector.
Timing Measure(const std::function<void()>& work, int repeats = kRepeats)
{
    std::vector<double> runs;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    return { runs.front(), runs[runs.size() / 2] };
}

void Print(const char* name, const Timing& timing, size_t found)
{
    std::printf("%-48s best %8.2f ms  median %8.2f ms  (%zu)\n", name, timing.best, timing.median, found);
}

// Counts the fields holding the word, with the search given.
template <class Search> size_t CountFields(const std::vector<S_RECORD>& records, Search search)
{
    // A record counts once even if both its texts match, and a hit in the local text skips the
    // remote one.
    size_t found = 0;
    for (const S_RECORD& r : records)
        found += (search(r.localText()) || search(r.remoteText())) ? 1 : 0;
    return found;
}

void FilterFigures(const std::vector<S_RECORD>& records, const std::string& all, const std::string& word)
{
    std::printf("filter text \"%s\" (in 1%% of the transcripts):\n", word.c_str());
    // Each lambda below overwrites this, and Print shows what the last run left. Measure therefore
    // has to finish in a statement of its own before Print takes the value.
    size_t found = 0;
    const Timing mode1 = Measure([&] { found = ApplyFilter(records, word, 1).size(); });
    Print("ApplyFilter mode 1 (meta + all text)", mode1, found);
    const Timing mode4 = Measure([&] { found = ApplyFilter(records, word, 4).size(); });
    Print("ApplyFilter mode 4 (all text)", mode4, found);
    const Timing mode0 = Measure([&] { found = ApplyFilter(records, word, 0).size(); });
    Print("ApplyFilter mode 0 (meta only)", mode0, found);
    const Timing empty = Measure([&] { found = ApplyFilter(records, "", 1).size(); });
    Print("ApplyFilter empty text", empty, found);

    // Floors: memmem over each record's two transcripts, and one memmem pass
    // over all the text bytes laid end to end.
    const Timing fieldFloor = Measure([&] {
        found = CountFields(records, [&](std::string_view field) {
            return ::memmem(field.data(), field.size(), word.data(), word.size()) != nullptr;
        });
    });
    Print("floor: memmem per transcript field", fieldFloor, found);
    const Timing flatFloor = Measure([&] {
        // Reset inside the timed work because the loop adds to it; otherwise seven runs would
        // report seven times the hits.
        found = 0;
        const char* cursor = all.data();
        const char* end = all.data() + all.size();
        // Counts occurrences rather than records, continuing after the end of each hit until
        // memmem returns null.
        while (const void* hit = ::memmem(cursor, static_cast<size_t>(end - cursor), word.data(), word.size())) {
            ++found;
            cursor = static_cast<const char*>(hit) + word.size();
        }
    });
    Print("floor: one memmem pass over all text", flatFloor, found);

    // Other substring searches over the same fields, for comparison.
    const Timing find = Measure([&] {
        found = CountFields(records, [&](std::string_view field) { return field.find(word) != std::string_view::npos; });
    });
    Print("std::string::find per field", find, found);
    // Built once outside the timed work, so the cost of its skip table is not in the figure. It
    // keeps iterators into word, which must outlive it.
    const std::boyer_moore_horspool_searcher searcher(word.begin(), word.end());
    const Timing horspool = Measure([&] {
        found = CountFields(records,
            [&](std::string_view field) { return std::search(field.begin(), field.end(), searcher) != field.end(); });
    });
    Print("boyer_moore_horspool_searcher per field", horspool, found);

    // The ratios use the best runs, the ones least disturbed by other load; 2.00 means twice the
    // floor's time.
    std::printf("ratio mode 1 / memmem per field: %.2f\n", mode1.best / fieldFloor.best);
    std::printf("ratio mode 1 / one memmem pass:  %.2f\n", mode1.best / flatFloor.best);
    std::printf("ratio mode 0 / one memmem pass:  %.3f\n\n", mode0.best / flatFloor.best);
}

} // namespace

int main()
{
    Generator generator;
    std::vector<S_RECORD> records;
    records.reserve(kRecordCount);
    size_t textBytes = 0;
    // The texts first, then the records' transcripts one after the other, as
    // a scan leaves them: one allocation per channel, in catalogue order.
    std::vector<std::pair<std::string, std::string>> texts(kRecordCount);
    for (size_t i = 0; i < kRecordCount; ++i)
        records.push_back(generator.record(i, texts[i].first, texts[i].second));
    for (size_t i = 0; i < kRecordCount; ++i) {
        // The search text of one segment is its text after a space.
        for (auto [text, data] : { std::pair { &texts[i].first, &records[i].localTranscription },
                 std::pair { &texts[i].second, &records[i].remoteTranscription } }) {
            // A side without text keeps its default, empty transcription.
            if (text->empty())
                continue;
            std::vector<Transcription> segment(1, { 0, 1000, {} });
            // Swapping hands the buffer over without a copy and leaves the source string empty.
            segment[0].text.swap(*text);
            *data = TranscriptionData(segment);
        }
        textBytes += records[i].localText().size() + records[i].remoteText().size();
    }
    texts = {};
    std::printf("catalogue: %zu records, %.1f MB of transcript text\n\n", records.size(), textBytes / 1e6);

    std::string all;
    // Room for every text plus two newlines per record, so the buffer is allocated once.
    all.reserve(textBytes + 2 * records.size());
    // The newline after each text keeps a match from running across two neighbouring texts, since
    // neither word contains one.
    for (const S_RECORD& r : records) {
        all += r.localText();
        all += '\n';
        all += r.remoteText();
        all += '\n';
    }
    for (const std::string& word : { kRareWord, kRareWordCommonStart })
        FilterFigures(records, all, word);
    // A name's position is the column number given to SortRecords, so the order matters; the plain
    // sort at the end uses 1, Timestamp, too.
    const char* const columns[]
        = { "Dir", "Timestamp", "Number", "Contact name", "Filename", "Ext", "Transcription", "Size" };
    for (int column = 0; column < 8; ++column) {
        for (const bool descending : { true, false }) {
            char name[64];
            std::snprintf(name, sizeof name, "SortRecords %s %s", columns[column], descending ? "desc" : "asc");
            Print(name, Measure([&] { SortRecords(records, column, descending); }, 3), records.size());
        }
    }

    // The plain way, for comparison: the merge sort moving the records.
    const Timing direct = Measure(
        [&] {
            // Sorts in place, so the second and third runs start from records already in order.
            std::stable_sort(records.begin(), records.end(),
                [](const S_RECORD& a, const S_RECORD& b) { return CompareRecords(a, b, 1, false); });
        },
        3);
    Print("std::stable_sort of the records, Timestamp asc", direct, records.size());
    return 0;
}
