/*
 * Builds one shell line that runs the program through env with the extra variables, stdin from
 * /dev/null and stderr merged or sent to a file. It reads all of stdout through popen, turns the
 * wait status into an exit code (-1 when the exit is not normal) and reads the stderr file back.
 */
#include "support/program_run.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace torvin::test {

ProgramRun RunProgram(const std::string& program, const std::string& args,
                      const ProgramOptions& options) {
    std::string cmd = "env";
    for (const auto& [name, value] : options.env) cmd += " " + name + "=" + value;
    cmd += " " + program + " " + args + " </dev/null";
    cmd += options.errFile.empty() ? " 2>&1" : " 2>" + options.errFile;
    ProgramRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!options.errFile.empty()) {
        if (FILE* f = std::fopen(options.errFile.c_str(), "r")) {
            while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) r.err.append(buf.data(), n);
            std::fclose(f);
        }
    }
    return r;
}

std::map<std::string, std::string> IsolatedEnvironment(const std::string& home) {
    // The session bus points at a path inside `home` that this code never creates.
    return {{"XDG_CONFIG_HOME", home},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-bus"},
            {"QT_QPA_PLATFORM", "offscreen"}};
}

}  // namespace torvin::test
