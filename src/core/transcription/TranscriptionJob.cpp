/*
 * Takes one recording through a speech engine, channel by channel. plan() decides which channels
 * need work and sets the folder and the direct flag; runChannel() then converts, transcribes and
 * moves one result, with a reader and temporary files of its own; channelEnded() folds each end
 * into a single outcome under partsLock. run() strings these together on one thread, while stop()
 * may come from another thread and is looked for between the steps. plan() has to be finished
 * before a channel starts, as the channels read what it set without a lock.
 */
#include "core/transcription/TranscriptionJob.h"

#include "core/audio/AudioFile.h"
#include "core/audio/AudioFileFactory.h"
#include "core/audio/AudioFileWavePcm.h"
#include "core/log/Log.h"
#include "core/platform/FileSystem.h"
#include "core/transcript/AudioFileChannel.h"
#include "core/transcription/AudioFileConverter.h"
#include "core/transcription/SpeechOnlyAudio.h"
#include "core/transcript/AudioTranscriptionFilename.h"
#include "core/transcription/TemporaryFile.h"
#include "core/transcription/TimeCounter.h"
#include "core/transcript/Transcription.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using EngineOutcome = SpeechToTextEngine::Outcome;

// The engines' input rate, which needs no conversion.
constexpr unsigned kEngineSampleRate = 16000;

uint8_t Bit(uint8_t channel)
{
    return static_cast<uint8_t>(1u << channel);
}

// An engine can end well and still leave an empty or cut file (a full
// disk): such a file must not take the place of a transcription, which
// would then no longer load.
bool IsTranscriptionResult(const std::string& result)
{
    Json::Value root;
    TranscriptionData data;
    // Readable JSON is not enough: fromJson must accept the content as a transcription too.
    return ReadJsonFile(result, root) == 0 && data.fromJson(root) == 0;
}

// A transcription file of its own: a link planted under its name does not
// count, and is replaced by the new result.
bool HasTranscriptionFile(const std::string& path)
{
    return FileExists(path) && !IsSymbolicLink(path);
}

double SecondsOf(const AudioFile& file)
{
    // A rate of 0 gives 0 seconds instead of a division by zero.
    return file.sampleRate() > 0 ? static_cast<double>(file.totalFrames()) / file.sampleRate() : 0;
}

std::string NameOf(const std::string& path)
{
    return std::string(GetFileNamePart(path));
}

} // namespace

TranscriptionJob::TranscriptionJob(std::string recordingPath, unsigned number, bool redo, uint8_t channelsDone,
                                   const SpeechDetection& detection)
    : recordingPath(std::move(recordingPath)), number(number), redo(redo), detection(detection),
      channelsDone(channelsDone)
{
}

TranscriptionJob::~TranscriptionJob() = default;

void TranscriptionJob::stop()
{
    {
        // The flag is set under the same lock that guards the list. A reader already listed is
        // interrupted here, and one that registers later finds the flag set and interrupts itself,
        // so none is missed.
        std::lock_guard<std::mutex> guard(sourceLock);
        stopRequested.store(true);
        for (AudioFile* source : sources)
            source->interrupt();
    }
    // Getting this lock is what counts: a move under way has ended by then, and a later one sees
    // the flag. The two locks are held one after the other, never together.
    std::lock_guard<std::mutex> guard(moveLock);
    stopRequested.store(true);
}

// A channel's reader is known to stop() while the channel reads it.
class TranscriptionJob::ReadingSource {
public:
    ReadingSource(TranscriptionJob& job, AudioFile& source) : job(job), source(source)
    {
        // Listing the reader and looking at the flag are one step under the lock; apart, a stop()
        // between them could pass this reader by.
        std::lock_guard<std::mutex> guard(job.sourceLock);
        job.sources.push_back(&source);
        if (job.stopRequested.load())
            source.interrupt();
    }
    ~ReadingSource()
    {
        // Once this returns, stop() can no longer reach the reader, which may then be destroyed.
        std::lock_guard<std::mutex> guard(job.sourceLock);
        std::erase(job.sources, &source);
    }
    ReadingSource(const ReadingSource&) = delete;
    ReadingSource& operator=(const ReadingSource&) = delete;

private:
    TranscriptionJob& job;
    AudioFile& source;
};

