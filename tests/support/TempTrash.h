#pragma once

#include "ScopedEnvironment.h"
#include "TempDir.h"

#include <string>
#include <vector>

// A desktop trash of the test's own: while it lives HOME and XDG_DATA_HOME
// point into a temporary folder (on the same file system as TempAppFolder),
// so what the application moves to the trash lands in filesFolder() with
// its .trashinfo in infoFolder(), never in the user's trash.
class TempTrash {
public:
    TempTrash();

    const std::string& home() const { return folder.path(); }
    std::string dataHome() const { return folder.file("data"); }
    std::string filesFolder() const { return dataHome() + "/Trash/files"; }
    std::string infoFolder() const { return dataHome() + "/Trash/info"; }
    // The names in filesFolder(), sorted; empty when there is none.
    std::vector<std::string> trashedNames() const;

private:
    TempDir folder { "vellowin-trash" };
    ScopedEnvironment environment;
};
