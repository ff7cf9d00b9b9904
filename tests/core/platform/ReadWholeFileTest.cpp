#include "core/platform/FileSystem.h"

#include "Files.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace std::string_literals;

TEST(ReadWholeFileTest, ReadsEveryByteIntoTheReusedBuffer)
{
    TempDir folder;
    const std::string large(300000, 'x');
    const std::string binary = "a\0b\r\n\xFF"s;
    WriteFile(folder.file("large"), large);
    WriteFile(folder.file("binary"), binary);
    WriteFile(folder.file("empty"), "");

    std::string buffer;
    ASSERT_EQ(ReadWholeFile(folder.file("large"), buffer), 0);
    EXPECT_EQ(buffer, large);
    ASSERT_EQ(ReadWholeFile(folder.file("binary"), buffer), 0);
    EXPECT_EQ(buffer, binary);
    ASSERT_EQ(ReadWholeFile(folder.file("empty"), buffer), 0);
    EXPECT_EQ(buffer, "");
}

TEST(ReadWholeFileTest, FilesWithoutAKnownSizeAreReadToTheirEnd)
{
    // /proc files claim a size of 0 and deliver their text in pieces.
    std::string buffer;
    ASSERT_EQ(ReadWholeFile("/proc/self/maps", buffer), 0);
    EXPECT_GT(buffer.size(), 0u);
    EXPECT_EQ(buffer.back(), '\n');
}

TEST(ReadWholeFileTest, MissingFileOrFolderGivesFalseAndNothing)
{
    TempDir folder;
    std::filesystem::create_directory(folder.file("folder"));
    std::string buffer = "left over";
    EXPECT_EQ(ReadWholeFile(folder.file("missing"), buffer), -1);
    EXPECT_EQ(buffer, "");
    buffer = "left over";
    EXPECT_EQ(ReadWholeFile(folder.file("folder"), buffer), -2);
    EXPECT_EQ(buffer, "");
}

TEST(ReadWholeFileTest, FileAboveTheLimitIsRefusedUnread)
{
    TempDir folder;
    WriteFile(folder.file("small"), "12345");
    // Sparse: a 3 GB file costs nothing, and reading it would take long.
    WriteFile(folder.file("huge"), "");
    std::filesystem::resize_file(folder.file("huge"), 3'000'000'000ull);

    std::string buffer = "left over";
    EXPECT_EQ(ReadWholeFile(folder.file("small"), buffer, 5), 0);
    EXPECT_EQ(buffer, "12345");
    EXPECT_EQ(ReadWholeFile(folder.file("small"), buffer, 4), -3);
    EXPECT_EQ(buffer, "");
    EXPECT_EQ(ReadWholeFile(folder.file("huge"), buffer, 64 << 20), -3);
    EXPECT_EQ(buffer, "");
    EXPECT_LT(buffer.capacity(), 1000u);
    // Files that tell no size are held to the limit while they are read.
    EXPECT_EQ(ReadWholeFile("/proc/self/maps", buffer, 10), -3);
}

} // namespace
