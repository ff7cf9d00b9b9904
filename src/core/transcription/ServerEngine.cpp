/*
 * Uploads a WAVE file or generated silence as a multipart form and sorts what comes back into
 * done, failed, stopped or worth trying elsewhere. Both transcribe and check go through exchange,
 * which builds the request, runs the transfer and judges its end in a fixed order: stop, timeout,
 * other transfer errors, HTTP status, then content. Reasons built by failure begin with the
 * server's address and have the API key masked. A stop is a flag that exchange reads before and
 * after the transfer and hands to PerformTransfer.
 */
#include "core/transcription/ServerEngine.h"

#include "core/log/Log.h"
#include "core/net/CurlHandle.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/FileSystem.h"
#include "core/text/Utils.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace {

constexpr size_t kMaxAnswerBytes = 64 * 1024 * 1024;
constexpr size_t kExcerptBytes = 200;
constexpr unsigned kSampleRate = 16000;
// Added to the configured stall timeout, as a server may stay silent while it works through a long
// recording.
constexpr long kStallSecondsPerAudioSecond = 2;

struct AnswerSink {
    std::string body;
    bool tooLarge = false;
};

// libcurl's write callback. Returning fewer bytes than it was given makes libcurl end the transfer
// with CURLE_WRITE_ERROR; tooLarge then tells exchange that the size limit was the cause.
size_t AppendToAnswer(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<AnswerSink*>(user);
    const size_t bytes = size * count;
    if (sink->body.size() + bytes > kMaxAnswerBytes) {
        sink->tooLarge = true;
        return 0;
    }
    sink->body.append(data, bytes);
    return bytes;
}

// Writes the lowest byte first whatever the machine's own order: 16000 is 0x3E80, so four bytes
// come out as 80 3E 00 00.
void PutLittleEndian(std::string& out, uint32_t value, int bytes)
{
    for (int index = 0; index < bytes; ++index)
        out.push_back(static_cast<char>((value >> (8 * index)) & 0xFF));
}

// A server that is there but cannot take the request now.
bool IsUnavailableStatus(long status)
{
    // 408 (request timeout) and 429 (too many requests) are 4xx codes, yet they speak of the
    // moment and not of the request, so they join the 5xx codes. Other 4xx answers, such as 401 or
    // 404, count as failures.
    return status >= 500 || status == 408 || status == 429;
}

// Transfer errors that say the server is out of reach or went away, rather
// than that this recording cannot be done.
bool IsUnreachable(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

// The start of a server's answer as one line: control characters become
// spaces and a multi-byte character is not cut.
std::string OneLine(const std::string& text, size_t limit)
{
    std::string line;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        line.push_back(byte < 0x20 || byte == 0x7F ? ' ' : c);
    }
    const size_t first = line.find_first_not_of(' ');
    line.erase(0, first == std::string::npos ? line.size() : first);
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return ShortenUtf8(line, limit);
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    // An empty search text is found at every position, and each insertion lengthens the text, so
    // the loop would not end. This is the case of no API key.
    if (what.empty())
        return;
    // Goes on behind the inserted text, so the replacement is not searched again.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

} // namespace

// Builds a 44-byte header and zero samples, which are silence in 16-bit PCM. For 1000 ms: 16
// samples per ms * 1000 * 2 bytes = 32 000 data bytes. The RIFF size leaves out its own first 8
// bytes, so it is 36 + 32 000 = 32 036, and the whole is 32 044 bytes long.
std::string SilentWave(unsigned milliseconds)
{
    const uint32_t dataBytes = kSampleRate / 1000 * milliseconds * 2;
    std::string wave;
    wave.reserve(44 + dataBytes);
    wave += "RIFF";
    PutLittleEndian(wave, 36 + dataBytes, 4);
    wave += "WAVEfmt ";
    PutLittleEndian(wave, 16, 4);
    PutLittleEndian(wave, 1, 2);                 // PCM
    PutLittleEndian(wave, 1, 2);                 // mono
    PutLittleEndian(wave, kSampleRate, 4);
    PutLittleEndian(wave, kSampleRate * 2, 4);   // bytes per second
    PutLittleEndian(wave, 2, 2);                 // bytes per frame
    PutLittleEndian(wave, 16, 2);                // bits per sample
    wave += "data";
    PutLittleEndian(wave, dataBytes, 4);
    wave.append(dataBytes, '\0');
    return wave;
}

