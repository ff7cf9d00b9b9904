/*
 * Writes the fuzz input to a .wav file and exercises AudioFileSndfile only when it opens that
 * file.
 */
#include "FuzzAudioReader.h"
#include "FuzzInput.h"

#include "core/audio/AudioFileSndfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SilenceLog();
    AudioFileSndfile reader;
    if (reader.open(WriteFuzzInput(data, size, ".wav")) == 0)
        ExerciseReader(reader, data, size);
    reader.close();
    return 0;
}
