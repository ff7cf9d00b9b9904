/*
 * Runs one child process per channel and turns its exit code, its messages and the size of its
 * result file into an outcome. The code trusts none of these alone: -1 is read together with
 * stopRequested, and an exit code of 0 counts only if a non-empty regular file stands at the
 * result path. A stop comes from another thread through the atomic flag and the shared process
 * slot; it holds for later runs too, until reset clears both.
 */
#include "core/transcription/ProgramEngine.h"

#include "core/platform/FileDescriptor.h"
#include "core/platform/FileSystem.h"
#include "core/transcription/AudioFileTranscriber.h"
#include "core/transcription/TemporaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr std::string_view kResultExtension = ".json";
// A terminated run reports this instead of an exit code.
constexpr int kStoppedCode = -1;

bool EndsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Uses lstat, so a symbolic link counts as 0 bytes, as does a missing file or a directory. The
// check after the run therefore refuses a link at the result path.
uint64_t FileSize(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
}

std::string ReadMessages(const std::string& path)
{
    std::string text;
    ReadWholeFile(path, text);
    return text;
}

std::string WithMessages(std::string reason, const std::string& messages)
{
    const std::string last = ProgramEngine::LastLines(messages);
    return last.empty() ? reason : reason + ": " + last;
}

} // namespace

// The parameter has the member's name and is already moved from when the thread count is read,
// hence this->config. That also needs config declared before threadCount.
ProgramEngine::ProgramEngine(Config config) : config(std::move(config)), threadCount(this->config.threadCount) {}

void ProgramEngine::setThreadCount(unsigned threads)
{
    // The count is atomic and read once as a run starts, so a change applies to the next run. 0
    // becomes 1.
    threadCount.store(std::max(1u, threads));
}

SpeechToTextEngine::Result ProgramEngine::transcribe(const std::string& wavePath, const std::string& resultPath)
{
    if (stopRequested.load())
        return { Outcome::Stopped, "stopped" };
    if (!EndsWith(resultPath, kResultExtension))
        return { Outcome::Failed, "the result file must end with .json: " + resultPath };
    const std::string outputBase = resultPath.substr(0, resultPath.size() - kResultExtension.size());
    // The program replaces an existing result file, but it must not find a
    // link there, nor pass off a result of an earlier run as its own.
    if (IsSymbolicLink(resultPath) || (PathEntryExists(resultPath) && FileSize(resultPath) > 0))
        DeleteFile(resultPath);

    const TemporaryFile messages(outputBase + ".stderr");
    // Without the temporary file the descriptor is -1: the run still goes ahead, and a failure is
    // then reported without the program's own words.
    const FileDescriptor messagesFd(
        messages.created() ? ::open(messages.path().c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC) : -1);
    AudioFileTranscriber transcriber(processSlot);
    const int exitCode = transcriber.transcribe(wavePath, config.exe, config.model, config.language,
                                                threadCount.load(), outputBase, messagesFd.get());
    const std::string text = ReadMessages(messages.path());
    // -1 stands both for a stop and for a program that never started; only the flag tells them
    // apart, so this test comes first.
    if (exitCode == kStoppedCode && stopRequested.load())
        return { Outcome::Stopped, "stopped" };
    if (exitCode == kStoppedCode)
        return { Outcome::Failed, WithMessages("the program could not be started", text) };
    if (exitCode == -2)
        return { Outcome::Failed, "the program's end could not be observed" };
    if (exitCode != 0)
        return { Outcome::Failed, WithMessages("the program ended with code " + std::to_string(exitCode), text) };
    // It ends with 0 also when it could not read the audio or write its result.
    if (FileSize(resultPath) == 0)
        return { Outcome::Failed, WithMessages("the program wrote no result", text) };
    return { Outcome::Done, {} };
}

void ProgramEngine::stop()
{
    // The flag goes up before the child is ended, so that transcribe finds it set when the run
    // returns -1 and reports a stop, not a failed start.
    stopRequested.store(true);
    processSlot.terminate(kStoppedCode);
}

void ProgramEngine::reset()
{
    stopRequested.store(false);
    processSlot.reset();
}

std::string ProgramEngine::describe() const
{
    return std::string(GetFileNamePart(config.exe));
}

std::string ProgramEngine::LastLines(const std::string& text, size_t lineCount, size_t maxBytes)
{
    std::vector<std::string_view> lines;
    std::string_view rest(text);
    while (!rest.empty()) {
        // A carriage return ends a line too, so progress rewritten in place falls into separate
        // lines. The empty piece inside "\r\n" is dropped below. With three lines wanted, "a\r\nb
        // \n\nc\nd" gives a, b, c and d, and then "b | c | d".
        const size_t end = rest.find_first_of("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (!line.empty())
            lines.push_back(line);
    }
    std::string joined;
    const size_t first = lines.size() > lineCount ? lines.size() - lineCount : 0;
    for (size_t i = first; i < lines.size(); ++i) {
        if (!joined.empty())
            joined += " | ";
        joined += lines[i];
    }
    // Cuts from the front, as the end of the messages is nearest to the failure. The cut counts
    // bytes and can fall inside a line.
    if (joined.size() > maxBytes)
        joined.erase(0, joined.size() - maxBytes);
    return joined;
}
