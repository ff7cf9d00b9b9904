#include "core/transcription/AudioFileTranscriber.h"

#include "core/settings/Settings.h"
#include "core/log/Log.h"
#include "core/platform/ApplicationPaths.h"
#include "core/platform/ChildProcess.h"
#include "core/platform/FileSystem.h"
#include "core/platform/ProcessSlot.h"

namespace {

// The program's arguments. Each path and the language code is one argument
// whatever it holds: nothing in them can add an option.
std::vector<std::string> BuildArguments(const std::string& wavePath, const std::string& exe, const std::string& model,
                                        const std::string& language, unsigned threadCount,
                                        const std::string& outputBase)
{
    std::vector<std::string> argv { exe, "--output-json", "--threads", std::to_string(threadCount) };
    if (!language.empty())
        argv.insert(argv.end(), { "-l", language });
    if (!model.empty())
        argv.insert(argv.end(), { "-m", model });
    if (!outputBase.empty())
        argv.insert(argv.end(), { "-of", outputBase });
    argv.insert(argv.end(), { "-f", wavePath });
    return argv;
}

// The same command as one line, the way it is shown in the log.
std::string FormatCommandLine(const std::string& wavePath, const std::string& exe, const std::string& model,
                              const std::string& language, unsigned threadCount, const std::string& outputBase)
{
    const std::string languageOption = language.empty() ? std::string() : " -l " + language;
    const std::string modelOption = model.empty() ? std::string() : " -m \"" + model + "\"";
    const std::string outputOption = outputBase.empty() ? std::string() : " -of \"" + outputBase + "\"";
    return "\"" + exe + "\" --output-json --threads " + std::to_string(threadCount) + " " + languageOption + " "
        + modelOption + outputOption + " -f \"" + wavePath + "\"";
}

// Keeps a child in the slot for as long as it lives in this scope.
class PublishedProcess {
public:
    PublishedProcess(ProcessSlot& slot, ChildProcess& process) : slot(slot) { slot.hold(process); }
    ~PublishedProcess() { slot.clear(); }
    PublishedProcess(const PublishedProcess&) = delete;
    PublishedProcess& operator=(const PublishedProcess&) = delete;

private:
    ProcessSlot& slot;
};

} // namespace

AudioFileTranscriber::AudioFileTranscriber(ProcessSlot& slot) : slot(slot)
{
    slot.clear();
}

AudioFileTranscriber::~AudioFileTranscriber()
{
    slot.clear();
}

int AudioFileTranscriber::transcribe(const std::string& wavePath, const std::string& exe, const std::string& model,
                                     const std::string& language, unsigned threadCount, const std::string& outputBase,
                                     int standardErrorFd)
{
    LOG("Transcribe cmd = %s", FormatCommandLine(wavePath, exe, model, language, threadCount, outputBase).c_str());
    return RunProcess(BuildArguments(wavePath, exe, model, language, threadCount, outputBase), slot, standardErrorFd);
}

int RunProcess(const std::vector<std::string>& argv, ProcessSlot& slot, int standardErrorFd)
{
    slot.clear();
    int error = 0;
    const std::unique_ptr<ChildProcess> child = StartChildProcess(argv, error, standardErrorFd);
    if (!child) {
        LOG("CreateProcess failed (%d)", error);
        return -1;
    }
    const PublishedProcess published(slot, *child);
    int exitCode = 0;
    if (child->wait(exitCode) != 0) {
        LOG("Failed to get exit code");
        return -2;
    }
    return exitCode;
}

// A relative setting is tried in the application folder, then beside the
// executable, then in the install's programs folder (where a package puts
// whisper-cli); the first that exists wins.
std::string FindBesideApplication(const std::string& setting)
{
    if (setting.empty() || setting.front() == kPathSeparator)
        return setting;
    for (const std::string& folder : GetProgramSearchFolders()) {
        const std::string candidate = folder + kPathSeparator + setting;
        if (FileExists(candidate))
            return candidate;
    }
    return setting;
}


std::string GetWhisperExePath()
{
    return FindBesideApplication(appSettings.transcription.whisperExe);
}

std::string GetWhisperModelPath()
{
    return FindBesideApplication(appSettings.transcription.model);
}
