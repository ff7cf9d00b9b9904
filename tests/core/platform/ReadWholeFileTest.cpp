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

} // namespace
