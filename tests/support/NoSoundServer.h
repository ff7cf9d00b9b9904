#pragma once

#include "ScopedEnvironment.h"
#include "TempDir.h"

// While it lives, this process and its children find no sound server: the
// places a client looks for one point at an empty temporary folder.
class NoSoundServer {
public:
    NoSoundServer();

private:
    TempDir folder{"vellowin-nosound"};
    ScopedEnvironment environment;
};
