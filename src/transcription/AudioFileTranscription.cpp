/*
 * Transcribes one recording at a time on a worker thread by running an external speech-to-text
 * program and moving its JSON result to the transcription file. start() checks the source and
 * launches TranscriptionThread, which feeds the program either the recording itself or a converted
 * wave file for each channel. Ids of successful jobs are queued for popFinished. isRunning turns
 * away a second start, stopRequested and processHandle carry a stop to the worker, and workerDone
 * lets wait() give up after a timeout.
 */
#include "transcription/AudioFileTranscription.h"

#include "audio/AudioFile.h"
#include "audio/AudioFileFactory.h"
#include "log/Log.h"
#include "platform/ApplicationPaths.h"
#include "platform/FileSystem.h"
#include "transcription/AudioFileChannel.h"
#include "transcription/AudioFileConverter.h"
#include "transcription/AudioFileTranscriber.h"
#include "transcription/AudioTranscriptionFilename.h"
#include "transcription/TimeCounter.h"
#include "transcription/Transcription.h"

#include <system_error>

AudioFileTranscription appTranscription;

namespace {

// The speech-to-text program's input rate, which needs no conversion.
constexpr unsigned kProgramSampleRate = 16000;

// The suffix is added to the whole name: "a.wav" gives "a.wav.json", not "a.json".
std::string ResultFileOf(const std::string& wavePath)
{
    return wavePath + ".json";
}

// The program ends with 0 also when it could not write its whole result
// (a full disk leaves an empty or cut file): such a file must not take the
// place of a transcription, which would then no longer load.
bool IsTranscriptionResult(const std::string& result)
{
    Json::Value root;
    TranscriptionData data;
    return ReadJsonFile(result, root) == 0 && data.fromJson(root) == 0;
}

// Puts the program's result in place of the transcription file in one
// rename, so a failure leaves the older transcription as it was. A
// read-only transcription file is kept: the user protected it.
int MoveResultIntoPlace(const std::string& result, const std::string& destination)
{
    // Only a result that exists is checked here; a missing one is left for ReplaceFile to deal
    // with.
    if (FileExists(result) && !IsTranscriptionResult(result)) {
        LOG("Transcription: damaged result file %s not moved to %s", result.c_str(), destination.c_str());
        return -1;
    }
    const bool protectedFile = FileExists(destination) && IsReadOnlyFile(destination);
    if (protectedFile)
        LOG("Failed to delete existing file (%s) before moving new one", std::string(GetFileNamePart(destination)).c_str());
    if (protectedFile || !ReplaceFile(result, destination)) {
        LOG("Failed to move json file to %s", destination.c_str());
        return -1;
    }
    return 0;
}

// A result left by an earlier run must not pass for this run's: the
// program can end with 0 without writing one.
int RemoveOldResult(const std::string& result)
{
    if (FileExists(result) && !DeleteFile(result)) {
        LOG("Failed to remove old result file %s", result.c_str());
        return -1;
    }
    return 0;
}

} // namespace

// The join is required, since destroying a std::thread that is still joinable terminates the
// process.
AudioFileTranscription::~AudioFileTranscription()
{
    stop();
    if (worker.joinable())
        worker.join();
}

// Returns 0 once the worker is launched, -2 when the source cannot be opened, and -1 when a job is
// running, the channel count is unsupported or no thread can be created.
int AudioFileTranscription::start(uint32_t newId, const std::string& path, const std::string& exe,
                                  const std::string& modelPath, const std::string& languageCode, unsigned threads)
{
    if (isRunning.load()) {
        LOG("Transcription already running");
        return -1;
    }
    // The last worker has finished its job; only its last steps may remain.
    joinEndedWorker();
    // A stop() during the previous job leaves this flag set, and the new worker would then skip
    // its work.
    stopRequested.store(false);
    processHandle.reset();
    LOG("Transcribing %s", std::string(GetFileNamePart(path)).c_str());
    // The old worker queues id after it has cleared isRunning. Without the join above, the new id
    // could be reported for the old job.
    id = newId;
    recordingPath = path;
    whisperExe = exe;
    model = modelPath;
    language = languageCode;
    threadCount = threads;

    source = CreateAudioFile(path);
    if (!source) {
        LOG("Transcription: failed to open source audio file");
        return -2;
    }
    // The worker treats whatever is not mono as left and right, so other channel counts must be
    // refused here.
    if (source->sourceChannelCount() != 1 && source->sourceChannelCount() != 2) {
        LOG("Transcription: unhandled number of channels in source file!");
        source.reset();
        return -1;
    }
    // Set before the thread exists. Set afterwards, it could overwrite the false of a worker that
    // had already ended, and later starts would be refused.
    isRunning.store(true);
    {
        std::lock_guard<std::mutex> guard(workerLock);
        workerDone = false;
    }
    try {
        worker = std::thread(&AudioFileTranscription::TranscriptionThread, this);
    } catch (const std::system_error&) {
        // Undoes both flags, so that the next start is accepted and wait() does not sit out its
        // timeout for a worker that never ran.
        isRunning.store(false);
        {
            std::lock_guard<std::mutex> guard(workerLock);
            workerDone = true;
        }
        LOG("Transcription: failed to create thread");
        source.reset();
        return -1;
    }
    return 0;
}

