// Scans a folder of transcribed stereo calls as the application does at
// start and on "Refresh list", on all processors and on one thread, next
// to plainly reading every file's bytes, and prints the memory the
// catalogue then holds per call. Then the same with the catalogue cache:
// a cold start (no cache yet), a warm start (the cache of the last run), a
// refresh of the unchanged folder and a refresh after 100 new calls, and
// the memory per call of a catalogue filled from the cache. Run it under
// `taskset -c 0,1` for the figures on two processors.
//
//     catalogue_scan_bench [records (20000)] [rounds (3)] [folder [cache]]
//
// With a folder, the calls are written there once and kept for the next
// run (the 100 new calls of a run are taken away again at its end);
// "cache" then measures the listings through the cache alone.

#include "core/platform/FileSystem.h"
#include "core/catalogue/Catalogue.h"
#include "core/catalogue/CatalogueCache.h"
#include "core/log/Log.h"

#include "Measure.h"
#include "RecordingNames.h"
#include "TempDir.h"

#include <malloc.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kSegmentsPerSide = 40;
constexpr size_t kSegmentLength = 70;

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

void PutLittleEndian(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A stereo 8 kHz 16-bit WAVE file of a few frames of silence.
std::string TinyStereoWave()
{
    constexpr uint32_t frames = 16;
    constexpr uint32_t dataBytes = frames * 2 * 2;
    std::string wave = "RIFF";
    PutLittleEndian(wave, 36 + dataBytes, 4);
    wave += "WAVEfmt ";
    PutLittleEndian(wave, 16, 4);
    PutLittleEndian(wave, 1, 2);         // PCM
    PutLittleEndian(wave, 2, 2);         // channels
    PutLittleEndian(wave, 8000, 4);      // sample rate
    PutLittleEndian(wave, 8000 * 4, 4);  // byte rate
    PutLittleEndian(wave, 4, 2);         // block align
    PutLittleEndian(wave, 16, 2);        // bits per sample
    wave += "data";
    PutLittleEndian(wave, dataBytes, 4);
    wave.append(dataBytes, '\0');
    return wave;
}

std::string SegmentText(std::mt19937& random)
{
    static const std::vector<std::string> words = {
        "Guten", "Tag", "hier", "ist", "Müller", "ich", "rufe", "wegen", "der", "Rechnung", "an", "können", "Sie",
        "mir", "sagen", "wann", "Lieferung", "kommt", "ja", "genau", "Dienstag", "später", "Grüße", "okay", "danke",
        "the", "order", "number", "is", "seven", "four", "two", "please", "call", "back", "tomorrow", "Straße"};
    std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
    std::string text;
    while (text.size() < kSegmentLength)
        text += " " + words[pick(random)];
    return text;
}

std::string Timestamp(uint32_t ms)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%02u:%02u:%02u,%03u", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return text;
}

