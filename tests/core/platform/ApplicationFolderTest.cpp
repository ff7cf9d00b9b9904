/*
 * Covers where the application keeps its data, how that folder is prepared, where helper programs
 * are searched and how a second instance is kept out. ChooseApplicationFolder takes the command
 * line's folder first, then a writable executable folder that has no install beside it, and
 * otherwise the per-user data folder. The fixture points the environment into a temporary folder,
 * so these choices can be checked without the real home. The InstanceLock tests use only a lock
 * file of their own.
 */
#include "core/platform/ApplicationPaths.h"
#include "core/platform/InstanceLock.h"

#include "Files.h"
#include "ScopedEnvironment.h"
#include "TempDir.h"
#include "TmpfsMount.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace {

using Origin = ApplicationFolder::Origin;

bool IsFolder(const std::string& path)
{
    return std::filesystem::is_directory(path);
}

class ApplicationFolderTest : public ::testing::Test {
protected:
    ApplicationFolderTest()
    {
        // Neither folder is created here: choosing only works out a path.
        environment.set("HOME", folder.file("home"));
        environment.set("XDG_DATA_HOME", folder.file("data"));
        // The executable folder has to exist, as the choice depends on whether it can be written
        // to.
        std::filesystem::create_directories(executableDir);
    }

    TempDir folder;
    ScopedEnvironment environment;
    // Declared after folder, which it is built from, and ready before the constructor's body uses
    // it.
    std::string executableDir = folder.file("prefix/bin");
};

} // namespace

TEST_F(ApplicationFolderTest, TheCommandLineFolderWinsAndIsMadeAbsolute)
{
    // The executable folder is writable here and would be chosen otherwise, yet the given folder
    // wins. Its trailing slash is dropped.
    EXPECT_EQ(ChooseApplicationFolder(folder.file("mine/"), executableDir).path, folder.file("mine"));
    EXPECT_EQ(ChooseApplicationFolder(folder.file("mine"), executableDir).origin, Origin::CommandLine);
    const std::string current = std::filesystem::current_path().string();
    // Relative paths are resolved against the current folder, not the executable's.
    EXPECT_EQ(ChooseApplicationFolder("relative/calls", executableDir).path, current + "/relative/calls");
}

TEST_F(ApplicationFolderTest, AWritableExecutableFolderIsAPortableCopy)
{
    // An empty first argument means that the command line named no folder.
    const ApplicationFolder chosen = ChooseApplicationFolder("", executableDir);
    EXPECT_EQ(chosen.path, executableDir);
    EXPECT_EQ(chosen.origin, Origin::Portable);
}

TEST_F(ApplicationFolderTest, AnInstalledCopyUsesThePerUserDataFolder)
{
    // What the install puts beside bin/ marks a copy that is not portable,
    // even where this process could write into bin/ (root).
    const std::string installed = GetInstalledProgramsDir(executableDir);
    if (installed.empty())
        GTEST_SKIP() << "this build has no install layout";
    // The path is worked out from bin/ alone; the folder does not exist yet.
    EXPECT_EQ(installed, folder.file("prefix/libexec/vellowin"));
    // This step decides the result: bin/ stays writable, and without the folder the copy would
    // count as portable.
    std::filesystem::create_directories(installed);
    ApplicationFolder chosen = ChooseApplicationFolder("", executableDir);
    EXPECT_EQ(chosen.path, folder.file("data/vellowin"));
    EXPECT_EQ(chosen.origin, Origin::PerUser);

    // Without XDG_DATA_HOME (or with a relative one): ~/.local/share.
    for (const char* value : { "", "relative" }) {
        // An empty and a relative value both count as unset, so the path is built from HOME.
        environment.set("XDG_DATA_HOME", value);
        EXPECT_EQ(ChooseApplicationFolder("", executableDir).path, folder.file("home/.local/share/vellowin"));
    }
}

TEST_F(ApplicationFolderTest, AReadOnlyExecutableFolderUsesThePerUserDataFolder)
{
    TmpfsMount mount(executableDir, "size=64k");
    if (!mount.ok())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // A read-only mount refuses writes even to root, which permission bits would not do.
    ASSERT_TRUE(mount.makeReadOnly());
    const ApplicationFolder chosen = ChooseApplicationFolder("", executableDir);
    EXPECT_EQ(chosen.path, folder.file("data/vellowin"));
    EXPECT_EQ(chosen.origin, Origin::PerUser);
}

