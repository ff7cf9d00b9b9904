/*
 * Hashes data in pieces through one OpenSSL context and gives the result as hexadecimal text. The
 * context is set up at construction and again after each digest, so update can follow either.
 * AddFileToSha1 feeds the start of a file into a running digest, which later update calls can
 * continue.
 */
#include "core/models/Sha1.h"

#include "core/platform/FileDescriptor.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

void Sha1::ContextDeleter::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

Sha1::Sha1()
    : context(EVP_MD_CTX_new())
{
    reset();
}

Sha1::~Sha1() = default;

void Sha1::reset()
{
    EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr);
}

void Sha1::update(const void* data, size_t size)
{
    EVP_DigestUpdate(context.get(), data, size);
}

std::string Sha1::hexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    // A finalised context takes no more data until it is initialised again.
    reset();
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int index = 0; index < length; ++index) {
        // High half first: the byte 0xa9 becomes "a9".
        text.push_back(kDigits[digest[index] >> 4]);
        text.push_back(kDigits[digest[index] & 0x0f]);
    }
    return text;
}

int AddFileToSha1(Sha1& digest, const std::string& path, uint64_t bytes, const std::atomic<bool>& stop)
{
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return -1;
    std::vector<char> block(1 << 20);
    while (bytes > 0) {
        if (stop.load())
            return -3;
        // The last read is cut to what is left: 1,500,000 bytes are read as at most 1,048,576,
        // then the rest.
        const size_t wanted = bytes < block.size() ? static_cast<size_t>(bytes) : block.size();
        const ssize_t got = ::read(file.get(), block.data(), wanted);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended early; blocks already added stay in the digest.
        if (got <= 0)
            return -2;
        digest.update(block.data(), static_cast<size_t>(got));
        bytes -= static_cast<uint64_t>(got);
    }
    return 0;
}
