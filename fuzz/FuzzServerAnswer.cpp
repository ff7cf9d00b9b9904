#include "core/transcription/ServerAnswer.h"
#include "core/transcription/ServerEngine.h"

#include "FuzzInput.h"

#include <cstdlib>
#include <string>
#include <string_view>

// A server's answer that may echo the key: the input names a key (letters,
// digits, "-" and "_", as keys are written), the answer's text around it
// and where copies of the key stand in it. The answer is parsed as a
// transcription, and its excerpt (what the user and the log read) may hold
// no four characters of the key in a row. The rest of the answer is kept
// free of the key's characters, so that whatever of the key shows came from
// one of its copies.
namespace {

constexpr std::string_view kKeyAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
constexpr size_t kShownRun = 4;

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

char OutsideKey(uint8_t byte, const std::string& key)
{
    for (int step = 0; step < 256; ++step) {
        const char c = static_cast<char>(byte + step);
        if (key.find(c) == std::string::npos)
            return c;
    }
    return ' ';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool silenced = (SilenceLog(), true);
    (void)silenced;
    Reader input { data, size };
    // The key: 4 to 67 characters.
    const size_t keyLength = 4 + input.next() % 64;
    std::string key;
    for (size_t i = 0; i < keyLength; ++i)
        key += kKeyAlphabet[input.next() % kKeyAlphabet.size()];

    // Then pairs: a byte of the answer, or (0xFF) a copy of the key, or
    // (0xFE) a copy that starts inside the previous one where the key allows.
    std::string body;
    while (input.more()) {
        const uint8_t byte = input.next();
        if (byte == 0xFF) {
            body += key;
        } else if (byte == 0xFE) {
            const size_t overlap = 1 + input.next() % (key.size() - 1);
            if (body.ends_with(key.substr(0, overlap)))
                body += key.substr(overlap);
            else
                body += key;
        } else {
            body += OutsideKey(byte, key);
        }
    }

    ServerAnswer answer;
    std::string error;
    answer.parse(body, error);

    for (const size_t limit : { size_t(0), size_t(7), size_t(200), body.size() }) {
        const std::string shown = AnswerExcerpt(body, key, limit);
        if (shown.size() > limit + 3)
            std::abort();
        for (size_t at = 0; at + kShownRun <= shown.size(); ++at)
            if (key.find(shown.substr(at, kShownRun)) != std::string::npos)
                std::abort();
    }
    return 0;
}
