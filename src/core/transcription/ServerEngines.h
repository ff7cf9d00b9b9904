#pragma once

#include "core/transcription/SpeechToTextEngine.h"

#include <memory>
#include <vector>

class SecretStore;
class Settings;

// The engines of a batch on the "server" engine: one per server when
// parallelJobs is 0 (whisper.cpp's server takes one request at a time),
// else parallelJobs engines given to the servers in turn (an endpoint that
// takes many requests at once can be given several). Each carries its
// server's key from the secret store; a key that cannot be read is logged
// and the server is asked without one.
std::vector<std::unique_ptr<SpeechToTextEngine>> CreateServerEngines(const Settings& settings, SecretStore& secrets);
