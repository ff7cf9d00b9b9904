#include "FuzzInput.h"

#include "core/audio/AudioFormatProbe.h"
#include "core/audio/CompressedAudioHeader.h"

#include <algorithm>
#include <cstring>

// The first-bytes probe and the M4A/3GP and AMR header readers, on bytes
// held in memory as a file of that size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SilenceLog();
    ProbeAudioFormat(data, size);
    const ReadBytesAt read = [data, size](uint64_t offset, unsigned char* bytes, size_t length) -> size_t {
        if (offset >= size || length == 0)
            return 0;
        const size_t count = std::min<size_t>(length, size - static_cast<size_t>(offset));
        std::memcpy(bytes, data + offset, count);
        return count;
    };
    CompressedAudioInfo info;
    ReadIsoMediaAudioInfo(read, size, info);
    ReadAmrAudioInfo(read, size, info);
    return 0;
}
