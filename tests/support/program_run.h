// Runs a built program as a child, the way a user would from a shell, and collects what it
// printed and its exit code.
#pragma once

#include <map>
#include <string>

namespace torvin::test {

struct ProgramRun {
    int code = -1;  // the exit code; -1 when it did not exit normally
    std::string out;
    std::string err;  // empty when stderr went to `out`
};

struct ProgramOptions {
    // Added to the environment (values must not need quoting).
    std::map<std::string, std::string> env;
    // Where stderr is collected; empty: stderr goes to stdout.
    std::string errFile;
};

// `program args...` with stdin from /dev/null.
ProgramRun RunProgram(const std::string& program, const std::string& args,
                      const ProgramOptions& options = {});

// The environment of a front end run in a private settings folder `home`, without a session
// bus (so without a keyring) and without a display.
std::map<std::string, std::string> IsolatedEnvironment(const std::string& home);

}  // namespace torvin::test