std::vector<uint8_t> TranscriptionJob::plan()
{
    // Before any channel runs, on one thread: no lock is held while it
    // opens the file and logs.
    LOG("Transcribing %s", NameOf(recordingPath).c_str());
    std::string openFailure;
    const std::unique_ptr<AudioFile> file = CreateAudioFile(recordingPath, openFailure);
    if (!file) {
        LOG("Transcription: failed to open source audio file");
        // The outcome is stored rather than returned: the empty list only says that there is
        // nothing to run, and outcome() tells a failure from a recording already done.
        ended = { EngineOutcome::Failed, "the recording cannot be opened: " + openFailure, 0, channelsDone };
        return {};
    }
    const int channels = file->sourceChannelCount();
    if (channels != 1 && channels != 2) {
        LOG("Transcription: unhandled number of channels in source file!");
        ended = { EngineOutcome::Failed, "the recording has neither one nor two channels", 0, channelsDone };
        return {};
    }
    if (file->sampleRate() > 0)
        ended.audioSeconds = static_cast<double>(file->totalFrames()) / file->sampleRate();
    temporaryFolder = PrepareTemporaryFolder();
    if (temporaryFolder.empty()) {
        ended = { EngineOutcome::Failed, "no folder for temporary files", ended.audioSeconds, channelsDone };
        return {};
    }
    // Only a plain 16-bit WAVE file is what the engines read themselves.
    const bool plainWave = dynamic_cast<const AudioFileWavePcm*>(file.get()) != nullptr;
    // With direct set, no temporary WAVE file is made and the engine is given the recording's own
    // path.
    direct = plainWave && channels == 1 && file->channelCount() == 1 && file->sampleRate() == kEngineSampleRate;
    if (direct)
        LOG("No resampling / channel separation is needed for the file");
    std::vector<uint8_t> planned;
    for (const uint8_t channel : channels == 2 ? std::vector<uint8_t> { L, R } : std::vector<uint8_t> { MONO }) {
        if ((channelsDone & Bit(channel)) != 0)
            continue;
        // A two-channel recording that has only L's transcription plans just R when redo is false,
        // and L's bit is set as if this job had done it. With redo both are planned, unless
        // channelsDone named them from the start.
        if (!redo && HasTranscriptionFile(GetTranscriptionFileName(recordingPath, channel))) {
            channelsDone |= Bit(channel);
            continue;
        }
        planned.push_back(channel);
    }
    // channelEnded() counts this down, so each planned channel has to be reported there once, also
    // one that never ran.
    partsLeft = planned.size();
    return planned;
}

TranscriptionJob::ChannelOutcome TranscriptionJob::runChannel(SpeechToTextEngine& engine, uint8_t channel)
{
    if (stopRequested.load())
        return { EngineOutcome::Stopped, "stopped" };
    const ChannelOutcome done = transcribeChannel(engine, channel);
    if (done.outcome == EngineOutcome::Failed)
        LOG("Failed to transcribe %s, channel %s with %s: %s", NameOf(recordingPath).c_str(), GetChannelName(channel),
            engine.describe().c_str(), done.reason.c_str());
    LOG("TranscriptionThread done");
    return done;
}

bool TranscriptionJob::channelEnded(uint8_t channel, const ChannelOutcome& done)
{
    const std::lock_guard<std::mutex> guard(partsLock);
    ended.speechSeconds += done.speechSeconds;
    // The ends have a rank: Stopped replaces anything, TryElsewhere replaces Done and Failed, and
    // Failed replaces only Done, so the first failure's reason is kept. When L fails and R is then
    // done, the job ends as Failed with R's bit added and L's not.
    switch (done.outcome) {
    case EngineOutcome::Done:
        channelsDone |= Bit(channel);
        break;
    case EngineOutcome::Failed:
        // The other channel may still work; the recording counts as failed.
        if (ended.outcome == EngineOutcome::Done) {
            ended.outcome = EngineOutcome::Failed;
            ended.reason = done.reason;
        }
        break;
    case EngineOutcome::TryElsewhere:
        if (ended.outcome != EngineOutcome::Stopped) {
            ended.outcome = EngineOutcome::TryElsewhere;
            ended.reason = done.reason;
        }
        break;
    case EngineOutcome::Stopped:
        ended.outcome = EngineOutcome::Stopped;
        ended.reason = done.reason;
        break;
    }
    ended.channelsDone = channelsDone;
    // The count is unsigned; taking off at most what is left keeps it from wrapping below 0.
    partsLeft -= std::min<size_t>(partsLeft, 1);
    return partsLeft == 0;
}

TranscriptionJob::Outcome TranscriptionJob::outcome() const
{
    const std::lock_guard<std::mutex> guard(partsLock);
    Outcome result = ended;
    result.channelsDone = channelsDone;
    // ended starts as Done, so a job stopped before its channels have reported would look
    // finished. When the last channel was done before the stop came, partsLeft is 0 and Done
    // stands.
    if (stopRequested.load() && result.outcome == EngineOutcome::Done && partsLeft > 0)
        result.outcome = EngineOutcome::Stopped;
    return result;
}

