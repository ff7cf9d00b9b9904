#include "FuzzInput.h"

#include "transcription/Transcription.h"

#include <cstdlib>

// A transcription file as the speech-to-text program might leave it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SilenceLog();
    Json::Value root;
    if (ReadJsonFile(WriteFuzzInput(data, size, ".json"), root) != 0)
        return 0;
    TranscriptionData parsed;
    if (parsed.fromJson(root) != 0 && !parsed.transcription.empty())
        std::abort();
    return 0;
}