// Shaped like whisper.cpp's --output-json result.
std::string WhisperResult(std::mt19937& random)
{
    std::string json =
        "{\n\t\"systeminfo\": \"AVX = 1 | AVX2 = 1 | AVX512 = 0 | FMA = 1 | NEON = 0 | ARM_FMA = 0 | F16C = 1 | "
        "FP16_VA = 0 | WASM_SIMD = 0 | SSE3 = 1 | SSSE3 = 1 | VSX = 0 | COREML = 0 | OPENVINO = 0\",\n"
        "\t\"model\": {\n\t\t\"type\": \"base\",\n\t\t\"multilingual\": true,\n\t\t\"vocab\": 51865,\n"
        "\t\t\"audio\": {\n\t\t\t\"ctx\": 1500,\n\t\t\t\"state\": 512,\n\t\t\t\"head\": 8,\n\t\t\t\"layer\": 6\n\t\t},\n"
        "\t\t\"text\": {\n\t\t\t\"ctx\": 448,\n\t\t\t\"state\": 512,\n\t\t\t\"head\": 8,\n\t\t\t\"layer\": 6\n\t\t},\n"
        "\t\t\"mels\": 80,\n\t\t\"ftype\": 1\n\t},\n"
        "\t\"params\": {\n\t\t\"model\": \"models/ggml-base.bin\",\n\t\t\"language\": \"de\",\n"
        "\t\t\"translate\": false\n\t},\n"
        "\t\"result\": {\n\t\t\"language\": \"de\"\n\t},\n"
        "\t\"transcription\": [\n";
    uint32_t at = 0;
    for (int i = 0; i < kSegmentsPerSide; ++i) {
        const uint32_t end = at + 2000 + static_cast<uint32_t>(random() % 3000);
        json += "\t\t{\n\t\t\t\"timestamps\": {\n\t\t\t\t\"from\": \"" + Timestamp(at) + "\",\n\t\t\t\t\"to\": \"" +
                Timestamp(end) + "\"\n\t\t\t},\n\t\t\t\"offsets\": {\n\t\t\t\t\"from\": " + std::to_string(at) +
                ",\n\t\t\t\t\"to\": " + std::to_string(end) + "\n\t\t\t},\n\t\t\t\"text\": \"" + SegmentText(random) +
                "\"\n\t\t}" + (i + 1 < kSegmentsPerSide ? ",\n" : "\n");
        at = end;
    }
    return json + "\t]\n}\n";
}

// Files an hour old: the cache keeps only files that have settled.
void Backdate(const std::string& path)
{
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

// Returns the bytes of transcription files written.
uint64_t WriteCalls(const std::string& folder, int count, int first = 0)
{
    std::mt19937 random(20240131 + first);
    const std::string wave = TinyStereoWave();
    uint64_t jsonBytes = 0;
    for (int i = first; i < first + count; ++i) {
        const std::string base = folder + "/" + SyntheticRecordingBase(i, "+4930" + std::to_string(1000000 + i));
        WriteBytes(base + ".wav", wave);
        for (const char* channel : {"_L.json", "_R.json"}) {
            const std::string json = WhisperResult(random);
            WriteBytes(base + channel, json);
            Backdate(base + channel);
            jsonBytes += json.size();
        }
    }
    return jsonBytes;
}

// The floor: every entry of the folder read into one reused buffer.
uint64_t ReadEveryFile(const std::string& folder)
{
    std::string buffer;
    uint64_t total = 0;
    const std::string prefix = WithTrailingSeparator(folder);
    ListDirectory(prefix, [&](const DirectoryEntry& entry) {
        ReadWholeFile(prefix + entry.name, buffer);
        total += buffer.size();
    });
    return total;
}

// The listing alone: what the scan does before any transcription file.
size_t ListRecordings(const std::string& folder)
{
    size_t recordings = 0;
    ListDirectory(WithTrailingSeparator(folder), [&](const DirectoryEntry& entry) {
        const size_t dot = entry.name.rfind('.');
        recordings += dot != std::string::npos && entry.name.compare(dot, std::string::npos, ".wav") == 0;
    });
    return recordings;
}

// Processors this process may run on (taskset), which
// std::thread::hardware_concurrency does not look at.
unsigned AllowedProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) != 0)
        return 0;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

size_t HeapOf(const std::string& text)
{
    return text.capacity() > 15 ? text.capacity() + 1 : 0;  // beyond the short-string buffer
}

struct TextFigures {
    uint64_t segmentText = 0;   // bytes of the segments' texts
    uint64_t searchText = 0;    // bytes of the texts the filter searches
    uint64_t transcripts = 0;   // bytes the records' transcription data hold
    uint64_t counted = 0;       // bytes the records own, as their containers report
};

