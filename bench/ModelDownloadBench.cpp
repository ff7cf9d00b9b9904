// A model download from the stand-in server on 127.0.0.1: the transfer
// rate, the processor time this process spends per MiB (writing, SHA-1,
// curl), the memory it holds, the SHA-1 rate alone, and the check of a
// part an interrupted download left (read and hashed again before the rest
// is asked for).
//
//     model_download_bench [MiB (256)]

#include "core/models/ModelDownload.h"
#include "core/models/Sha1.h"

#include "Measure.h"
#include "ModelServer.h"
#include "TempDir.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Writes a model of random bytes into one folder, hashes it there for the expected SHA-1, and has
// a server offer that folder to ModelDownload, which installs into a second folder. The first
// download runs through; its installed file is then removed, and a second server, told to drop the
// connection at half the size, gets the same request twice. The second request carries on from the
// part the first one left, so the two must keep their order and share the models folder.
constexpr double kMiB = 1024.0 * 1024.0;

// User plus system time of all threads of this process, so a download's work counts on whichever
// thread it runs; child processes are not in it.
double ProcessorSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // Whole seconds and microseconds are added up apart: 1.7 s user and 0.6 s system give 1 +
    // 1300000 / 1e6 = 2.3.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Random bytes behind the model's magic number, so that nothing compresses.
void WriteModel(const std::string& path, uint64_t bytes)
{
    std::ofstream out(path, std::ios::binary);
    // The fixed seed gives the same bytes, and so the same SHA-1, in runs of the same size.
    std::mt19937_64 random(42);
    // 131072 words of 8 bytes: 1 MiB a block.
    std::vector<uint64_t> block(1 << 17);
    out.write("lmgg", 4);
    for (uint64_t written = 4; written < bytes;) {
        for (uint64_t& word : block)
            word = random();
        // The last block is cut, as the magic number has taken 4 bytes: for 1 MiB the single block
        // writes 1048572, and the file has exactly the size the model entry states.
        const uint64_t size = std::min<uint64_t>(block.size() * sizeof(uint64_t), bytes - written);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(size));
        written += size;
    }
}

std::string Sha1Of(const std::string& path, double& seconds)
{
    // Stays false, so the hashing is not stopped early.
    const std::atomic<bool> stop { false };
    Sha1 digest;
    const auto start = std::chrono::steady_clock::now();
    AddFileToSha1(digest, path, std::filesystem::file_size(path), stop);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return digest.hexDigest();
}

struct Run {
    DownloadOutcome outcome;
    double seconds = 0;
    double processorSeconds = 0;
};

// The clock runs from start until wait returns, so it covers the whole job; the outcome is read
// after that. The wait is bounded at 30 minutes.
Run Download(const ModelDownloadRequest& request)
{
    ModelDownload job;
    const double processorStart = ProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    job.start(request);
    job.wait(std::chrono::minutes(30));
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The difference leaves out what the process spent earlier on writing and hashing the model.
    run.processorSeconds = ProcessorSeconds() - processorStart;
    run.outcome = job.outcome();
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    const uint64_t mebibytes = argc > 1 ? std::stoull(argv[1]) : 256;
    const uint64_t bytes = mebibytes << 20;
    TempDir served("vellowin-bench-served");
    TempDir models("vellowin-bench-models");
    const std::string fileName = "ggml-bench.bin";
    WriteModel(served.file(fileName), bytes);
    double hashSeconds = 0;
    const std::string sha1 = Sha1Of(served.file(fileName), hashSeconds);
    std::printf("SHA-1 of %llu MiB: %.2f s, %.0f MiB/s\n", static_cast<unsigned long long>(mebibytes), hashSeconds,
        static_cast<double>(bytes) / kMiB / hashSeconds);

    // Size and SHA-1 are those of the file just written, so the entry describes what the server
    // hands out.
    const ModelEntry entry { "bench", fileName, bytes, true, sha1, "" };
    {
        ModelServer server(served.path());
        if (!server.ok()) {
            std::fprintf(stderr, "the stand-in server did not start\n");
            return 1;
        }
        // Taken once the server is up, so that its start does not count as memory of the download.
        const uint64_t residentBefore = ResidentBytes();
        const Run run = Download(ModelDownloadRequest { entry, server.baseUrl(), models.path() });
        if (run.outcome.result != DownloadResult::Installed) {
            std::fprintf(stderr, "%s\n", run.outcome.message.c_str());
            return 1;
        }
        // 0.64 s of processor time for 256 MiB prints as 2.5 ms per MiB. The resident sizes become
        // doubles before the subtraction: a process that shrank shows a negative figure, where
        // unsigned numbers would wrap around.
        std::printf("download of %llu MiB: %.2f s, %.0f MiB/s; this process: %.2f s of processor time "
                    "(%.1f ms per MiB), resident memory %+.1f MiB\n",
            static_cast<unsigned long long>(mebibytes), run.seconds, static_cast<double>(bytes) / kMiB / run.seconds,
            run.processorSeconds, run.processorSeconds * 1000 / static_cast<double>(mebibytes),
            (static_cast<double>(ResidentBytes()) - static_cast<double>(residentBefore)) / kMiB);
        // The next block must start without an installed model.
        std::filesystem::remove(models.file(fileName));
    }
    {
        ModelServer server(served.path(), { "--drop-after", std::to_string(bytes / 2) });
        const ModelDownloadRequest request { entry, server.baseUrl(), models.path() };
        const Run lost = Download(request);
        // Read between the two downloads, while the part is still as the lost connection left it.
        const uint64_t kept = std::filesystem::file_size(models.file(fileName + ".part"));
        const Run resumed = Download(request);
        // The first download has to fail in just this way: had it finished, the second would not
        // time a resume.
        if (lost.outcome.result != DownloadResult::ConnectionLost
            || resumed.outcome.result != DownloadResult::Installed) {
            std::fprintf(stderr, "%s / %s\n", lost.outcome.message.c_str(), resumed.outcome.message.c_str());
            return 1;
        }
        std::printf("resume after a drop at %.0f MiB: %.2f s for the second half, part checked and rest fetched\n",
            static_cast<double>(kept) / kMiB, resumed.seconds);
    }
    return 0;
}
