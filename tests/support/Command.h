#pragma once

#include <string>
#include <vector>

// Runs a real tool (sox, espeak-ng, opusenc, ...) without a shell and waits
// for it. Returns its exit code, or -1 when it could not be started or was
// killed by a signal. Standard output goes to outputPath when given.
int RunCommand(const std::vector<std::string>& argv, const std::string& outputPath = {});

// True when the program is found on PATH.
bool HaveProgram(const std::string& name);