TEST_F(ApplicationFolderTest, PreparingMakesTheFolderWithAnEmptyRecordingsFolderAndKeepsWhatIsThere)
{
    const std::string app = folder.file("data/deep/vellowin");
    // The parents "data/deep" do not exist either and must be made on the way.
    ASSERT_EQ(PrepareApplicationFolder(app), 0);
    EXPECT_TRUE(IsFolder(app + "/recordings"));
    EXPECT_TRUE(std::filesystem::is_empty(app + "/recordings"));

    WriteFile(app + "/recordings/call.wav", "RIFF");
    WriteFile(app + "/vellowin.json", "{}");
    // Preparing runs again on a folder in use, so it must succeed without touching recordings or
    // settings.
    ASSERT_EQ(PrepareApplicationFolder(app), 0);
    EXPECT_EQ(ReadFile(app + "/recordings/call.wav"), "RIFF");
    EXPECT_EQ(ReadFile(app + "/vellowin.json"), "{}");

    WriteFile(folder.file("a file"), "");
    // A regular file stands where a parent folder is needed.
    EXPECT_EQ(PrepareApplicationFolder(folder.file("a file/vellowin")), -ENOTDIR);
    EXPECT_EQ(PrepareApplicationFolder(""), -ENOENT);
}

TEST_F(ApplicationFolderTest, ProgramsAreLookedUpInTheApplicationFolderFirst)
{
    SetExecutableDirOverride(folder.path());
    const std::vector<std::string> folders = GetProgramSearchFolders();
    // Cleared before the first assertion that could leave the test, so that the override does not
    // reach later tests.
    SetExecutableDirOverride("");
    ASSERT_GE(folders.size(), 2u);
    EXPECT_EQ(folders[0], folder.path());
    EXPECT_EQ(folders[1], GetExecutableFileDir());
    // The third folder is there only in a build with an install layout; otherwise the list need
    // only hold the first two.
    if (!GetInstalledProgramsDir().empty()) {
        ASSERT_EQ(folders.size(), 3u);
        EXPECT_EQ(folders[2], GetInstalledProgramsDir());
    }
}

TEST(InstanceLockTest, OneHolderPerFileUntilItGoes)
{
    TempDir folder;
    const std::string path = folder.file("vellowin.lock");
    {
        // The inner block ends the first holder's life, and its destructor must release the lock
        // for the later one to get it.
        InstanceLock first;
        ASSERT_EQ(first.acquire(path), InstanceLock::Result::Acquired);
        InstanceLock second;
        // Both objects live in one process, so the lock must tell apart two holders there and not
        // only two processes.
        EXPECT_EQ(second.acquire(path), InstanceLock::Result::HeldElsewhere);
        EXPECT_EQ(second.error(), -EWOULDBLOCK);
    }
    InstanceLock later;
    EXPECT_EQ(later.acquire(path), InstanceLock::Result::Acquired);

    // The descriptor is not handed to child processes.
    const std::string fdInfo = "/proc/self/fd";
    bool foundCloseOnExec = false;
    for (const auto& entry : std::filesystem::directory_iterator(fdInfo)) {
        // A descriptor may be gone by the time its link is read. The error then gives an empty
        // path, which matches nothing, instead of an exception.
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string() == path) {
            const int fd = std::stoi(entry.path().filename().string());
            // The later lock is still held, so its descriptor is open and can be found by the path
            // it leads to.
            foundCloseOnExec = (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
        }
    }
    EXPECT_TRUE(foundCloseOnExec);
}

// What is not a regular file at the lock's name is replaced: a link goes
// itself (what it leads to is never made, opened or locked), a FIFO never
// blocks. A folder there cannot go: the lock truly cannot be taken.
TEST(InstanceLockTest, ALinkOrFifoWhereTheLockFileGoesIsReplaced)
{
    TempDir folder;
    const std::string path = folder.file("vellowin.lock");
    const std::string target = folder.file("elsewhere");
    const std::string victim = folder.file("victim");
    WriteFile(victim, "kept");
    struct Case {
        const char* what;
        // Returns nothing because ASSERT_EQ, used in the FIFO case, needs a function returning
        // void.
        std::function<void()> make;
    };
    const Case cases[] = {
        { "link to nowhere", [&] { std::filesystem::create_symlink(target, path); } },
        { "link to a file", [&] { std::filesystem::create_symlink(victim, path); } },
        { "FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); } },
    };
    for (const Case& c : cases) {
        // Clears the lock file left by the round before; that round's locks have already been
        // destroyed.
        std::filesystem::remove(path);
        c.make();
        InstanceLock lock;
        EXPECT_EQ(lock.acquire(path), InstanceLock::Result::Acquired) << c.what;
        // The status is taken without following links, so a link to a regular file would not pass.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << c.what;
        EXPECT_FALSE(std::filesystem::exists(target)) << c.what;
        // Unchanged content shows that the lock did not write through the link.
        EXPECT_EQ(ReadFile(victim), "kept") << c.what;
        InstanceLock second;
        // The replacement must work as a real lock: a second holder is refused as usual.
        EXPECT_EQ(second.acquire(path), InstanceLock::Result::HeldElsewhere) << c.what;
    }
    // The last round's lock file must go before a folder can take its name.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    InstanceLock lock;
    EXPECT_EQ(lock.acquire(path), InstanceLock::Result::Failed);
    EXPECT_NE(lock.error(), 0);
}
