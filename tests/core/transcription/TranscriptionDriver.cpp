// A copy of the application's transcription, without windows, for the test
// of two processes on one application folder:
//   vellowin_transcription_driver APP_FOLDER PROGRAM RECORDING...
// transcribes the recordings with the program, two at once, and exits with
// 0 when every one was done.
#include "core/platform/ApplicationPaths.h"
#include "core/transcription/ProgramEngine.h"
#include "core/transcription/TranscriptionScheduler.h"

#include <chrono>
#include <cstdio>
#include <memory>

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s APP_FOLDER PROGRAM RECORDING...\n", argv[0]);
        return 2;
    }
    SetExecutableDirOverride(argv[1]);
    int failures = 0;
    {
        TranscriptionScheduler scheduler;
        std::vector<std::unique_ptr<SpeechToTextEngine>> engines;
        for (int i = 0; i < 2; ++i)
            engines.push_back(std::make_unique<ProgramEngine>(ProgramEngine::Config { argv[2], "", "", 1 }));
        scheduler.setEngines(std::move(engines));
        for (int i = 3; i < argc; ++i)
            scheduler.add(argv[i]);
        if (!scheduler.wait(std::chrono::minutes(2)))
            return 1;
        while (const auto finished = scheduler.popFinished())
            if (finished->ending != TranscriptionScheduler::Ending::Done)
                ++failures;
    }
    return failures == 0 ? 0 : 1;
}