TextFigures CountTexts(const std::vector<S_RECORD>& records)
{
    TextFigures figures;
    figures.counted = records.capacity() * sizeof(S_RECORD);
    for (const S_RECORD& record : records) {
        for (const TranscriptionData* data : {&record.localTranscription, &record.remoteTranscription}) {
            for (const Transcription& segment : data->segments())
                figures.segmentText += segment.text.size();
            figures.searchText += data->searchText().size();
            figures.transcripts += data->heapBytes();
            figures.counted += data->heapBytes();
        }
        for (const std::string* text : {&record.fileName, &record.timestamp, &record.number, &record.contactName,
                                        &record.numberUpper, &record.contactNameUpper})
            figures.counted += HeapOf(*text);
    }
    return figures;
}

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The listing the application makes, through a cache on the database:
// the list stands, the texts of the unchanged files follow.
double ListThrough(const std::string& folder, CatalogueCache& cache, std::vector<S_RECORD>& records)
{
    const auto start = std::chrono::steady_clock::now();
    FillLaterTexts(records, cache);
    cache.keep(records);
    records.clear();
    ScanOptions options;
    options.cache = &cache;
    options.textsLater = true;
    ReadRecordings(folder, records, {}, options);
    return Since(start);
}

// Until the texts a listing left for later are in the records.
double FillTexts(CatalogueCache& cache, std::vector<S_RECORD>& records)
{
    const auto start = std::chrono::steady_clock::now();
    FillLaterTexts(records, cache);
    return Since(start);
}

void BenchCache(const std::string& folder, int count, int rounds)
{
    TempDir application("vellowin-bench-app");
    const std::string database = application.file("catalogue.sqlite");
    std::printf("with the catalogue cache (%s), %u threads\n", database.c_str(),
        ScanThreadCount(static_cast<size_t>(count)));

    const double listing = BestSeconds(3, [&] {
        std::vector<DirectoryEntry> entries;
        ListDirectory(folder, entries);
        return entries.size();
    });
    std::printf("  the folder's listing alone (%u threads)  %7.3f s\n", ScanThreadCount(static_cast<size_t>(count)), listing);

    double cold = 1e100;
    double coldWritten = 1e100;
    for (int round = 0; round < rounds; ++round) {
        for (const char* suffix : { "", "-wal", "-shm" })
            std::filesystem::remove(database + suffix);
        const auto start = std::chrono::steady_clock::now();
        CatalogueCache cache(database);
        std::vector<S_RECORD> records;
        cold = std::min(cold, ListThrough(folder, cache, records));
        cache.flush();
        coldWritten = std::min(coldWritten, Since(start));
    }
    std::printf("  cold start (no cache): complete list     %7.3f s, written to the cache %7.3f s (%.1f MB)\n",
        cold, coldWritten, static_cast<double>(std::filesystem::file_size(database)) / 1e6);

    double warm = 1e100;
    double warmTexts = 1e100;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        CatalogueCache cache(database);
        std::vector<S_RECORD> records;
        ListThrough(folder, cache, records);
        warm = std::min(warm, Since(start));
        FillTexts(cache, records);
        warmTexts = std::min(warmTexts, Since(start));
    }
    std::printf("  warm start (cache of the last run)       %7.3f s (aim on two processors: 1.0 s), texts in %7.3f s\n",
        warm, warmTexts);

    // Memory of a catalogue filled from the cache, in a process that has
    // freed what the rounds before left.
    ::malloc_trim(0);
    const uint64_t residentBefore = ResidentBytes();
    CatalogueCache cache(database);
    std::vector<S_RECORD> records;
    ListThrough(folder, cache, records);
    FillTexts(cache, records);
    cache.flush();  // and what the listing left is freed
    ::malloc_trim(0);
    const uint64_t residentAfter = ResidentBytes();
    const TextFigures texts = CountTexts(records);
    const double perCall = static_cast<double>(residentAfter - residentBefore) / std::max<size_t>(1, records.size());
    std::printf("  resident set per call after a warm start %8.0f bytes, texts held %8.0f bytes: %.2f x (aim: 1.3)\n",
        perCall, static_cast<double>(texts.transcripts) / std::max<size_t>(1, records.size()),
        static_cast<double>(residentAfter - residentBefore) / std::max<uint64_t>(1, texts.transcripts));
    std::printf("  resident set / segment texts             %8.2f\n",
        static_cast<double>(residentAfter - residentBefore) / std::max<uint64_t>(1, texts.segmentText));

    double refresh = 1e100;
    for (int round = 0; round < rounds; ++round)
        refresh = std::min(refresh, ListThrough(folder, cache, records));
    std::printf("  refresh of the unchanged folder          %7.3f s (aim: 0.5 s)\n", refresh);

    double refreshNew = 1e100;
    for (int round = 0; round < rounds; ++round) {
        WriteCalls(folder, 100, count + round * 100);
        refreshNew = std::min(refreshNew, ListThrough(folder, cache, records));
    }
    std::printf("  refresh after 100 new calls              %7.3f s\n", refreshNew);
}

