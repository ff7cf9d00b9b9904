/*
 * Tests moving files to the trash, with real files in temporary home and work folders. A move must
 * end in one of three outcomes checked here: trashed, with the file under files/ and its record
 * under info/; gone, when there was no file; or no trash, when no usable trash folder can be had
 * and the file must stay where it is. The first test finds the home trash through the environment,
 * while the others name the folder and the user id themselves. The last one mounts a small file
 * system to stand for another drive and skips itself where that is not possible.
 */
#include "core/platform/FreedesktopTrash.h"

#include "Files.h"
#include "ScopedEnvironment.h"
#include "TempDir.h"
#include "TmpfsMount.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

using Outcome = TrashResult::Outcome;

// lstat gives the mode of the path itself, even if it is a link. The mask drops the file type and
// keeps the permission, setuid, setgid and sticky bits, so 040700 for a folder becomes 0700.
mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A drive's trash folders carry the user id in decimal, so user 1000 has .Trash-1000 or
// .Trash/1000.
std::string Uid()
{
    return std::to_string(::getuid());
}

// The current folder for a test's length: a trash that falls back to it
// would show there.
class InFolder {
public:
    // The old folder is saved before the change, in the initialiser, so that the destructor can go
    // back to it.
    explicit InFolder(const std::string& folder) : saved(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(saved); }

private:
    std::filesystem::path saved;
};

} // namespace

TEST(FreedesktopTrashTest, AFreshHomeGetsItsTrashMadeOwnerOnly)
{
    // A new account: no ~/.local/share, no XDG_DATA_HOME.
    TempDir home("vellowin-home");
    // Declared before InFolder and so destroyed after it: the program has left this folder again
    // by the time the folder's own destructor runs.
    TempDir work("vellowin-work");
    ScopedEnvironment environment;
    environment.set("HOME", home.path());
    environment.unset("XDG_DATA_HOME");
    InFolder inWork(work.path());
    const std::string recording = work.file("call one.wav");
    WriteFile(recording, "RIFF");

    const TrashResult result = MoveToTrash(recording);

    ASSERT_EQ(result.outcome, Outcome::Trashed) << result.reason;
    const std::string trash = home.file(".local/share/Trash");
    EXPECT_EQ(result.trashedAs, trash + "/files/call one.wav");
    EXPECT_EQ(ReadFile(result.trashedAs), "RIFF");
    EXPECT_FALSE(std::filesystem::exists(recording));
    // The levels above the trash count too: .local and .local/share did not exist, and whoever
    // makes them must make them 0700 as well.
    for (const std::string& folder : { home.file(".local"), home.file(".local/share"), trash, trash + "/files",
             trash + "/info" })
        EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    const std::string info = ReadFile(trash + "/info/call one.wav.trashinfo");
    // The record holds the path with links resolved, so the expected one is resolved too in case
    // the temporary folder is reached through a link. The space is written as %20 in the record
    // alone; the trashed file keeps it in its name.
    const std::string canonicalWork = std::filesystem::canonical(work.path()).string();
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + canonicalWork + "/call%20one.wav\nDeletionDate="))
        << info;
    // The time changes with each run, so only its length is checked: whatever comes before
    // DeletionDate=, then 13 characters for the key, 19 for the time and a line end, with nothing
    // after them.
    EXPECT_EQ(info.size(), info.find("DeletionDate=") + std::string("DeletionDate=YYYY-MM-DDThh:mm:ss\n").size());
    // Nothing beside the program, nothing in the folder it runs in.
    EXPECT_FALSE(std::filesystem::exists(work.file("files")));
    EXPECT_FALSE(std::filesystem::exists(work.file("info")));
}

