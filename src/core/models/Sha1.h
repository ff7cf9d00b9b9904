#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct evp_md_ctx_st;

// An SHA-1 digest computed piece by piece (OpenSSL's libcrypto), for checking
// a downloaded file against its published checksum.
class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;

    // Starts over, as if nothing had been added.
    void reset();
    void update(const void* data, size_t size);
    // The digest of everything added, as 40 lower-case hexadecimal digits;
    // the object then starts over.
    std::string hexDigest();

private:
    struct ContextDeleter {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> context;
};

// Adds the file's first `bytes` bytes to the digest, looking at stop between
// blocks: 0 done; -1 the file cannot be opened; -2 a read failed or the file
// is shorter; -3 stopped.
int AddFileToSha1(Sha1& digest, const std::string& path, uint64_t bytes, const std::atomic<bool>& stop);
