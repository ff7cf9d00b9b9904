// Decode speed of each recorder's format through the readers, against the
// ffmpeg program decoding the same file to 16-bit PCM on /dev/null (the
// ratio reader/ffmpeg: below 1 the reader is faster). The M4A and AMR
// readers run ffmpeg themselves, so theirs shows what the pipe costs.
// Usage: audio_formats_bench [minutes]  (default 10, a call at 8 kHz).

#include "Measure.h"

#include "core/audio/AudioFileFactory.h"

#include "Command.h"
#include "TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Makes one synthetic stereo call and a one-channel version of it, then takes the table of formats
// row by row: encode the call with sox or ffmpeg, time the project's reader on the result, time
// ffmpeg on the same file, print a line. Drain has to run before the ffmpeg timing, because it
// supplies the channel count and rate that ffmpeg is told to produce. A tool that fails or a file
// that cannot be opened ends the program, so no row is printed from a broken step.
struct Format {
    const char* name;
    const char* file;
    bool stereo;
    std::vector<std::string> ffmpegOptions;   // empty: sox writes it with soxOptions
    std::vector<std::string> soxOptions;
};

void Run(const std::vector<std::string>& argv, const std::string& output = "")
{
    if (RunCommand(argv, output) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::exit(1);
    }
}

// Reads the file to its end in blocks of 4000 samples, as the player does.
uint64_t Drain(const std::string& path, int& channels, unsigned& rate)
{
    const std::unique_ptr<AudioFile> reader = CreateAudioFile(path);
    if (!reader) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    channels = reader->channelCount();
    rate = reader->sampleRate();
    std::vector<int16_t> block(4000);
    uint64_t samples = 0;
    for (;;) {
        // The count goes in as the room in the block and comes back as the samples delivered, so
        // it is set anew each turn; a short read would otherwise shrink the following ones.
        unsigned count = static_cast<unsigned>(block.size());
        if (reader->read(block.data(), count) != 0 || count == 0)
            break;
        samples += count;
    }
    // Samples are counted over all channels: 9,600,000 from a stereo file are 4,800,000 frames.
    return samples / static_cast<uint64_t>(channels);
}

} // namespace

int main(int argc, char** argv)
{
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    TempDir folder("vellowin-bench");
    const std::string stereo = folder.file("stereo.wav");
    const std::string mono = folder.file("mono.wav");
    std::printf("making %.1f minutes of a call at 8 kHz...\n", minutes);
    // The two synth types go to the two channels in turn: noise on the first, a tone sweeping from
    // 300 to 3300 Hz on the second.
    Run({ "sox", "-V1", "-D", "-n", "-r", "8000", "-c", "2", "-b", "16", stereo, "synth",
          std::to_string(minutes * 60.0), "pinknoise", "sine", "300-3300", "gain", "-6" });
    Run({ "sox", "-V1", stereo, "-c", "1", mono });

    const std::vector<Format> formats = {
        { "u-law WAVE", "ulaw.wav", true, {}, { "-e", "u-law" } },
        { "A-law WAVE", "alaw.wav", true, {}, { "-e", "a-law" } },
        { "GSM WAVE", "gsm.wav", false, { "-c:a", "libgsm_ms" }, {} },
        { "IMA ADPCM", "ima.wav", true, {}, { "-e", "ima-adpcm" } },
        { "MS ADPCM", "ms.wav", true, {}, { "-e", "ms-adpcm" } },
        { "FLAC", "call.flac", true, { "-c:a", "flac" }, {} },
        { "MP3", "call.mp3", true, { "-c:a", "libmp3lame" }, {} },
        { "Vorbis", "call.ogg", true, { "-c:a", "libvorbis" }, {} },
        { "Opus .oga", "call.oga", true, { "-c:a", "libopus", "-f", "ogg" }, {} },
        { "AAC .m4a", "call.m4a", true, { "-c:a", "aac" }, {} },
        { "AMR-NB", "call.amr", false, {}, { "-t", "amr-nb" } },
    };
    std::printf("%-11s %10s %12s %10s %14s\n", "format", "reader s", "x real time", "ffmpeg s", "reader/ffmpeg");
    for (const Format& format : formats) {
        const std::string source = format.stereo ? stereo : mono;
        const std::string path = folder.file(format.file);
        std::vector<std::string> make;
        if (format.ffmpegOptions.empty()) {
            make = { "sox", "-V1", source };
            // Placed after the input, the options apply to the file being written, not to the
            // source.
            make.insert(make.end(), format.soxOptions.begin(), format.soxOptions.end());
        } else {
            make = { "ffmpeg", "-v", "error", "-y", "-i", source };
            make.insert(make.end(), format.ffmpegOptions.begin(), format.ffmpegOptions.end());
        }
        make.push_back(path);
        Run(make);

        int channels = 0;
        unsigned rate = 0;
        uint64_t frames = 0;
        const double reader = BestOf([&] { frames = Drain(path, channels, rate); });
        // Asking for the reader's own channels and rate keeps remixing and resampling out of
        // ffmpeg's time; starting the process is included.
        const double ffmpeg = BestOf([&] {
            Run({ "ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ac", std::to_string(channels), "-ar",
                  std::to_string(rate), "-y", "/dev/null" });
        });
        // Taken from the frames decoded, not the minutes asked for: 4,800,000 frames at 8000 Hz
        // are 600 s, and reading them in 0.5 s prints 1200.
        const double audio = static_cast<double>(frames) / rate;
        std::printf("%-11s %10.3f %12.0f %10.3f %14.2f\n", format.name, reader, audio / reader, ffmpeg, reader / ffmpeg);
    }
    return 0;
}
