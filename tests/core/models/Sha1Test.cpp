/*
 * Compares the Sha1 class with published digests and with an independent sum of a file. Bytes
 * reach the object through update, whole or in pieces, or through AddFileToSha1, which feeds it a
 * given number of bytes from a file. Reading the digest with hexDigest also ends the calculation,
 * so the next update begins a new one.
 */
#include "core/models/Sha1.h"

#include "Files.h"
#include "ModelServer.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct Sha1Case {
    const char* name;
    std::string input;
    // Forty lowercase hexadecimal digits, the form hexDigest gives.
    const char* digest;
};

class Sha1KnownAnswerTest : public testing::TestWithParam<Sha1Case> { };

} // namespace

// The test vectors of FIPS 180 and RFC 3174.
TEST_P(Sha1KnownAnswerTest, GivesThePublishedDigest)
{
    Sha1 digest;
    digest.update(GetParam().input.data(), GetParam().input.size());
    EXPECT_EQ(digest.hexDigest(), GetParam().digest);
}

// The inputs sit at the edges of SHA-1's 64-byte blocks. The 56-byte text needs a second block,
// since 56 + 1 padding byte + 8 length bytes = 65. The million bytes fill exactly 15625 blocks, so
// the padding gets a block of its own.
INSTANTIATE_TEST_SUITE_P(Vectors, Sha1KnownAnswerTest,
    testing::Values(Sha1Case { "empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
        Sha1Case { "abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
        Sha1Case { "twoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
        Sha1Case { "millionA", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f" }),
    [](const testing::TestParamInfo<Sha1Case>& info) { return info.param.name; });

TEST(Sha1Test, PiecesGiveTheDigestOfTheWholeAndTheObjectStartsOver)
{
    const std::string text = "The quick brown fox jumps over the lazy dog";
    Sha1 digest;
    // The text has 43 bytes: six pieces of 7 and a last one of 1. No piece fills a block, so the
    // object must carry unfinished bytes from one call to the next.
    for (size_t offset = 0; offset < text.size(); offset += 7)
        digest.update(text.data() + offset, std::min<size_t>(7, text.size() - offset));
    EXPECT_EQ(digest.hexDigest(), "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");
    // This is the digest of empty input: the call before has already started the object over.
    EXPECT_EQ(digest.hexDigest(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    digest.update("x", 1);
    // The pending "x" must be dropped, or the digest would not be that of empty input.
    digest.reset();
    EXPECT_EQ(digest.hexDigest(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1Test, FileDigestAgreesWithSha1sum)
{
    TempDir folder;
    const std::string model = folder.file("model.bin");
    MakeTestModel(model);
    const std::atomic<bool> stop { false };
    Sha1 digest;
    ASSERT_EQ(AddFileToSha1(digest, model, std::filesystem::file_size(model), stop), 0);
    EXPECT_EQ(digest.hexDigest(), Sha1Sum(model));
}

TEST(Sha1Test, FileReadingTellsMissingShortAndStopped)
{
    TempDir folder;
    WriteFile(folder.file("short"), "abc");
    std::atomic<bool> stop { false };
    Sha1 digest;
    EXPECT_EQ(AddFileToSha1(digest, folder.file("missing"), 1, stop), -1);
    // The file has 3 bytes and 4 are asked for, so it ends too early: -2, as against -1 for a file
    // that is not there.
    EXPECT_EQ(AddFileToSha1(digest, folder.file("short"), 4, stop), -2);
    // The failed read may already have fed bytes to the object, so it is cleared before it is used
    // again.
    digest.reset();
    // Only the asked 2 of the 3 bytes are taken; a longer file is no error.
    EXPECT_EQ(AddFileToSha1(digest, folder.file("short"), 2, stop), 0);
    EXPECT_EQ(digest.hexDigest(), "da23614e02469a0d7c7bd1bdab5c9c474b1904dc"); // "ab"
    stop = true;
    // The 3 bytes could be read in full, so -3 comes from the stop flag alone.
    EXPECT_EQ(AddFileToSha1(digest, folder.file("short"), 3, stop), -3);
}