TranscriptionJob::Outcome TranscriptionJob::run(SpeechToTextEngine& engine)
{
    const std::vector<uint8_t> channels = plan();
    // No channels means that the loop below does nothing and outcome() returns what plan() stored.
    if (channels.empty())
        LOG("TranscriptionThread done");
    for (size_t i = 0; i < channels.size(); ++i) {
        const ChannelOutcome done = runChannel(engine, channels[i]);
        // The returned flag is not needed here, as the loop itself knows the last channel.
        channelEnded(channels[i], done);
        // A stop, or an engine that cannot be reached, ends the job here.
        if (done.outcome == EngineOutcome::Stopped || done.outcome == EngineOutcome::TryElsewhere)
            break;
    }
    return outcome();
}

// Each channel reads the recording with a reader of its own, so that the
// two channels of a call may run at once.
TranscriptionJob::ChannelOutcome TranscriptionJob::transcribeChannel(SpeechToTextEngine& engine, uint8_t channel)
{
    const TimeCounter counter;
    const char* name = GetChannelName(channel);
    const std::string base = temporaryFolder + kPathSeparator;
    std::string openFailure;
    const std::unique_ptr<AudioFile> source = CreateAudioFile(recordingPath, openFailure);
    if (!source)
        return { EngineOutcome::Failed, "the recording cannot be opened: " + openFailure };
    // Declared after source, so it is destroyed first: the reader leaves the job's list before it
    // is freed, on each of the returns below.
    const ReadingSource reading(*this, *source);
    // Declared outside the block so that the converted file lives until the engine has read it.
    std::unique_ptr<TemporaryFile> wave;
    if (!direct) {
        wave = std::make_unique<TemporaryFile>(base + TemporaryFileName(number, name, ".wav"));
        if (!wave->created())
            return { EngineOutcome::Failed, "the temporary audio file cannot be created" };
        // A stop makes the conversion fail as well, so the flag is looked at before the error;
        // otherwise a stopped channel would be reported as a broken recording.
        const int converted = AudioFileConverter().convert(*source, wave->path(), channel, stopRequested);
        if (converted != 0 && stopRequested.load())
            return { EngineOutcome::Stopped, "stopped" };
        if (converted != 0)
            return { EngineOutcome::Failed, source->errorText().empty()
                                                ? "the recording could not be converted"
                                                : "the recording could not be decoded (" + source->errorText() + ")" };
        // The stop may also come once the conversion has succeeded; this saves starting the
        // engine.
        if (stopRequested.load())
            return { EngineOutcome::Stopped, "stopped" };
    }
    // Made before the engine runs, so the name is already taken by this job, and removed on each
    // way out. After a successful move nothing is left at this path for the destructor to remove.
    const TemporaryFile result(base + TemporaryFileName(number, name, ".json"));
    if (!result.created())
        return { EngineOutcome::Failed, "the temporary result file cannot be created" };
    // wave is null when direct is set, so its path may only be asked for in the other case.
    const std::string input = direct ? recordingPath : wave->path();
    const ChannelOutcome transcribed = detection.skipSilence
        ? transcribeSpeech(engine, channel, input, result.path())
        : transcribeWhole(engine, input, result.path(), SecondsOf(*source));
    // A finished result meets a stop in moveIntoPlace, under the lock that
    // the stop waits for.
    if (stopRequested.load() && transcribed.outcome != EngineOutcome::Done)
        return { EngineOutcome::Stopped, "stopped", transcribed.speechSeconds };
    if (transcribed.outcome != EngineOutcome::Done)
        return transcribed;
    ChannelOutcome moved = moveIntoPlace(result.path(), channel);
    // moveIntoPlace does not know the length of the audio. It is filled in here whether or not the
    // move worked, since the engine has heard it either way.
    moved.speechSeconds = transcribed.speechSeconds;
    if (moved.outcome == EngineOutcome::Done)
        LOG("Transcription of %s, channel %s created in %.1f s", recordingPath.c_str(), name,
            counter.getTimeMs() * 0.001);
    return moved;
}

// The whole channel goes to the engine.
TranscriptionJob::ChannelOutcome TranscriptionJob::transcribeWhole(SpeechToTextEngine& engine,
                                                                    const std::string& wavePath,
                                                                    const std::string& resultPath, double seconds)
{
    const SpeechToTextEngine::Result transcribed = engine.transcribe(wavePath, resultPath);
    // The seconds are reported for a failed run too: they count what was given to the engine, not
    // what came of it.
    return { transcribed.outcome, transcribed.reason, seconds };
}

