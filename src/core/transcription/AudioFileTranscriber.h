#pragma once

#include <string>
#include <vector>

class ProcessSlot;

// Runs the speech-to-text program on one 16 kHz mono WAVE file and waits for
// it. The running child stands in the caller's slot, so that a stop on
// another thread can terminate it. With an output base the program writes
// its result to "<outputBase>.json", else to "<wavePath>.json"; with a
// standard error descriptor its messages go there.
class AudioFileTranscriber {
public:
    explicit AudioFileTranscriber(ProcessSlot& slot);
    ~AudioFileTranscriber();
    AudioFileTranscriber(const AudioFileTranscriber&) = delete;
    AudioFileTranscriber& operator=(const AudioFileTranscriber&) = delete;

    // 0 on success; otherwise the program's exit code, -1 (not started, or
    // terminated by a stop) or -2 (its end could not be observed).
    int transcribe(const std::string& wavePath, const std::string& exe, const std::string& model,
                   const std::string& language, unsigned threadCount, const std::string& outputBase = {},
                   int standardErrorFd = -1);

private:
    ProcessSlot& slot;
};

// Starts the program named by argv[0] with exactly these arguments, publishes
// it in the slot while it runs and returns its exit code, -1 when it cannot
// be started, -2 when its exit code cannot be read.
int RunProcess(const std::vector<std::string>& argv, ProcessSlot& slot, int standardErrorFd = -1);

// The configured speech-to-text executable and model: a relative setting
// is looked up in the application folder, beside the executable and in the
// install's programs folder (GetProgramSearchFolders), the first file that
// exists; otherwise the setting as it is.
std::string GetWhisperExePath();
std::string FindBesideApplication(const std::string& setting);
std::string GetWhisperModelPath();
