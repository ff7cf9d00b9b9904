#pragma once

#include <string>

class FakeWhisper;

// The settings that make the windows transcribe with the stand-in program:
// a model file in the application folder, one job at a time, and the whole
// of each channel sent (the test recordings' tones are no speech).
void UseFakeWhisper(const std::string& applicationFolder, const FakeWhisper& whisper);
