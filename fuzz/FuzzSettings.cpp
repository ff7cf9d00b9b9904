#include "FuzzInput.h"

#include "core/settings/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SilenceLog();
    const std::string& path = WriteFuzzInput(data, size, ".json");
    Settings settings;
    settings.read(path, 1920, 1080);
    // Whatever was read must write out and read back.
    // Into a file of its own: the input, when it is not JSON, would be kept
    // aside under a new name at every run.
    static const std::string copyPath = path + ".written";
    Settings copy;
    if (settings.write(copyPath) == 0)
        copy.read(copyPath, 1920, 1080);
    return 0;
}