void BenchWarm(const std::string& folder, const std::string& database, int rounds)
{
    if (!std::filesystem::exists(database)) {
        CatalogueCache cache(database);
        std::vector<S_RECORD> records;
        ListThrough(folder, cache, records);
        cache.flush();
    }
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        CatalogueCache cache(database);
        std::vector<S_RECORD> records;
        const double warm = ListThrough(folder, cache, records);
        const double texts = FillTexts(cache, records);
        const double refresh = ListThrough(folder, cache, records);
        std::printf("  warm start %7.3f s, its texts %.3f s later, refresh %7.3f s (%.3f s in all)\n", warm, texts,
            refresh, Since(start));
    }
}

// The folder of the calls: a temporary one, or one kept from run to run.
class CallsFolder {
public:
    CallsFolder(const std::string& kept, int count)
        : count(count)
    {
        if (kept.empty()) {
            temporary.emplace("vellowin-bench");
            folder = temporary->path();
        } else {
            folder = kept;
            std::filesystem::create_directories(folder);
        }
        const std::string marker = folder + "/.calls";
        std::ifstream in(marker);
        long long bytes = 0;
        int written = 0;
        if (in >> written >> bytes && written == count) {
            std::printf("using the %d stereo calls in %s\n", count, folder.c_str());
            json = static_cast<uint64_t>(bytes);
            return;
        }
        std::printf("writing %d stereo calls to %s ...\n", count, folder.c_str());
        json = WriteCalls(folder, count);
        std::ofstream(marker) << count << ' ' << json << '\n';
    }

    ~CallsFolder()
    {
        if (temporary)
            return;
        // The calls a run added leave, so that the next run finds the same folder.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.front() != '.' && !IsInitial(name))
                std::filesystem::remove(entry.path());
        }
    }

    const std::string& path() const { return folder; }
    uint64_t jsonBytes() const { return json; }

private:
    bool IsInitial(const std::string& name) const
    {
        if (initialNames.empty())
            for (int i = 0; i < count; ++i)
                initialNames.insert(SyntheticRecordingBase(i, "+4930" + std::to_string(1000000 + i)));
        for (const char* suffix : { ".wav", "_L.json", "_R.json" }) {
            const std::string_view end(suffix);
            if (name.ends_with(end) && initialNames.count(name.substr(0, name.size() - end.size())) != 0)
                return true;
        }
        return false;
    }

    int count;
    std::optional<TempDir> temporary;
    std::string folder;
    uint64_t json = 0;
    mutable std::set<std::string> initialNames;
};

} // namespace

