/*
 * Builds the input the fault tests feed to a job: transcription JSON of a chosen size and short
 * recordings in several formats. WhisperResult joins the JSON as plain text, with Timestamp and
 * Words filling in the segments, so nothing escapes or checks it on the way. Recordings are
 * written at the path the caller gives, and that path is handed back.
 */
#include "FaultFixtures.h"

#include "../audio/AudioFixtures.h"

#include <cstdio>

namespace {

std::string Timestamp(uint32_t ms)
{
    char text[16];
    // 3661800 ms comes out as 01:01:01,800. The largest uint32_t needs four hour digits, so 14
    // characters and the terminator still fit the buffer.
    std::snprintf(text, sizeof(text), "%02u:%02u:%02u,%03u", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return text;
}

std::string Words(size_t length, size_t seed)
{
    static const char* const words[] = { "hello", "invoice", "tomorrow", "printer", "order", "number", "seven",
                                         "please", "call", "back", "thanks", "Müller", "Straße", "okay" };
    std::string text;
    // Whole words are added, so the text can run a few bytes past length but does not end inside a
    // multi-byte letter. Neighbouring seeds start at neighbouring words.
    for (size_t i = seed; text.size() < length; ++i)
        text += std::string(" ") + words[i % std::size(words)];
    return text;
}

} // namespace

std::string WhisperResult(size_t segments, size_t textLength)
{
    std::string json = "{\n\t\"systeminfo\": \"AVX = 1 | AVX2 = 1\",\n\t\"model\": {\n\t\t\"type\": \"base\"\n\t},\n"
                       "\t\"params\": {\n\t\t\"language\": \"en\"\n\t},\n\t\"result\": {\n\t\t\"language\": \"en\"\n\t},\n"
                       "\t\"transcription\": [\n";
    json.reserve(segments * (textLength + 200));
    for (size_t i = 0; i < segments; ++i) {
        const uint32_t from = static_cast<uint32_t>(i * 2000);
        const uint32_t to = from + 1800;
        // JSON allows no comma after the last element, hence the test of i + 1 at the end.
        json += "\t\t{\n\t\t\t\"timestamps\": {\n\t\t\t\t\"from\": \"" + Timestamp(from) + "\",\n\t\t\t\t\"to\": \""
            + Timestamp(to) + "\"\n\t\t\t},\n\t\t\t\"offsets\": {\n\t\t\t\t\"from\": " + std::to_string(from)
            + ",\n\t\t\t\t\"to\": " + std::to_string(to) + "\n\t\t\t},\n\t\t\t\"text\": \"" + Words(textLength, i)
            + "\"\n\t\t}" + (i + 1 < segments ? ",\n" : "\n");
    }
    return json + "\t]\n}\n";
}

std::string FakeResult()
{
    return std::string(FakeWhisper::resultJson()) + "\n";
}

std::string MakeRecording(RecordingKind kind, const std::string& path, double seconds)
{
    switch (kind) {
    case RecordingKind::mono8k:
        MakeSoxWave(path, 8000, 1, seconds);
        break;
    case RecordingKind::stereo8k:
        MakeSoxWave(path, 8000, 2, seconds);
        break;
    case RecordingKind::mono16k:
        MakeSoxWave(path, 16000, 1, seconds);
        break;
    case RecordingKind::oggMono:
        // Not named .wav, so that a scan of the folder does not list it.
        MakeSoxWave(path + ".source", 8000, 1, seconds);
        MakeOpus(path + ".source", path, 5);
        break;
    }
    return path;
}

// The names become parts of test names, where GoogleTest accepts letters, digits and underscores.
const char* KindName(RecordingKind kind)
{
    switch (kind) {
    case RecordingKind::mono8k:
        return "Mono8kHz";
    case RecordingKind::stereo8k:
        return "Stereo8kHz";
    case RecordingKind::mono16k:
        return "Mono16kHz";
    case RecordingKind::oggMono:
        return "OggMono";
    }
    return "?";
}
