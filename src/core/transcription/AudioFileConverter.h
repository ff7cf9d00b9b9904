#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class AudioFile;

// Writes one channel of a recording as a 16 kHz, mono, 16-bit PCM WAVE
// file, the input the speech-to-text program takes.
class AudioFileConverter {
public:
    // Reads source from its first frame to its end, keeps channel (MONO, L
    // or R), resamples it to 16000 Hz and writes it to outputPath, which is
    // replaced. stopFlag is polled before each chunk. 0 when the file was
    // written (also when the source ended early or the flag stopped the
    // work), -1 on a refusal or failure, or the reader's nonzero result.
    int convert(AudioFile& source, const std::string& outputPath, uint8_t channel, const std::atomic<bool>& stopFlag);

    // The 44-byte header of a WAVE file holding dataBytes of samples.
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    using FileHandle = std::unique_ptr<std::FILE, FileCloser>;
    // A WAVE file opened for writing from its start; a link at the path is
    // never followed. Empty when it cannot be opened.
    static FileHandle openOutput(const std::string& path);

    static int writeWaveHeader(std::FILE* file, uint16_t formatTag, uint16_t channels, uint32_t sampleRate,
                               uint16_t bitsPerSample, uint32_t dataBytes);
};
