// The scan of a tree of recordings from several recorders against today's
// flat folder of this application's own recordings, as many of each: BCR's
// names (half of them with their metadata file), a FreePBX monitor tree in
// YYYY/MM/DD folders and this application's names, in mixed formats. The
// files are empty: the scan reads names and metadata, never audio.
//
//     recording_tree_scan_bench [recordings (20000)] [rounds (3)]

#include "core/catalogue/Catalogue.h"

#include "Measure.h"
#include "RecordingNames.h"
#include "TempDir.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Fills one temporary folder with this application's names and another with a tree of three
// recorders' names, then times ReadRecordings over both and prints the ratio. The running number n
// decides everything about a file: recorder, date, time, phone number and format, so runs with the
// same count build the same tree. All files exist before the clock starts. Both scans must return
// exactly as many records as were asked for, or no times are printed.
void Touch(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    ::close(fd);
}

void WriteFlat(const std::string& folder, int count)
{
    for (int n = 0; n < count; ++n)
        Touch(folder + "/" + SyntheticRecordingBase(n, "+4930" + std::to_string(1000000 + n)) + ".wav");
}

// Pads with a zero, as the dates and times in the names need: 7 gives "07".
std::string TwoDigits(int value)
{
    char text[8];
    std::snprintf(text, sizeof(text), "%02d", value);
    return text;
}

// n % 3 picks the recorder, so the three get equal shares to within one: 20000 recordings make
// 6667 phone, 6667 pbx and 6666 desk files.
void WriteTree(const std::string& root, int count)
{
    static const char* kBcrFormats[] = { ".oga", ".m4a", ".flac" };
    static const char* kPbxFormats[] = { ".wav", ".WAV", ".gsm" };
    static const char* kOwnFormats[] = { ".wav", ".ogg", ".mp3" };
    std::filesystem::create_directories(root + "/phone");
    std::filesystem::create_directories(root + "/desk");
    for (int n = 0; n < count; ++n) {
        // Days stop at 28, so the date exists in any month; the month moves on every 28
        // recordings. n = 400 gives day 9 and month 3: 20240309.
        const int day = 1 + n % 28;
        const int month = 1 + n / 28 % 12;
        const std::string date = "2024" + TwoDigits(month) + TwoDigits(day);
        // One minute per recording: n = 400 gives 064000. Date and time together repeat after
        // 10080 recordings; the number below still keeps the names apart.
        const std::string time = TwoDigits(n / 60 % 24) + TwoDigits(n % 60) + "00";
        const std::string number = std::to_string(5550000 + n);
        switch (n % 3) {
        case 0: {
            // n = 3 gives 20240104_000300.123+0200_in_+15550003_Caller 3, with .m4a added below.
            const std::string base = root + "/phone/" + date + "_" + time + ".123+0200_" + (n % 2 ? "in" : "out")
                + "_+1" + number + "_Caller " + std::to_string(n);
            // n / 3 counts the files of this recorder, so its formats take turns; n % 3 is the
            // same for all of them.
            Touch(base + kBcrFormats[n / 3 % 3]);
            // Here n is a multiple of 3, so the even ones (0, 6, 12) are every second phone
            // recording. The metadata shares the recording's base name.
            if (n % 2 == 0) {
                std::ofstream metadata(base + ".json");
                metadata << R"({"timestamp_unix_ms": 1700000000000, "timestamp": "2024-01-01T10:00:00.123+02:00",)"
                         << R"( "direction": "in", "sim_slot": 1, "call_log_name": "Caller",)"
                         << R"( "calls": [{"phone_number": "+1)" << number << R"(", "caller_name": null,)"
                         << R"( "contact_name": "Caller"}]})";
            }
            break;
        }
        case 1: {
            // Made inside the loop because the path depends on the date; a folder that already
            // exists is left as it is.
            const std::string folder = root + "/pbx/2024/" + TwoDigits(month) + "/" + TwoDigits(day);
            std::filesystem::create_directories(folder);
            // n = 1 gives in-5550000-5550001-20240102-000100-1700000001.1.wav, n = 4 gives
            // out-5550004-101-20240105-000400-1700000004.4.WAV.
            Touch(folder + "/" + (n % 2 ? "in-5550000-" : "out-") + number + (n % 2 ? "" : "-101") + "-" + date + "-"
                + time + "-" + std::to_string(1700000000 + n) + "." + std::to_string(n) + kPbxFormats[n / 3 % 3]);
            break;
        }
        default:
            Touch(root + "/desk/" + SyntheticRecordingBase(n, "+4930" + std::to_string(1000000 + n))
                + kOwnFormats[n / 3 % 3]);
            break;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Zero, a negative number or text that is no number becomes 1. Without a round nothing would
    // be scanned, and the check of the counts would fail.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    TempDir flat("vellowin-bench-flat");
    TempDir tree("vellowin-bench-tree");
    WriteFlat(flat.path(), count);
    WriteTree(tree.path(), count);

    ScanOptions flatOptions;
    ScanOptions treeOptions;
    // The tree's root holds nothing but folders, so its recordings are found only with this set.
    treeOptions.includeSubfolders = true;
    size_t flatRecords = 0;
    size_t treeRecords = 0;
    // Each round fills a new vector; the count kept outside is that of the last round.
    const double flatSeconds = BestSeconds(rounds, [&] {
        std::vector<S_RECORD> records;
        ReadRecordings(flat.path(), records, {}, flatOptions);
        flatRecords = records.size();
        return records;
    });
    const double treeSeconds = BestSeconds(rounds, [&] {
        std::vector<S_RECORD> records;
        ReadRecordings(tree.path(), records, {}, treeOptions);
        treeRecords = records.size();
        return records;
    });
    // Keeps the comparison even: a skipped name, or a metadata file taken for a recording, would
    // make the two scans differ in work.
    if (flatRecords != static_cast<size_t>(count) || treeRecords != static_cast<size_t>(count)) {
        std::fprintf(stderr, "the scans found %zu and %zu records, not %d\n", flatRecords, treeRecords, count);
        return 1;
    }
    std::printf("best of %d rounds, %d recordings each:\n", rounds, count);
    std::printf("  flat folder, this application's names   %7.3f s\n", flatSeconds);
    std::printf("  tree, BCR (half with metadata), FreePBX, ours, mixed formats %7.3f s\n", treeSeconds);
    // 0.26 s for the tree against 0.20 s for the flat folder prints 1.30. The aim is only printed:
    // the exit code stays 0 above it.
    std::printf("  ratio tree / flat                        %7.2f (aim: 1.3 at most)\n", treeSeconds / flatSeconds);
    return 0;
}
