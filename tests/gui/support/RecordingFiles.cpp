/*
 * Builds the files a recordings list and a transcription view need: audio files in the recordings
 * folder and JSON transcriptions beside them. WriteRecording fills a file by hand to an exact
 * size, while SoxRecording has a real tone generated. WriteTranscription derives its file name
 * from the recording's path, so that path comes first. Files stay on disk, as nothing here deletes
 * them.
 */
#include "RecordingFiles.h"

#include "Command.h"
#include "Files.h"
#include "core/platform/ApplicationPaths.h"

#include <QByteArray>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

std::string EncodeFileNameBase64(const std::string& number)
{
    QByteArray encoded
        = QByteArray::fromStdString(number).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Qt's URL alphabet gives "-" and "_", but "_" already separates the parts of a recording
    // name, so it becomes ",".
    encoded.replace('_', ',');
    return encoded.toStdString();
}

std::string RecordingName(const std::string& date, const std::string& time, const std::string& direction,
    const std::string& number, const std::string& extension)
{
    return date + "_" + time + "_" + direction + "_" + EncodeFileNameBase64(number) + extension;
}

namespace {

// Formats a time as hours, minutes, seconds and milliseconds: 3723004 gives "01:02:03,004".
std::string Milliseconds(uint32_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u,%03u", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return text;
}

// Escapes only quotes and backslashes; other characters, control characters included, pass
// unchanged.
std::string JsonString(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

std::string WhisperJson(const std::vector<Segment>& segments)
{
    std::string json = "{\n\t\"systeminfo\": \"AVX = 1 | AVX2 = 1\",\n\t\"model\": {\n\t\t\"type\": \"base\"\n\t},\n"
                       "\t\"params\": {\n\t\t\"language\": \"en\",\n\t\t\"translate\": false\n\t},\n"
                       "\t\"result\": {\n\t\t\"language\": \"en\"\n\t},\n\t\"transcription\": [\n";
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment& segment = segments[i];
        // Each time appears twice, as text and as a number of milliseconds. The text gets a
        // leading space, and a comma follows every segment but the last, as JSON allows no
        // trailing one.
        json += "\t\t{\n\t\t\t\"timestamps\": {\n\t\t\t\t\"from\": \"" + Milliseconds(segment.from)
            + "\",\n\t\t\t\t\"to\": \"" + Milliseconds(segment.to) + "\"\n\t\t\t},\n\t\t\t\"offsets\": {\n"
            + "\t\t\t\t\"from\": " + std::to_string(segment.from) + ",\n\t\t\t\t\"to\": " + std::to_string(segment.to)
            + "\n\t\t\t},\n\t\t\t\"text\": " + JsonString(" " + segment.text) + "\n\t\t}"
            + (i + 1 < segments.size() ? "," : "") + "\n";
    }
    return json + "\t]\n}\n";
}

std::string RecordingsFolder()
{
    const std::string folder = GetExecutableDir() + "/recordings";
    std::filesystem::create_directories(folder);
    return folder;
}

// Appends the count lowest bytes, least significant first, whatever the machine's byte order: 8000
// in four bytes is 40 1F 00 00 in hexadecimal.
static void AppendLittleEndian(std::string& bytes, uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string WriteRecording(const std::string& name, size_t size)
{
    // 8 kHz mono 16-bit silence; the list itself reads only name and size.
    constexpr size_t headerSize = 44;
    // A size of 1024 leaves 980 data bytes. The check keeps the unsigned subtraction from wrapping
    // for sizes under 44.
    const uint32_t dataSize = size > headerSize ? static_cast<uint32_t>(size - headerSize) : 0;
    std::string content = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 980 + 36 = 1016 for a file of 1024.
    AppendLittleEndian(content, dataSize + 36, 4);
    content += "WAVEfmt ";
    AppendLittleEndian(content, 16, 4);
    AppendLittleEndian(content, 1, 2); // PCM
    AppendLittleEndian(content, 1, 2); // channels
    AppendLittleEndian(content, 8000, 4); // frames per second
    AppendLittleEndian(content, 16000, 4); // bytes per second
    AppendLittleEndian(content, 2, 2); // block align
    AppendLittleEndian(content, 16, 2); // bits per sample
    content += "data";
    AppendLittleEndian(content, dataSize, 4);
    // Pads with zero samples, or cuts the header when size is below 44, so the file has the
    // requested size either way.
    content.resize(size, '\0');
    const std::string path = RecordingsFolder() + "/" + name;
    WriteFile(path, content);
    return path;
}

std::string SoxRecording(const std::string& name)
{
    const std::string path = RecordingsFolder() + "/" + name;
    if (RunCommand({ "sox", "-n", "-r", "8000", "-c", "1", "-b", "16", path, "synth", "1", "sine", "440" }) != 0)
        throw std::runtime_error("sox failed for " + path);
    return path;
}

std::string WriteTranscription(
    const std::string& recordingPath, const std::string& channel, const std::vector<Segment>& segments)
{
    // "a/call.wav" with channel "L" gives "a/call_L.json". The name needs an extension, or a dot
    // in a folder name would be taken for it.
    const std::string path = recordingPath.substr(0, recordingPath.find_last_of('.')) + "_" + channel + ".json";
    WriteFile(path, WhisperJson(segments));
    return path;
}
