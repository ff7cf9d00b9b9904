// Scans a recordings folder of many small recordings, as the application
// does at start and on "Refresh list": the listing alone, the whole scan on
// all processors and on one thread, then the filter and the sort over the
// catalogue, and the memory the catalogue holds per recording.
//
//     large_folder_scan_bench [files (100000)] [rounds (3)] [a transcription every n files (100; 0: none)]

#include "core/platform/FileSystem.h"
#include "core/catalogue/Catalogue.h"
#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/AudioTranscriptionFilename.h"

#include "Measure.h"
#include "RecordingNames.h"
#include "TempDir.h"

#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The word "invoice" is what main later filters for, so the transcribed recordings are the ones
// meant to match.
const char* kTranscription =
    R"({"transcription": [{"offsets": {"from": 0, "to": 2000}, "text": " hello, about the invoice"},)"
    R"( {"offsets": {"from": 2000, "to": 4000}, "text": " see you tomorrow"}]})";

// Creates the recordings as empty files, which keeps the set-up quick and leaves the scan with
// names and directory entries rather than audio.
void WriteFolder(const std::string& folder, int count, int transcribedEvery)
{
    for (int n = 0; n < count; ++n) {
        // The number grows with n, from +49301000000 for the first recording, so no two files
        // share a name.
        const std::string path = folder + "/" + SyntheticRecordingBase(n, "+4930" + std::to_string(1000000 + n)) + ".wav";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot create " + path);
        ::close(fd);
        // Testing for 0 first keeps the remainder from dividing by zero when no transcriptions are
        // wanted. Recording 0 always gets one otherwise.
        if (transcribedEvery > 0 && n % transcribedEvery == 0) {
            std::ofstream json(GetTranscriptionFileName(path, MONO), std::ios::binary);
            json << kTranscription;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, so such an argument ends up as 1 here and for
    // the rounds, and as 0, no transcriptions, for the third.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int transcribedEvery = argc > 3 ? std::max(0, std::atoi(argv[3])) : 100;

    TempDir folder("vellowin-bench");
    auto begin = std::chrono::steady_clock::now();
    WriteFolder(folder.path(), count, transcribedEvery);
    const double writing = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Rounds up because recording 0 counts: 250 files with one in every 100 give (250 + 99) / 100
    // = 3, for recordings 0, 100 and 200.
    const int transcribed = transcribedEvery > 0 ? (count + transcribedEvery - 1) / transcribedEvery : 0;
    std::printf("%d empty recordings, %d of them transcribed (%d files), written in %.2f s\n", count, transcribed,
                count + transcribed, writing);

    ::malloc_trim(0);
    // Read after malloc_trim has given free heap pages back to the system; otherwise the catalogue
    // could settle in pages already counted as resident and look smaller than it is.
    const uint64_t residentBefore = ResidentBytes();
    // Stays alive to the end: the memory reading needs it in place, and the filters and the sort
    // work on it.
    std::vector<S_RECORD> catalogue;
    ReadRecordings(folder.path(), catalogue);
    const uint64_t residentAfter = ResidentBytes();
    // Timings of an incomplete scan would mean nothing, so a wrong count ends the run before them.
    if (catalogue.size() != static_cast<size_t>(count)) {
        std::fprintf(stderr, "the scan found %zu records, not %d\n", catalogue.size(), count);
        return 1;
    }

    // The callback only counts, which shows how much of the scan's time goes into reading the
    // directory itself.
    const double listing = BestSeconds(rounds, [&] {
        size_t entries = 0;
        ListDirectory(WithTrailingSeparator(folder.path()), [&](const DirectoryEntry&) { ++entries; });
        return entries;
    });
    // Each round fills a new vector, so building the records is part of the time. A thread count
    // of 0 stands for one per processor.
    const auto scan = [&](unsigned threads) {
        return BestSeconds(rounds, [&] {
            std::vector<S_RECORD> records;
            ReadRecordings(folder.path(), records, {}, threads);
            return records;
        });
    };
    const double allThreads = scan(0);
    const double oneThread = scan(1);
    const double filterAll = BestSeconds(rounds, [&] { return ApplyFilter(catalogue, "", 1); });
    const double filterText = BestSeconds(rounds, [&] { return ApplyFilter(catalogue, "invoice", 1); });
    // Sorting a fresh copy gives each round the scan's order to start from, not an already sorted
    // list; the copy is therefore included in the time.
    const double sort = BestSeconds(rounds, [&] {
        std::vector<S_RECORD> records = catalogue;
        SortRecords(records, 1, true);
        return records;
    });

    std::printf("best of %d rounds:\n", rounds);
    std::printf("  listing the folder            %8.3f s\n", listing);
    std::printf("  scan, one thread per processor %7.3f s  (%.2f us per recording)\n", allThreads,
                1e6 * allThreads / count);
    std::printf("  scan, one thread              %8.3f s\n", oneThread);
    std::printf("  filter, empty text            %8.3f s\n", filterAll);
    std::printf("  filter, \"invoice\"             %8.3f s\n", filterText);
    std::printf("  sort by timestamp (with copy)  %7.3f s\n", sort);
    // MB means a million bytes here: 50 MB over 100000 recordings would print as 500 bytes each.
    std::printf("catalogue memory: %.1f MB resident, %.0f bytes per recording\n",
                static_cast<double>(residentAfter - residentBefore) / 1e6,
                static_cast<double>(residentAfter - residentBefore) / count);
    return 0;
}