TEST(FreedesktopTrashTest, ANameTakenInTheTrashGetsANumberAndBothStay)
{
    TempDir home("vellowin-home");
    TempDir work("vellowin-work");
    const FreedesktopTrash trash(home.file("Trash"), ::getuid());
    // The same path is written and trashed twice. The second time call.wav is taken, so the number
    // 2 goes in before the extension and gives call.2.wav.
    for (const char* content : { "first", "second" }) {
        WriteFile(work.file("call.wav"), content);
        const TrashResult result = trash.moveToTrash(work.file("call.wav"));
        ASSERT_EQ(result.outcome, Outcome::Trashed) << result.reason;
    }
    EXPECT_EQ(ReadFile(home.file("Trash/files/call.wav")), "first");
    EXPECT_EQ(ReadFile(home.file("Trash/files/call.2.wav")), "second");
    EXPECT_TRUE(std::filesystem::exists(home.file("Trash/info/call.2.wav.trashinfo")));

    // A stray file in files/ without its .trashinfo is never replaced.
    WriteFile(home.file("Trash/files/talk.wav"), "stray");
    WriteFile(work.file("talk.wav"), "new");
    // A name must be free in files/ as well as in info/. Here talk.wav is free in info/ alone, so
    // the move has to go on to talk.2.wav and leave no talk.wav.trashinfo behind from the first
    // try.
    const TrashResult result = trash.moveToTrash(work.file("talk.wav"));
    ASSERT_EQ(result.outcome, Outcome::Trashed) << result.reason;
    EXPECT_EQ(ReadFile(home.file("Trash/files/talk.wav")), "stray");
    EXPECT_EQ(ReadFile(home.file("Trash/files/talk.2.wav")), "new");
    EXPECT_FALSE(std::filesystem::exists(home.file("Trash/info/talk.wav.trashinfo")));
}

TEST(FreedesktopTrashTest, ALinkIsTrashedAsItselfAndAMissingFileIsGone)
{
    TempDir home("vellowin-home");
    TempDir work("vellowin-work");
    const FreedesktopTrash trash(home.file("Trash"), ::getuid());
    WriteFile(work.file("target.wav"), "kept");
    std::filesystem::create_symlink(work.file("target.wav"), work.file("link.wav"));
    const TrashResult result = trash.moveToTrash(work.file("link.wav"));
    ASSERT_EQ(result.outcome, Outcome::Trashed) << result.reason;
    // The link itself was moved; had it been followed, a regular file would lie here and the
    // target would be missing from the work folder.
    EXPECT_TRUE(std::filesystem::is_symlink(home.file("Trash/files/link.wav")));
    EXPECT_EQ(ReadFile(work.file("target.wav")), "kept");

    // A missing file has an outcome of its own, so a caller can tell it from a trash that failed.
    EXPECT_EQ(trash.moveToTrash(work.file("none.wav")).outcome, Outcome::Gone);
}

TEST(FreedesktopTrashTest, AHomeTrashThatCannotBeMadeLeavesTheFileWhereItIs)
{
    TempDir home("vellowin-home");
    TempDir work("vellowin-work");
    WriteFile(work.file("call.wav"), "RIFF");
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas below capture nothing and get the
        // home folder as their argument.
        void (*prepare)(const TempDir& home);
    };
    const Case cases[] = {
        { "a file where the data folder goes", [](const TempDir& h) { WriteFile(h.file("share"), ""); } },
        { "a link as the trash",
            [](const TempDir& h) {
                std::filesystem::create_directories(h.file("share"));
                std::filesystem::create_directories(h.file("elsewhere"));
                // The link leads to a real folder that could be written to, so only a check for
                // the link itself can refuse it; elsewhere/files must not appear.
                std::filesystem::create_directory_symlink(h.file("elsewhere"), h.file("share/Trash"));
            } },
        { "a file as files/",
            [](const TempDir& h) {
                std::filesystem::create_directories(h.file("share/Trash"));
                WriteFile(h.file("share/Trash/files"), "");
            } },
    };
    for (const Case& c : cases) {
        // The cases build on the same names, so each starts without what the last one left.
        // remove_all takes a missing path as no error and removes a link without following it.
        std::filesystem::remove_all(home.file("share"));
        std::filesystem::remove_all(home.file("elsewhere"));
        c.prepare(home);
        const TrashResult result = FreedesktopTrash(home.file("share/Trash"), ::getuid()).moveToTrash(work.file("call.wav"));
        EXPECT_EQ(result.outcome, Outcome::NoTrash) << c.what;
        // The reason must be filled in on failure, not just the outcome.
        EXPECT_FALSE(result.reason.empty()) << c.what;
        EXPECT_EQ(ReadFile(work.file("call.wav")), "RIFF") << c.what;
        EXPECT_FALSE(std::filesystem::exists(home.file("elsewhere/files"))) << c.what;
    }
}

