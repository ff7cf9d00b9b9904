#include "platform/FileSystem.h"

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
    ASSERT_TRUE(ReadWholeFile(folder.file("large"), buffer));
    EXPECT_EQ(buffer, large);
    ASSERT_TRUE(ReadWholeFile(folder.file("binary"), buffer));
    EXPECT_EQ(buffer, binary);
    ASSERT_TRUE(ReadWholeFile(folder.file("empty"), buffer));
    EXPECT_EQ(buffer, "");
}

TEST(ReadWholeFileTest, FilesWithoutAKnownSizeAreReadToTheirEnd)
{
    // /proc files claim a size of 0 and deliver their text in pieces.
    std::string buffer;
    ASSERT_TRUE(ReadWholeFile("/proc/self/maps", buffer));
    EXPECT_GT(buffer.size(), 0u);
    EXPECT_EQ(buffer.back(), '\n');
}

TEST(ReadWholeFileTest, MissingFileOrFolderGivesFalseAndNothing)
{
    TempDir folder;
    std::filesystem::create_directory(folder.file("folder"));
    std::string buffer = "left over";
    EXPECT_FALSE(ReadWholeFile(folder.file("missing"), buffer));
    EXPECT_EQ(buffer, "");
    buffer = "left over";
    EXPECT_FALSE(ReadWholeFile(folder.file("folder"), buffer));
    EXPECT_EQ(buffer, "");
}

} // namespace
