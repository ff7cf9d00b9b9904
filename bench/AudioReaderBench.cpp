// Decode speed of the audio readers next to the command-line tools that do
// the same job: the Ogg Opus reader against opusdec, the WAVE reader against
// cat. Usage: audio_reader_bench [minutes]  (default 10, stereo at 48 kHz).

#include "Measure.h"

#include "core/audio/AudioFileOggOpus.h"
#include "core/audio/AudioFileWavePcm.h"

#include "Command.h"
#include "TempDir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Opens the file and reads it to the end in blocks of 4000 samples, as the
// player does; returns the frames delivered.
uint64_t Drain(AudioFile& reader, const std::string& path)
{
    if (reader.open(path) != 0) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    std::vector<int16_t> block(4000);
    uint64_t samples = 0;
    while (!reader.eof()) {
        unsigned count = static_cast<unsigned>(block.size());
        reader.read(block.data(), count);
        samples += count;
    }
    reader.close();
    return samples / static_cast<unsigned>(reader.channelCount());
}

void Run(const std::vector<std::string>& argv, const std::string& output = "/dev/null")
{
    if (RunCommand(argv, output) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::exit(1);
    }
}

void Report(const char* what, double readerSeconds, const char* tool, double toolSeconds, double audioSeconds)
{
    std::printf("%-6s reader %8.3f s (%6.0fx real time)   %-28s %8.3f s   reader/tool %.2f\n", what, readerSeconds,
                audioSeconds / readerSeconds, tool, toolSeconds, readerSeconds / toolSeconds);
}

} // namespace

int main(int argc, char** argv)
{
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const double seconds = minutes * 60.0;
    TempDir folder("vellowin-bench");
    const std::string wave = folder.file("call.wav");
    const std::string opus = folder.file("call.opus");

    std::printf("making %.1f minutes of stereo 48 kHz audio...\n", minutes);
    Run({"sox", "-V1", "-D", "-n", "-r", "48000", "-c", "2", "-b", "16", wave, "synth", std::to_string(seconds),
         "pinknoise", "sine", "300-3300", "gain", "-6"},
        "");
    Run({"opusenc", "--quiet", wave, opus}, "");

    AudioFileOggOpus opusReader;
    uint64_t opusFrames = 0;
    const double opusSeconds = BestOf([&] { opusFrames = Drain(opusReader, opus); });
    const double opusdecSeconds = BestOf([&] { Run({"opusdec", "--quiet", "--rate", "48000", opus, "-"}); });
    const double opusdecPlainSeconds =
        BestOf([&] { Run({"opusdec", "--quiet", "--rate", "48000", "--no-dither", opus, "-"}); });

    Run({"cat", wave});   // into the page cache for both sides
    AudioFileWavePcm waveReader;
    uint64_t waveFrames = 0;
    const double waveSeconds = BestOf([&] { waveFrames = Drain(waveReader, wave); });
    const double catSeconds = BestOf([&] { Run({"cat", wave}); });

    std::printf("frames: Ogg Opus %llu, WAVE %llu (best of %d rounds each)\n",
                static_cast<unsigned long long>(opusFrames), static_cast<unsigned long long>(waveFrames), kRounds);
    Report("Opus", opusSeconds, "opusdec --rate 48000", opusdecSeconds, seconds);
    Report("", opusSeconds, "opusdec ... --no-dither", opusdecPlainSeconds, seconds);
    Report("WAVE", waveSeconds, "cat", catSeconds, seconds);
    return 0;
}
