#pragma once

#include "core/transcription/SpeechRegions.h"
#include "core/transcription/SpeechToTextEngine.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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

    struct ChannelOutcome {
        SpeechToTextEngine::Outcome outcome = SpeechToTextEngine::Outcome::Failed;
        std::string reason;
        // Audio given to the engine.
        double speechSeconds = 0;
    };

    // The whole job on the caller's thread: plan(), then each channel in
    // turn (a stop or TryElsewhere ends it there), then outcome().
    Outcome run(SpeechToTextEngine& engine);

    // The job in parts, for a scheduler that runs the channels of one call
    // on several engines at once. plan() opens the recording and lists the
    // channels to transcribe (empty when there is nothing to do, or when
    // the recording cannot be used: outcome() then says why); it is called
    // once, before any runChannel(). runChannel() transcribes one channel
    // of the plan with the engine and moves its result into place; two
    // channels may run at once on two threads. channelEnded() records how
    // a channel ended, true for the last one of the plan.
    std::vector<uint8_t> plan();
    ChannelOutcome runChannel(SpeechToTextEngine& engine, uint8_t channel);
    bool channelEnded(uint8_t channel, const ChannelOutcome& outcome);
    Outcome outcome() const;

    // Any thread. Once it returns, the job moves no result into place; it
    // ends soon (the caller also stops the engine, which ends a running
    // channel).
    void stop();
    bool stopped() const { return stopRequested.load(); }
    const std::string& path() const { return recordingPath; }

private:
    class ReadingSource;
    ChannelOutcome transcribeChannel(SpeechToTextEngine& engine, uint8_t channel);
    ChannelOutcome transcribeWhole(SpeechToTextEngine& engine, const std::string& wavePath,
                                   const std::string& resultPath, double seconds);
    ChannelOutcome transcribeSpeech(SpeechToTextEngine& engine, uint8_t channel, const std::string& wavePath,
                                    const std::string& resultPath);
    ChannelOutcome moveIntoPlace(const std::string& result, uint8_t channel);

    const std::string recordingPath;
    const unsigned number;
    const bool redo;
    const SpeechDetection detection;
    // Set by plan(), read by the channels afterwards.
    std::string temporaryFolder;
    bool direct = false;
    // The channels' ends, under partsLock.
    mutable std::mutex partsLock;
    uint8_t channelsDone;
    size_t partsLeft = 0;
    Outcome ended { SpeechToTextEngine::Outcome::Done, {}, 0, 0, 0 };
    // The readers of the channels under way, under sourceLock: stop()
    // interrupts a read that waits for a decoder.
    std::vector<AudioFile*> sources;
    std::mutex sourceLock;
    std::atomic<bool> stopRequested { false };
    // Held while a result is moved into place, so that stop() waits for a
    // move under way and no move begins after it.
    std::mutex moveLock;
};