// Only the speech regions of the channel's 16 kHz mono audio go to the
// engine; its result then has the recording's times.
TranscriptionJob::ChannelOutcome TranscriptionJob::transcribeSpeech(SpeechToTextEngine& engine, uint8_t channel,
                                                                    const std::string& wavePath,
                                                                    const std::string& resultPath)
{
    const char* name = GetChannelName(channel);
    std::vector<SpeechRegion> regions;
    const std::unique_ptr<AudioFile> audio = CreateAudioFile(wavePath);
    // Above 0 means stopped, below 0 failed, and 0 that regions holds the answer. Audio that
    // cannot be opened is treated as failed.
    const int found = audio ? FindSpeechRegions(*audio, detection, stopRequested, regions) : -1;
    if (found > 0)
        return { EngineOutcome::Stopped, "stopped" };
    if (found < 0)
        return { EngineOutcome::Failed, "the converted audio could not be read" };
    // The empty result is written to the same temporary file and goes through the same check and
    // move as an engine's. The channel then has a transcription and is not planned again without
    // redo. Its speechSeconds stay 0.
    if (regions.empty()) {
        LOG("no speech on channel %s of %s", name, NameOf(recordingPath).c_str());
        if (WriteEmptyResult(resultPath) != 0)
            return { EngineOutcome::Failed, "the temporary result file cannot be written" };
        return { EngineOutcome::Done, {} };
    }
    // Local to this function, so the shortened audio is there while the engine runs and gone when
    // the function returns.
    const TemporaryFile speech(temporaryFolder + kPathSeparator + TemporaryFileName(number, name, ".speech.wav"));
    if (!speech.created())
        return { EngineOutcome::Failed, "the temporary audio file cannot be created" };
    const int written = WriteSpeechOnlyWave(*audio, regions, detection.pauseMs, speech.path(), stopRequested);
    if (written > 0)
        return { EngineOutcome::Stopped, "stopped" };
    if (written < 0)
        return { EngineOutcome::Failed, "the speech of the recording could not be written" };
    // Built from the same regions and pause that WriteSpeechOnlyWave was given; with other values
    // the times would be mapped back to the wrong places.
    const SpeechRegionMap map(regions, detection.pauseMs);
    const double seconds = map.shortenedMs() * 0.001;
    LOG("Transcription: %.1f s of speech of %.1f s on channel %s of %s", SpeechMs(regions) * 0.001,
        audio->totalFrames() / static_cast<double>(SpeechRegions::kSampleRate), name, NameOf(recordingPath).c_str());
    const SpeechToTextEngine::Result transcribed = engine.transcribe(speech.path(), resultPath);
    if (transcribed.outcome != EngineOutcome::Done)
        return { transcribed.outcome, transcribed.reason, seconds };
    // Done before the caller moves the result, so a transcription with the shortened audio's times
    // never takes its place beside the recording.
    if (MapResultTimes(resultPath, map) != 0)
        return { EngineOutcome::Failed, "the result is damaged or incomplete", seconds };
    return { EngineOutcome::Done, {}, seconds };
}

// One rename puts the result in place, so a failure leaves the older
// transcription as it was. A read-only transcription file is kept: the
// user protected it. A link standing there is replaced, never followed.
TranscriptionJob::ChannelOutcome TranscriptionJob::moveIntoPlace(const std::string& result, uint8_t channel)
{
    const std::string destination = GetTranscriptionFileName(recordingPath, channel);
    // Checked before the lock is taken, so that a stop() does not have to wait while the result is
    // read and parsed.
    if (!IsTranscriptionResult(result)) {
        LOG("Transcription: damaged result file %s not moved to %s", result.c_str(), destination.c_str());
        return { EngineOutcome::Failed, "the result is damaged or incomplete" };
    }
    std::lock_guard<std::mutex> guard(moveLock);
    // Looked at under the lock: either stop() waits for this move to end, or its flag is seen here
    // and nothing is moved.
    if (stopRequested.load())
        return { EngineOutcome::Stopped, "stopped" };
    const bool protectedFile = IsReadOnlyFile(destination);
    if (protectedFile)
        LOG("Failed to delete existing file (%s) before moving new one", NameOf(destination).c_str());
    // A protected file ends the condition at once, so ReplaceFile is not called for it.
    if (protectedFile || !ReplaceFile(result, destination)) {
        LOG("Failed to move json file to %s", destination.c_str());
        return { EngineOutcome::Failed, protectedFile ? "the transcription file is read-only"
                                                : "the transcription file could not be replaced" };
    }
    return { EngineOutcome::Done, {} };
}
