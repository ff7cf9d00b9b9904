#include "platform/FileSystem.h"
#include "recordings/Catalogue.h"

#include "Files.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(FileSystemTest, OnlyRegularFilesExist)
{
    TempDir folder;
    WriteFile(folder.file("file"), "x");
    ASSERT_EQ(::mkdir(folder.file("folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0644), 0);

    EXPECT_TRUE(FileExists(folder.file("file")));
    EXPECT_FALSE(FileExists(folder.file("folder")));
    EXPECT_FALSE(FileExists(folder.file("fifo")));
    EXPECT_FALSE(FileExists(folder.file("missing")));
}

TEST(FileSystemTest, FifoNamedLikeATranscriptionNeverBlocksAScan)
{
    TempDir folder;
    WriteFile(folder.file("20240131_154502_1_MTIz.wav"), "");
    ASSERT_EQ(::mkfifo(folder.file("20240131_154502_1_MTIz_MONO.json").c_str(), 0644), 0);

    std::vector<S_RECORD> records;
    ReadRecordings(folder.path(), records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].hasMonoTranscription);
}