// Only requests the end and does not wait for it. The flag covers the conversion and the steps not
// yet begun, terminate() the program that is already running.
void AudioFileTranscription::stop()
{
    stopRequested.store(true);
    processHandle.terminate(-1);
}

// Hands out the ids oldest first. On -1 the queue was empty and finishedId is untouched.
int AudioFileTranscription::popFinished(uint32_t& finishedId)
{
    ScopedLock<Mutex> guard(lock);
    if (finished.empty())
        return -1;
    finishedId = finished.front();
    finished.pop_front();
    return 0;
}

// std::thread has no timed join, so the timeout is spent on workerDone, and the join then waits
// only for the thread's last steps. On false the worker has not been joined.
bool AudioFileTranscription::wait(std::chrono::milliseconds timeout)
{
    {
        std::unique_lock<std::mutex> guard(workerLock);
        if (!workerEnded.wait_for(guard, timeout, [this] { return workerDone; }))
            return false;
    }
    if (worker.joinable())
        worker.join();
    return true;
}

void AudioFileTranscription::joinEndedWorker()
{
    // Assigning a new thread to a joinable std::thread would terminate the process, so start()
    // needs this first.
    if (worker.joinable())
        worker.join();
}

void AudioFileTranscription::TranscriptionThread()
{
    int result = 0;
    if (source->sourceChannelCount() == 1 && source->channelCount() == 1
        && source->sampleRate() == kProgramSampleRate) {
        if (!stopRequested.load()) {
            LOG("No resampling / channel separation is needed for the file");
            result = TranscribeWhole();
        }
    } else if (source->sourceChannelCount() == 1) {
        if (!stopRequested.load())
            result = TranscribeChannel(MONO);
    } else {
        // A channel that already has its file is skipped and leaves result at 0, so a recording
        // with both files present counts as finished.
        if (!FileExists(GetTranscriptionFileName(recordingPath, L)) && !stopRequested.load())
            result = TranscribeChannel(L);
        // The |= keeps a failure of L while R is still tried: -1 | 0 is -1, so the id is not
        // queued, but the R file stays and a later run has only L to do.
        if (!FileExists(GetTranscriptionFileName(recordingPath, R)) && !stopRequested.load())
            result |= TranscribeChannel(R);
    }
    source->close();
    source.reset();

    // Cleared before the id is queued, so a caller that gets the id from popFinished can start the
    // next job at once.
    isRunning.store(false);
    if (result == 0) {
        ScopedLock<Mutex> guard(lock);
        finished.push_back(id);
    }
    LOG("TranscriptionThread done");
    std::lock_guard<std::mutex> guard(workerLock);
    workerDone = true;
    workerEnded.notify_all();
}

int AudioFileTranscription::TranscribeChannel(uint8_t channel)
{
    const TimeCounter counter;
    // The name depends on the channel alone and is reused by each job, which works because jobs do
    // not overlap.
    const std::string wavePath = GetExecutableDir() + kPathSeparator + "tmp_" + GetChannelName(channel) + ".wav";
    int result = AudioFileConverter().convert(*source, wavePath, channel, stopRequested);
    // A stop counts as failure whatever convert() returned, so a wave file cut short is not passed
    // to the program.
    if (stopRequested.load())
        result = -1;
    if (result == 0)
        result = runProgram(wavePath);
    if (result == 0) {
        result = MoveResultIntoPlace(ResultFileOf(wavePath), GetTranscriptionFileName(recordingPath, channel));
        if (result == 0)
            LOG("Transcription of %s, channel %s created in %.1f s", recordingPath.c_str(), GetChannelName(channel),
                counter.getTimeMs() * 0.001);
    }
    return result;
}

int AudioFileTranscription::TranscribeWhole()
{
    int result = runProgram(recordingPath);
    if (result == 0)
        result = MoveResultIntoPlace(ResultFileOf(recordingPath), GetTranscriptionFileName(recordingPath, MONO));
    return result;
}

int AudioFileTranscription::runProgram(const std::string& wavePath)
{
    if (RemoveOldResult(ResultFileOf(wavePath)) != 0)
        return -1;
    // The transcriber is given the shared processHandle, through which stop() can end the program
    // from another thread.
    AudioFileTranscriber transcriber(processHandle);
    return transcriber.transcribe(wavePath, whisperExe, model, language, threadCount);
}
