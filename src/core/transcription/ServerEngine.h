#pragma once

#include "core/transcription/ServerAnswer.h"
#include "core/transcription/SpeechToTextEngine.h"

#include <atomic>
#include <string>

// Transcribes a channel on a speech-to-text server: whisper.cpp's server
// (".../inference") or an OpenAI-compatible endpoint
// (".../v1/audio/transcriptions"). The WAVE file is sent as multipart form
// data over libcurl and the answer's segments are written as the
// speech-to-text program's result.
//
// An unreachable server (no connection, a lost connection, no answer in
// time, 5xx, 408, 429) gives TryElsewhere; an answer the server means
// (4xx) or one that is not a transcription gives Failed. The reason names
// the server by its address without credentials (describe()) and says what
// it did: the HTTP status and the start of its answer, or what the transfer
// met. It never holds the key.
class ServerEngine : public SpeechToTextEngine {
public:
    struct Options {
        std::string url;
        // The "model" form field; whisper.cpp's server ignores it.
        std::string model = "whisper-1";
        // The "language" form field, sent when not empty.
        std::string language;
        // Sent as "Authorization: Bearer <key>" when not empty.
        std::string apiKey;
        long connectTimeoutSeconds = 10;
        // How long the server may send nothing, plus two seconds for each
        // second of audio: a server sends nothing while it transcribes, and
        // on a slow machine a long call takes longer than the call lasts.
        long stallTimeoutSeconds = 600;
    };

    explicit ServerEngine(Options options);

    Result transcribe(const std::string& wavePath, const std::string& resultPath) override;
    // Ends a running transfer within about 50 ms. The stop is kept: every
    // later call returns Stopped until reset().
    void stop() override;
    void reset() override { stopRequested.store(false); }
    std::string describe() const override { return address; }

    // Sends one second of silence and fills answer with what came back: a
    // check of the address, the key and the model.
    Result check(ServerAnswer& answer);

private:
    // What is sent as the "file" field: a file on disk, or bytes.
    struct Upload {
        std::string path;
        std::string bytes;
        uint64_t size() const;
    };

    Result exchange(const Upload& upload, ServerAnswer& answer);
    Result failure(Outcome outcome, const std::string& what) const;
    std::string excerpt(const std::string& body) const;

    Options options;
    std::string address;
    std::atomic<bool> stopRequested { false };
};

// The start of a server's answer as one line of at most limit bytes, cut on
// a character boundary, with every copy of the secret (the key the server
// may echo) shown as "***": no part of a copy is left.
std::string AnswerExcerpt(const std::string& body, const std::string& secret, size_t limit);

// A 16 kHz mono 16-bit WAVE file of silence, as bytes.
std::string SilentWave(unsigned milliseconds);
