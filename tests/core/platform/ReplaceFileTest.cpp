#include "platform/FileSystem.h"

#include "Files.h"
#include "TempDir.h"
#include "TmpfsMount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

namespace {

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A source folder and a destination folder on file systems of their own.
class ReplaceFileAcrossFileSystemsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(from);
        std::filesystem::create_directory(to);
        fromMount = std::make_unique<TmpfsMount>(from, "size=1m");
        toMount = std::make_unique<TmpfsMount>(to, "size=64k");
        if (!fromMount->ok() || !toMount->ok())
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    }

    TempDir folder;
    std::string from = folder.file("from");
    std::string to = folder.file("to");
    std::unique_ptr<TmpfsMount> fromMount;
    std::unique_ptr<TmpfsMount> toMount;
};

} // namespace

TEST_F(ReplaceFileAcrossFileSystemsTest, MovesTheFileAndReplacesTheDestination)
{
    const std::string content(20000, 'n');
    WriteFile(from + "/result.json", content);
    WriteFile(to + "/call_MONO.json", "old");

    ASSERT_TRUE(ReplaceFile(from + "/result.json", to + "/call_MONO.json"));
    EXPECT_EQ(ReadFile(to + "/call_MONO.json"), content);
    EXPECT_TRUE(Entries(from).empty());
    EXPECT_EQ(Entries(to), std::vector<std::string> { "call_MONO.json" });
}

TEST_F(ReplaceFileAcrossFileSystemsTest, FailureChangesNothing)
{
    const std::string content(200000, 'n');   // more than the destination holds
    WriteFile(from + "/result.json", content);
    WriteFile(to + "/call_MONO.json", "old");

    EXPECT_FALSE(ReplaceFile(from + "/result.json", to + "/call_MONO.json"));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(ReadFile(from + "/result.json"), content);
    EXPECT_EQ(ReadFile(to + "/call_MONO.json"), "old");
    EXPECT_EQ(Entries(to), std::vector<std::string> { "call_MONO.json" });

    ASSERT_TRUE(toMount->makeReadOnly());
    WriteFile(from + "/small.json", "new");
    EXPECT_FALSE(ReplaceFile(from + "/small.json", to + "/call_MONO.json"));
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(ReadFile(from + "/small.json"), "new");
    EXPECT_EQ(ReadFile(to + "/call_MONO.json"), "old");
}
