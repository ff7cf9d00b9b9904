#pragma once

#include "core/transcription/SpeechRegions.h"
#include "core/transcription/SpeechToTextEngine.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class AudioFile;

// Transcribes one recording with an engine, on the caller's thread: each
// channel that needs it is converted to a temporary 16 kHz mono WAVE file
// of this job's own (a 16 kHz mono WAVE recording goes to the engine as it
// is), the engine writes its result to a temporary file of this job's own,
// and a valid result takes the place of the channel's transcription file
// beside the recording in one rename. The temporary files go when the
// channel ends, whatever the outcome; a failure leaves the older
// transcription as it was. With silence skipped, only the channel's speech
// regions go to the engine (end to end, a pause between each two), its times
// are taken back to the recording's, and a channel where nobody speaks gets
// an empty transcription without a run.
class TranscriptionJob {
public:
    struct Outcome {
        SpeechToTextEngine::Outcome outcome = SpeechToTextEngine::Outcome::Failed;
        // Why it failed, for the log and the user.
        std::string reason;
        // Length of the recording.
        double audioSeconds = 0;
        // Bits 1 << channel of the channels done (by this or earlier jobs).
        uint8_t channelsDone = 0;
        // Audio given to the engine, all channels.
        double speechSeconds = 0;
    };

    // number tells this job's temporary files from those of the process's
    // other jobs. With redo, channels that have a transcription already are
    // transcribed again; without, they are skipped (a half-done stereo call
    // is resumed). Channels in channelsDone are skipped either way.
    TranscriptionJob(std::string recordingPath, unsigned number, bool redo, uint8_t channelsDone = 0,
                     const SpeechDetection& detection = SpeechDetection::WholeChannel());
    ~TranscriptionJob();
    TranscriptionJob(const TranscriptionJob&) = delete;
    TranscriptionJob& operator=(const TranscriptionJob&) = delete;

    Outcome run(SpeechToTextEngine& engine);

    // Any thread. Once it returns, the job moves no result into place; it
    // ends soon (the caller also stops the engine, which ends a running
    // channel).
    void stop();
    bool stopped() const { return stopRequested.load(); }
    const std::string& path() const { return recordingPath; }

private:
    struct ChannelResult {
        SpeechToTextEngine::Outcome outcome;
        std::string reason;
        double speechSeconds = 0;
    };
    ChannelResult transcribeChannel(SpeechToTextEngine& engine, uint8_t channel, bool direct);
    ChannelResult transcribeWhole(SpeechToTextEngine& engine, const std::string& wavePath, const std::string& resultPath);
    ChannelResult transcribeSpeech(SpeechToTextEngine& engine, uint8_t channel, const std::string& wavePath,
                                   const std::string& resultPath);
    ChannelResult moveIntoPlace(const std::string& result, uint8_t channel);

    const std::string recordingPath;
    const unsigned number;
    const bool redo;
    const SpeechDetection detection;
    uint8_t channelsDone;
    std::string temporaryFolder;
    AudioFile* source = nullptr;          // set and cleared under sourceLock
    std::mutex sourceLock;                // lets stop() interrupt a read that waits for a decoder
    std::atomic<bool> stopRequested { false };
    // Held while a result is moved into place, so that stop() waits for a
    // move under way and no move begins after it.
    std::mutex moveLock;
};