int main(int argc, char** argv)
{
    // The listings' log lines are not part of the figures.
    CLog::instance()->setCallback([](void*, const char*) {}, nullptr);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());

    const CallsFolder folder(argc > 3 ? argv[3] : "", count);
    const uint64_t jsonBytes = folder.jsonBytes();
    std::printf("records %d, transcription files %d, %.1f MB of transcription files (%.0f bytes each)\n", count,
                2 * count, jsonBytes / 1e6, static_cast<double>(jsonBytes) / (2.0 * count));
    ReadEveryFile(folder.path());  // into the page cache
    if (argc > 4 && std::string(argv[4]) == "cache") {
        BenchCache(folder.path(), count, rounds);
        return 0;
    }
    // For a profiler: warm starts and refreshes only, from a database kept
    // from run to run (made by the first run).
    if (argc > 5 && std::string(argv[4]) == "warm") {
        BenchWarm(folder.path(), argv[5], rounds);
        return 0;
    }

    // Memory first, before the timing rounds leave freed heap behind.
    ::malloc_trim(0);
    const uint64_t residentBefore = ResidentBytes();
    std::vector<S_RECORD> catalogue;
    ReadRecordings(folder.path(), catalogue);
    const uint64_t residentAfter = ResidentBytes();
    const TextFigures texts = CountTexts(catalogue);
    const size_t recordCount = std::max<size_t>(1, catalogue.size());
    const bool allStereo = std::all_of(catalogue.begin(), catalogue.end(),
                                       [](const S_RECORD& record) { return record.hasStereoTranscription; });
    catalogue = {};

    uint64_t floorBytes = 0;
    const double floor = BestSeconds(rounds, [&] { return floorBytes = ReadEveryFile(folder.path()); });
    const double listing = BestSeconds(rounds, [&] { return ListRecordings(folder.path()); });
    const auto scan = [&](unsigned threads) {
        return BestSeconds(rounds, [&] {
            std::vector<S_RECORD> records;
            ReadRecordings(folder.path(), records, {}, threads);
            return records;
        });
    };
    const double parallel = scan(0);
    const double serial = scan(1);
    const double two = scan(2);
    const unsigned allowed = AllowedProcessors();
    const unsigned defaultThreads = ScanThreadCount(static_cast<size_t>(count));

    std::printf("catalogue: %zu records, all stereo transcribed: %s\n", catalogue.size() + recordCount,
                allStereo ? "yes" : "NO");
    std::printf("best of %d rounds, %u processors, %u of them allowed\n", rounds, processors, allowed);
    std::printf("  floor: read every file's bytes, one thread  %7.3f s  (%.1f MB, %.0f MB/s)\n", floor,
                floorBytes / 1e6, floorBytes / 1e6 / floor);
    std::printf("  listing the folder alone, one thread       %7.3f s\n", listing);
    std::printf("  scan as the application runs it (%2u threads) %7.3f s  (%.1f MB/s of JSON)\n", defaultThreads,
                parallel, jsonBytes / 1e6 / parallel);
    std::printf("  scan on two threads                        %7.3f s  (application / two threads %.2f)\n", two,
                parallel / two);
    std::printf("  scan on one thread                         %7.3f s  (%.1f MB/s of JSON)\n", serial,
                jsonBytes / 1e6 / serial);
    std::printf("  ratio scan/floor %.2f, one-thread scan/floor %.2f, one-thread/parallel %.2f\n", parallel / floor,
                serial / floor, serial / parallel);
    std::printf("memory per record\n");
    std::printf("  resident set                    %8.0f bytes\n",
                static_cast<double>(residentAfter - residentBefore) / recordCount);
    std::printf("  owned by the record (counted)   %8.0f bytes\n", static_cast<double>(texts.counted) / recordCount);
    std::printf("  segment texts                   %8.0f bytes\n", static_cast<double>(texts.segmentText) / recordCount);
    std::printf("  search texts (lower case)       %8.0f bytes\n", static_cast<double>(texts.searchText) / recordCount);
    std::printf("  transcription data held         %8.0f bytes (%.2f x the segment texts)\n",
                static_cast<double>(texts.transcripts) / recordCount,
                static_cast<double>(texts.transcripts) / std::max<uint64_t>(1, texts.segmentText));
    std::printf("  resident set / segment texts    %8.2f (aim: at most 1.5)\n",
                static_cast<double>(residentAfter - residentBefore) / std::max<uint64_t>(1, texts.segmentText));
    BenchCache(folder.path(), count, rounds);
    return 0;
}
