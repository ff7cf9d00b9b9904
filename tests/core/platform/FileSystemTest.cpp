/*
 * Tests the file system helpers on real temporary folders: the check for a file, the directory
 * listing in its callback and its vector form, a scan for recordings, and the two functions that
 * cut up a path. The listing tests fill a folder, list it and compare the result with a sorted
 * list of names or with what stat and lstat tell of the same paths. The tests of the path
 * functions touch no disk and pass strings alone.
 */
#include "core/platform/FileSystem.h"
#include "core/catalogue/Catalogue.h"

#include "Files.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

TEST(FileSystemTest, OnlyRegularFilesExist)
{
    TempDir folder;
    WriteFile(folder.file("file"), "x");
    ASSERT_EQ(::mkdir(folder.file("folder").c_str(), 0755), 0);
    // A FIFO is there for stat just as a file is, so it tells a check of the entry's type from a
    // mere check of presence.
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
    // Nothing opens this FIFO for writing, so a plain blocking open for reading would hang the
    // test here instead of failing it.
    ASSERT_EQ(::mkfifo(folder.file("20240131_154502_1_MTIz_MONO.json").c_str(), 0644), 0);

    std::vector<S_RECORD> records;
    ReadRecordings(folder.path(), records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].hasMonoTranscription);
}

TEST(FileSystemTest, ListsEntriesInNameOrder)
{
    TempDir folder;
    // Byte order puts digits before capitals and capitals before small letters, so "Z folder"
    // comes before "a.json", which a listing that ignores case would turn round.
    const std::vector<std::string> names = {"20240131_154502_1_MTIz.wav", "20231231_235959_0_MTIz.ogg", "b", "A", "a.json",
                                            "20240131_090000_1_MTIz.wav"};
    // Each file holds its own name, so its expected size is the length of that name.
    for (const std::string& name : names)
        WriteFile(folder.file(name), name);
    ASSERT_EQ(::mkdir(folder.file("Z folder").c_str(), 0755), 0);

    std::vector<std::string> listed;
    std::vector<uint64_t> sizes;
    ASSERT_TRUE(ListDirectory(folder.path(), [&](const DirectoryEntry& entry) {
        listed.push_back(entry.name);
        sizes.push_back(entry.size);
    }));
    const std::vector<std::string> expected = {"20231231_235959_0_MTIz.ogg", "20240131_090000_1_MTIz.wav",
                                               "20240131_154502_1_MTIz.wav", "A", "Z folder", "a.json", "b"};
    EXPECT_EQ(listed, expected);
    // The first name has 26 characters, so its file has 26 bytes. Entry 4 is "Z folder", and a
    // folder must report 0 whatever size stat gives for it.
    EXPECT_EQ(sizes[0], expected[0].size());
    EXPECT_EQ(sizes[4], 0u);
    EXPECT_FALSE(ListDirectory(folder.file("missing"), [](const DirectoryEntry&) {}));
}

// A large folder is described on several threads: every entry must still
// carry what stat tells of it, in name order.
TEST(FileSystemTest, LargeFolderIsDescribedAsStatDescribesEachEntry)
{
    TempDir folder;
    constexpr int kFiles = 9000;
    // The sizes run from 0 to 96 and start again (f96 has 96 bytes, f97 none), so an entry that
    // got its neighbour's description shows by its size.
    for (int i = 0; i < kFiles; ++i)
        WriteFile(folder.file("f" + std::to_string(i)), std::string(static_cast<size_t>(i % 97), 'x'));
    ASSERT_EQ(::mkdir(folder.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(folder.file("f7").c_str(), folder.file("link to f7").c_str()), 0);
    ASSERT_EQ(::symlink(folder.file("sub").c_str(), folder.file("link to sub").c_str()), 0);
    ASSERT_EQ(::symlink(folder.file("gone").c_str(), folder.file("dangling").c_str()), 0);

    std::vector<DirectoryEntry> entries;
    ASSERT_TRUE(ListDirectory(folder.path(), entries));
    // 9000 files, the folder "sub" and three links make 9004 entries; the dangling link counts
    // too.
    ASSERT_EQ(entries.size(), static_cast<size_t>(kFiles + 4));
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
        [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; }));
    for (const DirectoryEntry& entry : entries) {
        // stat follows a link and lstat does not. An entry must be marked as a link and still
        // carry its target's type, size, inode and time; for "dangling" stat fails, so all but the
        // link mark must be false or 0.
        struct stat info {};
        const bool described = ::stat(folder.file(entry.name).c_str(), &info) == 0;
        struct stat own {};
        ASSERT_EQ(::lstat(folder.file(entry.name).c_str(), &own), 0) << entry.name;
        EXPECT_EQ(entry.isSymbolicLink, S_ISLNK(own.st_mode)) << entry.name;
        EXPECT_EQ(entry.isRegularFile, described && S_ISREG(info.st_mode)) << entry.name;
        EXPECT_EQ(entry.isDirectory, described && S_ISDIR(info.st_mode)) << entry.name;
        EXPECT_EQ(entry.size, described && S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0u) << entry.name;
        EXPECT_EQ(entry.inode, described ? static_cast<uint64_t>(info.st_ino) : 0u) << entry.name;
        // The seconds are widened to 64 bits before they are multiplied: 1 s and 5 ns give
        // 1000000005.
        EXPECT_EQ(entry.modifiedNs,
            described ? static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec : 0)
            << entry.name;
    }
    // The vector still holds the 9004 entries of the listing above, so this also shows that a
    // failed listing empties it.
    EXPECT_FALSE(ListDirectory(folder.file("missing"), entries));
    EXPECT_TRUE(entries.empty());
}