// The address is taken from the member, as the parameter is already moved from. So options must be
// declared before address in the class.
ServerEngine::ServerEngine(Options options) : options(std::move(options)), address(UrlWithoutCredentials(this->options.url))
{
}

void ServerEngine::stop()
{
    stopRequested.store(true);
}

SpeechToTextEngine::Result ServerEngine::transcribe(const std::string& wavePath, const std::string& resultPath)
{
    ServerAnswer answer;
    Result result = exchange(Upload { wavePath, {} }, answer);
    if (result.outcome != Outcome::Done)
        return result;
    if (answer.segments.empty())
        LOG("Transcription: %s heard no speech in %s", address.c_str(), std::string(GetFileNamePart(wavePath)).c_str());
    // Reached only with a fully parsed answer, so an exchange that fails writes nothing to the
    // result path. An error comes back as a negative errno value, hence the minus sign for
    // strerror.
    const int written = WriteFileAtomically(resultPath, answer.toWhisperJson());
    if (written != 0)
        return failure(Outcome::Failed, " answered, but the result could not be written to " + resultPath + ": "
                                            + std::strerror(-written));
    return result;
}

SpeechToTextEngine::Result ServerEngine::check(ServerAnswer& answer)
{
    return exchange(Upload { {}, SilentWave(1000) }, answer);
}

// Does one request from start to end with a fresh handle, so no connection settings carry over
// between calls. The answer is filled only on Done; on the other outcomes the caller should look
// at the reason alone.
SpeechToTextEngine::Result ServerEngine::exchange(const Upload& upload, ServerAnswer& answer)
{
    if (stopRequested.load())
        return { Outcome::Stopped, {} };
    CurlEasy easy = CreateCurlEasy(options.connectTimeoutSeconds);
    CurlMime form(easy ? curl_mime_init(easy.get()) : nullptr);
    if (!easy || !form)
        return failure(Outcome::Failed, " was not asked: the network library could not be set up");
    CURL* handle = easy.get();

    curl_mimepart* file = curl_mime_addpart(form.get());
    curl_mime_name(file, "file");
    curl_mime_type(file, "audio/wav");
    // An empty path selects the bytes in memory. Such a part has no file name of its own, so one
    // is set for the server to see a file upload; curl_mime_filedata takes the name from the path.
    if (upload.path.empty()) {
        curl_mime_data(file, upload.bytes.data(), upload.bytes.size());
        curl_mime_filename(file, "silence.wav");
    } else if (curl_mime_filedata(file, upload.path.c_str()) != CURLE_OK) {
        return failure(Outcome::Failed, " was not asked: the audio file " + upload.path + " cannot be read");
    }
    auto addField = [&form](const char* name, const std::string& value) {
        curl_mimepart* part = curl_mime_addpart(form.get());
        curl_mime_name(part, name);
        curl_mime_data(part, value.c_str(), CURL_ZERO_TERMINATED);
    };
    addField("response_format", "verbose_json");
    addField("temperature", "0");
    addField("model", options.model);
    if (!options.language.empty())
        addField("language", options.language);

    // curl_slist_append returns the head of the list. Each further header releases the list from
    // its owner and takes it back, so that the owner does not free it in between.
    CurlSlist headers(curl_slist_append(nullptr, "Accept: application/json"));
    // Waiting for "100 Continue" before a large file only costs time.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    if (!options.apiKey.empty())
        headers.reset(curl_slist_append(headers.release(), ("Authorization: Bearer " + options.apiKey).c_str()));

    // libcurl keeps pointers to the form, the headers, the sink and the error buffer without
    // copying them, so they must live until the transfer has ended.
    AnswerSink sink;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_URL, options.url.c_str());
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Vellowin");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendToAnswer);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    // Below 1 byte per second for the time set next, libcurl gives up with
    // CURLE_OPERATION_TIMEDOUT. This limits silence, not the length of a transfer that keeps
    // moving.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The job hands over 16 kHz mono 16-bit audio: its length follows from its size.
    const long stallSeconds = options.stallTimeoutSeconds
        + kStallSecondsPerAudioSecond * static_cast<long>(upload.size() / (kSampleRate * 2));
    // One minute of audio is about 1 920 000 bytes, at 32 000 bytes per second 60 s, which adds
    // 120 s to the configured timeout. The 44 header bytes vanish in the whole-number division.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);

    const CURLcode code = PerformTransfer(handle, stopRequested);
    // Comes before the code is judged, as an interrupted transfer would otherwise be reported as a
    // network error.
    if (stopRequested.load())
        return { Outcome::Stopped, {} };
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t connectTime = 0;
    curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connectTime);

    if (code == CURLE_OPERATION_TIMEDOUT) {
        // A connect time of 0 means that no connection came about, so the connect timeout is the
        // one that ran out; otherwise it was the stall time. The message names the matching number
        // of seconds.
        const long seconds = connectTime == 0 ? options.connectTimeoutSeconds : stallSeconds;
        return failure(Outcome::TryElsewhere, std::string(connectTime == 0 ? " took no connection" : " sent no answer")
                                                  + " within " + std::to_string(seconds) + " s");
    }
    if (code == CURLE_WRITE_ERROR && sink.tooLarge)
        return failure(Outcome::Failed,
                       " sent an answer larger than " + std::to_string(kMaxAnswerBytes >> 20) + " MB");
    if (code == CURLE_PARTIAL_FILE)
        return failure(Outcome::Failed, " sent a cut-off answer (HTTP " + std::to_string(status) + ")");
    if (code != CURLE_OK) {
        // The buffer starts out empty and libcurl does not fill it for every error; the general
        // text for the code then stands in.
        const std::string detail = errorText[0] ? errorText : curl_easy_strerror(code);
        return failure(IsUnreachable(code) ? Outcome::TryElsewhere : Outcome::Failed, ": " + detail);
    }
    // libcurl reports success for any HTTP answer it received in full, error pages included, so
    // the status needs its own check before the body is parsed.
    if (status < 200 || status > 299) {
        const std::string body = excerpt(sink.body);
        return failure(IsUnavailableStatus(status) ? Outcome::TryElsewhere : Outcome::Failed,
                       " answered HTTP " + std::to_string(status) + (body.empty() ? "" : ": " + body));
    }
    std::string error;
    if (answer.parse(sink.body, error) != 0) {
        const std::string body = excerpt(sink.body);
        return failure(Outcome::Failed, " answered HTTP " + std::to_string(status) + ", but " + error
                                            + (body.empty() ? "" : ": " + body));
    }
    return { Outcome::Done, {} };
}

