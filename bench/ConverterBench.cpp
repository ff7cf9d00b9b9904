// Speed of the converter that prepares the speech-to-text program's input:
// one channel of a stereo 8 kHz call resampled to 16 kHz mono, against sox
// doing the same in one run (`sox call.wav -r 16000 -c 1 out.wav remix 2`).
// Usage: converter_bench [minutes]  (default 30).

#include "Measure.h"

#include "core/audio/AudioFileFactory.h"
#include "core/transcript/AudioFileChannel.h"
#include "core/transcription/AudioFileConverter.h"

#include "Command.h"
#include "TempDir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

void Run(const std::vector<std::string>& argv)
{
    if (RunCommand(argv) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    TempDir folder("vellowin-bench");
    const std::string call = folder.file("call.wav");
    // Two voices' worth of band-limited noise, one per channel.
    Run({ "sox", "-V1", "-n", "-r", "8000", "-c", "2", "-b", "16", call, "synth", std::to_string(minutes * 60),
          "pinknoise", "brownnoise", "gain", "-6" });

    const std::string ours = folder.file("tmp_R.wav");
    const double oursSeconds = BestOf([&] {
        auto source = CreateAudioFile(call);
        if (!source) {
            std::fprintf(stderr, "cannot open %s\n", call.c_str());
            std::exit(1);
        }
        const std::atomic<bool> stop { false };
        if (AudioFileConverter().convert(*source, ours, R, stop) != 0) {
            std::fprintf(stderr, "conversion failed\n");
            std::exit(1);
        }
    });
    const std::string theirs = folder.file("sox_R.wav");
    const double soxSeconds
        = BestOf([&] { Run({ "sox", "-V1", call, "-r", "16000", "-c", "1", theirs, "remix", "2" }); });

    const double audioSeconds = minutes * 60.0;
    std::printf("converter: %d min stereo 8 kHz call, channel R to 16 kHz (best of %d)\n", minutes, kRounds);
    std::printf("  ours  %7.3f s  (%6.0fx real time, %ju bytes)\n", oursSeconds, audioSeconds / oursSeconds,
                static_cast<uintmax_t>(std::filesystem::file_size(ours)));
    std::printf("  sox   %7.3f s  (%6.0fx real time, %ju bytes)\n", soxSeconds, audioSeconds / soxSeconds,
                static_cast<uintmax_t>(std::filesystem::file_size(theirs)));
    std::printf("  sox time / our time = %.2f (above 1: faster than sox)\n", soxSeconds / oursSeconds);
    return 0;
}