// The listing sorts its names by their first bytes before it looks at the
// rest: the order must still be std::string's byte order, in a small folder
// and in a large one.
TEST(FileSystemTest, NamesAreInByteOrderWhereverTheyDiffer)
{
    TempDir folder;
    // Many names share their first 8 or 16 bytes, end right there or go on a byte longer, so a
    // sort by leading bytes must fall back to the rest. Others hold bytes above 0x7f, which
    // std::string compares as unsigned: "\xc3\xa9t\xc3\xa9" belongs after "~", not before "A".
    std::vector<std::string> names = {
        "a", "ab", "a b", "abcdefg", "abcdefgh", "abcdefghi", "abcdefgh0", "abcdefghijklmno", "abcdefghijklmnop",
        "abcdefghijklmnopq", "abcdefghijklmnoq", "20240131_154502_1_MTIz.wav", "20240131_154502_1_MTIz_L.json",
        "20240131_154502_1_MTIz_R.json", "20240131_154502_1_MTIz.json", "20240131_154502_1_MTIz_notes.json",
        "20240131_154502_1_MTI.wav", "20240131_154502_0_MTIz.wav", "Zürich", "Zurich", "\xc3\xa9t\xc3\xa9",
        "\xe2\x82\xac", "~", "\x7f", "_", "A", "B",
    };
    const auto listed = [&folder] {
        std::vector<DirectoryEntry> entries;
        EXPECT_TRUE(ListDirectory(folder.path(), entries));
        std::vector<std::string> result;
        for (const DirectoryEntry& entry : entries) {
            EXPECT_EQ(entry.size, std::string(entry.name).size()) << entry.name;
            result.push_back(entry.name);
        }
        return result;
    };
    for (const std::string& name : names)
        WriteFile(folder.file(name), name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listed(), names);

    // Enough entries to be described on several threads.
    for (int i = 0; i < 9000; ++i) {
        // These names have 16 leading bytes in common, so only the digits decide, and as text: the
        // name ending in 10 comes before the one ending in 2.
        names.push_back("abcdefghijklmnop" + std::to_string(i));
        WriteFile(folder.file(names.back()), names.back());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listed(), names);
}

TEST(GetFileExtension, FromTheLastDotOfTheFileName)
{
    EXPECT_EQ(GetFileExtension("/calls/a.part.wav"), ".wav");
    EXPECT_EQ(GetFileExtension("/calls/a."), ".");
    // The dot belongs to the folder, so the file has no extension.
    EXPECT_EQ(GetFileExtension("/calls.old/a"), "");
    EXPECT_EQ(GetFileExtension(".ogg"), ".ogg");
    EXPECT_EQ(GetFileExtension(""), "");
}

TEST(GetFileNamePart, WhatFollowsTheLastSeparator)
{
    EXPECT_EQ(GetFileNamePart("/calls/recordings/a.wav"), "a.wav");
    // A path that ends in a separator has an empty file name; the folder's name is not given in
    // its place.
    EXPECT_EQ(GetFileNamePart("/calls/"), "");
    EXPECT_EQ(GetFileNamePart("a.wav"), "a.wav");
    EXPECT_EQ(GetFileNamePart(""), "");
}
