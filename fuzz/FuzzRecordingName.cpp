#include "core/catalogue/RecordingFileName.h"
#include "core/text/Utils.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// Entry names from the recordings folder: the file-name scheme, and the
// Base64 decoder under both alphabets.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name(reinterpret_cast<const char*>(data), size);
    // A directory entry's name holds neither a zero byte nor a separator.
    if (name.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return 0;
    IsRecordingFileName(name);
    const RecordingFileName fields = ParseRecordingFileName(name);
    if (fields.direction < 0 || fields.direction > 2)
        std::abort();
    if (!fields.timestamp.empty() && fields.timestamp.size() != 19)
        std::abort();
    if (fields.number.find('\0') != std::string::npos)
        std::abort();
    for (const bool fileNameAlphabet : {false, true}) {
        const std::string decoded = DecodeBase64(name, fileNameAlphabet);
        if (decoded.size() > size * 3 / 4 + 2)
            std::abort();
    }
    GetSipUser(name);
    return 0;
}
