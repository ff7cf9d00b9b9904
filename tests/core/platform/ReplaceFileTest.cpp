#include "core/platform/FileSystem.h"

#include "core/platform/AtomicFile.h"

#include "Files.h"
#include "TempDir.h"
#include "TmpfsMount.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

// Links planted where the copy or the result goes are never written
// through: the copy goes to a new file of a name nobody could prepare, and
// the rename replaces a link at the destination itself.
TEST_F(ReplaceFileAcrossFileSystemsTest, PlantedLinksAreReplacedNeverFollowed)
{
    TempDir outside;
    const std::string victim = outside.file("victim");
    WriteFile(victim, "keep me");
    std::filesystem::create_symlink(victim, to + "/call_MONO.json.part");
    std::filesystem::create_symlink(victim, to + "/call_MONO.json");
    WriteFile(from + "/result.json", "new");

    ASSERT_TRUE(ReplaceFile(from + "/result.json", to + "/call_MONO.json"));
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(to + "/call_MONO.json"));
    EXPECT_EQ(ReadFile(to + "/call_MONO.json"), "new");
    EXPECT_EQ(Entries(to), (std::vector<std::string> { "call_MONO.json", "call_MONO.json.part" }));
    EXPECT_TRUE(Entries(from).empty());
}

TEST(ReplaceFileTest, LinkAtTheDestinationIsReplacedAndAReadOnlyLinkTargetDoesNotCount)
{
    TempDir folder;
    const std::string victim = folder.file("victim");
    WriteFile(victim, "keep me");
    ::chmod(victim.c_str(), 0444);
    std::filesystem::create_symlink(victim, folder.file("call_MONO.json"));
    EXPECT_FALSE(IsReadOnlyFile(folder.file("call_MONO.json")));
    EXPECT_TRUE(IsSymbolicLink(folder.file("call_MONO.json")));
    WriteFile(folder.file("result.json"), "new");
    ASSERT_TRUE(ReplaceFile(folder.file("result.json"), folder.file("call_MONO.json")));
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_EQ(ReadFile(folder.file("call_MONO.json")), "new");

    std::filesystem::create_symlink(folder.file("nowhere"), folder.file("dangling"));
    EXPECT_TRUE(PathEntryExists(folder.file("dangling")));
    EXPECT_FALSE(FileExists(folder.file("dangling")));
    EXPECT_LT(CreateNewFile(folder.file("dangling")), 0);
    EXPECT_FALSE(std::filesystem::exists(folder.file("nowhere")));
}

TEST(WriteFileAtomicallyTest, WritesANewFileOfItsOwnNeverThroughAPlantedLink)
{
    TempDir folder;
    const std::string victim = folder.file("victim");
    WriteFile(victim, "keep me");
    const std::string path = folder.file("vellowin.json");
    std::filesystem::create_symlink(victim, path + ".tmp");
    std::filesystem::create_symlink(victim, path);

    ASSERT_EQ(WriteFileAtomically(path, "{}"), 0);
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(ReadFile(path), "{}");
    EXPECT_EQ(Entries(folder.path()), (std::vector<std::string> { "vellowin.json", "vellowin.json.tmp", "victim" }));
}

namespace {

struct SyncSeen {
    std::string destination;
    std::string oldContent;
    uint64_t newSize = 0;
    int syncs = 0;
    bool beforeTheRename = false;
};
SyncSeen syncSeen;

int RecordingSync(int fd)
{
    ++syncSeen.syncs;
    struct stat info {};
    ::fstat(fd, &info);
    // The new content is whole in the temporary file, and the old one still
    // has the name.
    syncSeen.beforeTheRename = static_cast<uint64_t>(info.st_size) == syncSeen.newSize
        && ReadFile(syncSeen.destination) == syncSeen.oldContent;
    return ::fsync(fd);
}

} // namespace

// The content reaches the disk before it takes the file's place, so that a
// power cut never leaves an empty settings file; a flush that fails leaves
// the old file.
TEST(WriteFileAtomicallyTest, TheContentIsFlushedBeforeItTakesTheFilesPlace)
{
    TempDir folder;
    const std::string path = folder.file("settings.json");
    WriteFile(path, "old");
    const std::string content = "new content";
    syncSeen = SyncSeen { path, "old", content.size() };
    const FileSyncFunction previous = SetAtomicWriteSync(&RecordingSync);
    EXPECT_EQ(WriteFileAtomically(path, content), 0);
    EXPECT_EQ(syncSeen.syncs, 1);
    EXPECT_TRUE(syncSeen.beforeTheRename);
    EXPECT_EQ(ReadFile(path), content);

    SetAtomicWriteSync([](int) {
        errno = EIO;
        return -1;
    });
    EXPECT_EQ(WriteFileAtomically(path, "lost"), -EIO);
    SetAtomicWriteSync(previous);
    EXPECT_EQ(ReadFile(path), content);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()),
        1);
}
