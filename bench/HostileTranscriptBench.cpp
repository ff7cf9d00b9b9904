// Transcripts made to stall the application: a 200 MB transcription file
// in the recordings folder, and a text with an address followed by 200 000
// closing brackets. Prints each time against its bound and the memory the
// scan kept; exit code 1 when a bound is missed.
//
//     hostile_transcript_bench [transcript MB (200)] [brackets (200000)]

#include "core/catalogue/Catalogue.h"
#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/AudioTranscriptionFilename.h"
#include "core/transcript/WebAddresses.h"

#include "Measure.h"
#include "RecordingNames.h"
#include "TempDir.h"

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Bounds on this kind of machine, with room for a busy one.
constexpr double kScanBound = 0.5;       // seconds for the folder with the huge file
constexpr double kFinderBound = 0.05;    // seconds for the bracket text

// A well-formed result of many segments, so that a reader that took it in
// would parse it all.
void WriteHugeTranscript(const std::string& path, uint64_t bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << "{\"transcription\": [";
    const std::string text(200, 'a');
    uint64_t written = 20;
    for (uint32_t i = 0; written < bytes; ++i) {
        const std::string segment = std::string(i == 0 ? "" : ",") + "{\"offsets\": {\"from\": " + std::to_string(i)
            + ", \"to\": " + std::to_string(i + 1) + "}, \"text\": \" " + text + "\"}";
        out << segment;
        written += segment.size();
    }
    out << "]}";
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool Report(const char* what, double seconds, double bound)
{
    const bool met = seconds <= bound;
    std::printf("  %-44s %8.4f s  (bound %.3f s: %s)\n", what, seconds, bound, met ? "met" : "MISSED");
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    const uint64_t megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const size_t brackets = argc > 2 ? static_cast<size_t>(std::max(1, std::atoi(argv[2]))) : 200000;

    TempDir folder("vellowin-bench");
    const std::string recording = folder.file(SyntheticRecordingBase(0, "+49301234567") + ".wav");
    std::ofstream(recording, std::ios::binary) << "RIFF";
    const std::string transcript = GetTranscriptionFileName(recording, MONO);
    WriteHugeTranscript(transcript, megabytes << 20);
    std::printf("a recording with a %llu MB transcription file (the limit is %llu MB)\n",
        static_cast<unsigned long long>(megabytes), static_cast<unsigned long long>(kMaxTranscriptionFileBytes >> 20));

    ::malloc_trim(0);
    const uint64_t residentBefore = ResidentBytes();
    std::vector<S_RECORD> kept;
    ReadRecordings(folder.path(), kept);
    const uint64_t residentAfter = ResidentBytes();
    const double scan = BestSeconds(3, [&] {
        std::vector<S_RECORD> records;
        ReadRecordings(folder.path(), records);
        return records;
    });

    const std::string text = "http://a" + std::string(brackets, ')');
    size_t found = 0;
    const double finder = BestSeconds(3, [&] {
        const std::vector<WebAddress> addresses = FindWebAddresses(text);
        found = addresses.size();
        return addresses;
    });

    std::printf("best of 3 rounds:\n");
    bool met = Report("scan of the folder", scan, kScanBound);
    met &= Report(("web addresses in \"http://a\" + " + std::to_string(brackets) + " \")\"").c_str(), finder, kFinderBound);
    std::printf("  the record counts as transcribed: %s; addresses found: %zu\n",
        kept.size() == 1 && kept[0].hasMonoTranscription ? "yes" : "no", found);
    std::printf("  resident memory kept by the scan: %.1f MB\n",
        static_cast<double>(residentAfter - std::min(residentAfter, residentBefore)) / 1e6);
    return met ? 0 : 1;
}
