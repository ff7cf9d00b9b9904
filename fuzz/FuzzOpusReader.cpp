/*
 * Opens the input as Ogg Opus, exercises the reader only if that succeeds, then closes it.
 */
#include "FuzzAudioReader.h"
#include "FuzzInput.h"

#include "core/audio/AudioFileOggOpus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SilenceLog();
    AudioFileOggOpus reader;
    if (reader.open(WriteFuzzInput(data, size, ".ogg")) == 0)
        ExerciseReader(reader, data, size);
    reader.close();
    return 0;
}
