#pragma once

#include <string>
#include <vector>

// The running executable's full path.
std::string GetExecutablePath();

// Its folder, without a trailing separator. Every file that lives
// "beside the executable" is found through this folder.
std::string GetExecutableDir();

// Files "beside the executable" live in this folder instead: the
// application folder of the run (--folder, the per-user folder) and of
// tests. An empty text removes the override.
void SetExecutableDirOverride(const std::string& dir);

// The executable's path with its extension replaced ("vellowin" gets
// ".json" appended, "vellowin.exe" becomes "vellowin.json"). With a folder
// override the file keeps the executable's name inside that folder.
std::string GetExecutablePathWithExtension(const std::string& extension);

// The folder of the executable file itself, whatever folder the files
// "beside the executable" live in.
std::string GetExecutableFileDir();

// Where the install puts the helper programs (whisper-cli), found from the
// executable's folder (<prefix>/bin/../libexec/vellowin); empty when this
// build has no install layout.
std::string GetInstalledProgramsDir();
// The same for an executable in that folder.
std::string GetInstalledProgramsDir(const std::string& executableDir);

// The folders a relative program or model path is looked up in, in order:
// the application folder, the executable's own folder, the install's
// programs folder. Each appears once.
std::vector<std::string> GetProgramSearchFolders();

// The application folder of a run and why it was chosen.
struct ApplicationFolder {
    enum class Origin {
        CommandLine,   // --folder DIR
        Portable,      // the executable's folder, writable and not an installed copy
        PerUser,       // $XDG_DATA_HOME/vellowin (~/.local/share/vellowin)
    };
    std::string path;
    Origin origin = Origin::Portable;
};

// The command line's folder when given (made absolute); otherwise the
// executable's folder when this process may write there and it is not an
// installed copy (no install's programs folder beside it); otherwise the
// per-user data folder. Empty path: no folder can be named (no home).
ApplicationFolder ChooseApplicationFolder(const std::string& commandLineFolder, const std::string& executableDir);

// How the origin reads in the log ("the per-user data folder").
const char* DescribeOrigin(ApplicationFolder::Origin origin);

// Creates the folder (with its parents) and an empty "recordings" folder
// in it when they are missing: 0, or the negated errno.
int PrepareApplicationFolder(const std::string& folder);
