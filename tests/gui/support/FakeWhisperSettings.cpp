/*
 * Points the global application settings at the fake program and a stub model file; nothing
 * restores the old values, so they last beyond the call.
 */
#include "FakeWhisperSettings.h"

#include "FakeWhisper.h"
#include "Files.h"
#include "core/settings/Settings.h"

void UseFakeWhisper(const std::string& applicationFolder, const FakeWhisper& whisper)
{
    WriteFile(applicationFolder + "/model.bin", "lmgg: the ggml magic number of a model");
    appSettings.transcription.whisperExe = whisper.path();
    appSettings.transcription.model = "model.bin";
    appSettings.transcription.parallelJobs = 1;
    appSettings.transcription.skipSilence = false;
}
