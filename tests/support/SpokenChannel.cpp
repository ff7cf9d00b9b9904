/*
 * Makes test speech whose place is known, and runs the speech detector on a recording so that the
 * two can be compared. MakeSpokenChannel() works in a scratch folder beside the target: a noise
 * bed of the full length, then each phrase spoken, trimmed and padded to its place, and finally
 * one mix of them all. Each step is a program run that reads the file of the step before, so the
 * first failure ends the work. DetectedRegions() goes the other way, from a finished recording
 * through the conversion to the regions found.
 */
#include "SpokenChannel.h"

#include "core/audio/AudioFileFactory.h"
#include "core/transcription/AudioFileConverter.h"
#include "core/transcription/SpeechOnlyAudio.h"

#include "Command.h"
#include "Files.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

// Three decimals give sox the same millisecond precision that the regions have.
std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

bool Run(const std::vector<std::string>& argv, const std::string& output = {})
{
    if (RunCommand(argv, output) == 0)
        return true;
    std::fprintf(stderr, "%s failed making a spoken channel\n", argv.front().c_str());
    return false;
}

// The length of a WAVE file as sox reads it.
double LengthOf(const std::string& path)
{
    // soxi -D prints the length in seconds; 0 also stands for a failed call.
    const std::string out = path + ".length";
    if (!Run({ "soxi", "-D", path }, out))
        return 0;
    return std::atof(ReadFile(out).c_str());
}

} // namespace

bool MakeSpokenChannel(const std::string& path, double seconds, const std::vector<SpokenPhrase>& phrases,
                       double noiseVolume, std::vector<SpeechRegion>* spoken)
{
    const std::string scratch = path + ".parts";
    std::filesystem::create_directories(scratch);
    const std::string bed = scratch + "/bed.wav";
    std::vector<std::string> noise { "sox", "-V1", "-n", "-r", "8000", "-c", "1", "-b", "16", bed, "synth",
                                     Seconds(seconds), "whitenoise" };
    // The noise is scaled and then limited to the telephone band. The bed is made at volume 0 too,
    // because it gives the mix its length.
    if (noiseVolume > 0)
        noise.insert(noise.end(), { "vol", std::to_string(noiseVolume), "sinc", "300-3400" });
    else
        noise.insert(noise.end(), { "vol", "0" });
    if (!Run(noise))
        return false;
    // The explicit volume of 1 for each input keeps sox from dividing every level by the number of
    // inputs, which would make speech quieter with each phrase added.
    std::vector<std::string> mix { "sox", "-V1", "-m", "-v", "1", bed };
    if (spoken)
        spoken->clear();
    for (size_t i = 0; i < phrases.size(); ++i) {
        const std::string said = scratch + "/said" + std::to_string(i) + ".wav";
        const std::string trimmed = scratch + "/trimmed" + std::to_string(i) + ".wav";
        const std::string placed = scratch + "/placed" + std::to_string(i) + ".wav";
        // The silence effect trims only the start, up to the first 0.01 s above 0.5% of full
        // scale, so the sound is reversed to trim its end the same way and then turned back.
        if (!Run({ "espeak-ng", "-w", said, phrases[i].text })
            || !Run({ "sox", "-V1", said, "-r", "8000", "-c", "1", "-b", "16", trimmed, "silence", "1", "0.01", "0.5%",
                      "reverse", "silence", "1", "0.01", "0.5%", "reverse" }))
            return false;
        // Measured before the padding, so it is the phrase alone: one of 0.82 s placed at 1.5 s
        // gives the region 1500 to 2320 ms.
        const double length = LengthOf(trimmed);
        if (!Run({ "sox", "-V1", trimmed, placed, "pad", Seconds(phrases[i].atSeconds) }))
            return false;
        mix.insert(mix.end(), { "-v", "1", placed });
        if (spoken)
            spoken->push_back({ static_cast<uint32_t>(std::lround(phrases[i].atSeconds * 1000)),
                                static_cast<uint32_t>(std::lround((phrases[i].atSeconds + length) * 1000)) });
    }
    if (phrases.empty())
        mix = { "sox", "-V1", bed };   // sox mixes two files or more
    // Padded phrases may reach past the bed, and the mix lasts as long as its longest input. The
    // trim brings it back to the asked length, so a phrase must end before that to be heard whole.
    mix.insert(mix.end(), { "-b", "16", path, "trim", "0", Seconds(seconds) });
    const bool made = Run(mix);
    std::filesystem::remove_all(scratch);
    return made;
}

std::vector<SpeechRegion> DetectedRegions(const std::string& recording, uint8_t channel, const std::string& scratchPath,
                                          const SpeechDetection& detection)
{
    const std::unique_ptr<AudioFile> source = CreateAudioFile(recording);
    const std::atomic<bool> running { false };
    if (!source || AudioFileConverter().convert(*source, scratchPath, channel, running) != 0)
        return {};
    // The detector reads the converted file, not the recording, so it gets the samples as the
    // conversion wrote them. The file stays at scratchPath for the caller to remove.
    const std::unique_ptr<AudioFile> converted = CreateAudioFile(scratchPath);
    std::vector<SpeechRegion> regions;
    if (!converted || FindSpeechRegions(*converted, detection, running, regions) != 0)
        return {};
    return regions;
}