uint64_t ServerEngine::Upload::size() const
{
    if (path.empty())
        return bytes.size();
    std::error_code error;
    const uintmax_t fileSize = std::filesystem::file_size(path, error);
    // A size that cannot be read counts as 0, which leaves just the configured stall timeout.
    return error ? 0 : fileSize;
}

// The reason names the server, as the user reads it also outside the log
// (what goes on the address is a phrase: " answered HTTP 404: ...").
SpeechToTextEngine::Result ServerEngine::failure(Outcome outcome, const std::string& what) const
{
    std::string reason = address + what;
    // Masks the whole reason and not only the body, as the address, a path or libcurl's error text
    // may hold the key too.
    ReplaceAll(reason, options.apiKey, "***");
    return { outcome, reason };
}

std::string ServerEngine::excerpt(const std::string& body) const
{
    return AnswerExcerpt(body, options.apiKey, kExcerptBytes);
}

std::string AnswerExcerpt(const std::string& body, const std::string& secret, size_t limit)
{
    // A server may echo the request: every byte of every copy of the secret,
    // overlapping copies too, is covered before anything is trimmed or cut,
    // so that no cut can leave the start of a copy in the part shown.
    std::string text;
    if (secret.empty()) {
        text = body;
    } else {
        std::vector<bool> covered(body.size(), false);
        // Moves on by one byte, not by the length of the secret, to find overlapping copies. With
        // the secret "aba", "xababay" matches at 1 and 3, which covers bytes 1 to 5 and gives
        // "x***y"; skipping whole copies would leave "ba" in view.
        for (size_t at = body.find(secret); at != std::string::npos; at = body.find(secret, at + 1))
            std::fill(covered.begin() + static_cast<std::ptrdiff_t>(at),
                covered.begin() + static_cast<std::ptrdiff_t>(at + secret.size()), true);
        text.reserve(body.size());
        for (size_t i = 0; i < body.size(); ++i) {
            if (!covered[i])
                text += body[i];
            else if (i == 0 || !covered[i - 1])
                text += "***";
        }
    }
    return OneLine(text, limit);
}
