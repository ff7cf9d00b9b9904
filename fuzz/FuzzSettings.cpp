#include "FuzzInput.h"

#include "app/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SilenceLog();
    const std::string& path = WriteFuzzInput(data, size, ".json");
    Settings settings;
    settings.read(path, 1920, 1080);
    // Whatever was read must write out and read back.
    Settings copy;
    if (settings.write(path) == 0)
        copy.read(path, 1920, 1080);
    return 0;
}