TEST(FreedesktopTrashTest, AFileOnAnotherDriveGoesToThatDrivesTrash)
{
    TempDir home("vellowin-home");
    TempDir drive("vellowin-drive");
    // A mounted tmpfs is a file system of its own, and a rename cannot cross from one to another,
    // so a file there cannot simply be renamed into the home trash.
    TmpfsMount mount(drive.path(), "size=1m");
    if (!mount.ok())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const FreedesktopTrash trash(home.file("Trash"), ::getuid());
    // The recording lies two folders deep, so the test can tell a trash at the drive's top from
    // one made beside the file.
    std::filesystem::create_directories(drive.file("calls/2024"));

    struct Case {
        const char* what;
        void (*prepare)(const TempDir& drive);
        std::string trashFolder; // relative to the drive; empty: none takes it
    };
    const Case cases[] = {
        { "no shared trash: the user's own is made", [](const TempDir&) {}, ".Trash-" + Uid() },
        { "a sticky shared trash",
            [](const TempDir& d) {
                // The mode is set by chmod afterwards because create_directory is subject to the
                // umask, which would commonly take away the write bits for others.
                std::filesystem::create_directory(d.file(".Trash"));
                ::chmod(d.file(".Trash").c_str(), 01777);
            },
            ".Trash/" + Uid() },
        { "a shared trash without the sticky bit is not used",
            [](const TempDir& d) {
                // Everyone may write here but the sticky bit is missing, so users could rename or
                // delete each other's entries. The file must go to the user's own .Trash folder at
                // the top instead.
                std::filesystem::create_directory(d.file(".Trash"));
                ::chmod(d.file(".Trash").c_str(), 0777);
            },
            ".Trash-" + Uid() },
        { "a link as the user's trash is never followed",
            [](const TempDir& d) {
                std::filesystem::create_directory(d.file("elsewhere"));
                std::filesystem::create_directory_symlink(d.file("elsewhere"), d.file(".Trash-" + Uid()));
            },
            "" },
        { "a file as the user's trash", [](const TempDir& d) { WriteFile(d.file(".Trash-" + Uid()), ""); }, "" },
    };
    for (const Case& c : cases) {
        for (const char* stale : { ".Trash", "elsewhere" })
            std::filesystem::remove_all(drive.file(stale));
        // The user's trash may be a folder, a link or a plain file after the last case, and
        // remove_all clears all three.
        std::filesystem::remove_all(drive.file(".Trash-" + Uid()));
        c.prepare(drive);
        const std::string recording = drive.file("calls/2024/call.wav");
        WriteFile(recording, "RIFF");

        const TrashResult result = trash.moveToTrash(recording);

        // The home trash must not even be created, also when the drive offers none: the file is
        // then left alone rather than copied over to the home drive.
        EXPECT_FALSE(std::filesystem::exists(home.file("Trash"))) << c.what;
        if (c.trashFolder.empty()) {
            EXPECT_EQ(result.outcome, Outcome::NoTrash) << c.what;
            EXPECT_TRUE(std::filesystem::exists(recording)) << c.what;
            EXPECT_FALSE(std::filesystem::exists(drive.file("elsewhere/files"))) << c.what;
            continue;
        }
        ASSERT_EQ(result.outcome, Outcome::Trashed) << c.what << ": " << result.reason;
        const std::string folder = drive.file(c.trashFolder);
        EXPECT_EQ(result.trashedAs, folder + "/files/call.wav") << c.what;
        // The user's folder is closed to others even inside a shared .Trash with mode 01777.
        EXPECT_EQ(ModeOf(folder), 0700u) << c.what;
        EXPECT_FALSE(std::filesystem::exists(recording)) << c.what;
        // Paths in a drive's trash are relative to the drive's top.
        EXPECT_TRUE(ReadFile(folder + "/info/call.wav.trashinfo").starts_with("[Trash Info]\nPath=calls/2024/call.wav\n"))
            << c.what;
    }
}
