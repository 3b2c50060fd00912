// tms-sim as a child process on free ports, with its audit file and control channel.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace torvin::test {

struct SimProcessOptions {
    // Writes every command to an audit file (Audit(), SessionCommands()); off where the file's
    // writing would be measured along with the load.
    bool audit = true;
    // How long it may take to come up: a large generated installation takes a while.
    std::chrono::seconds startTimeout{10};
};

class SimProcess {
  public:
    // Starts `binary` with "--port 0 --control-port 0", "--audit <file>" when auditing, and
    // `args`; the ports are read from its first output lines. Failed() tells when it did not
    // come up.
    SimProcess(const std::string& binary, const std::vector<std::string>& args,
               const SimProcessOptions& options = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool Failed() const { return port_ == 0; }
    const std::string& Error() const { return error_; }
    int Port() const { return port_; }
    int ControlPort() const { return controlPort_; }
    // The web side's port when started with "--http-port"; 0 otherwise.
    int HttpPort() const { return httpPort_; }
    const std::string& Dir() const { return dir_; }

    // One control-channel command; the reply without its line ends ("" when unreachable).
    std::string Control(const std::string& command);
    // Audit lines as "<session> <command>" split into (session, command).
    struct Entry {
        int session = 0;
        std::string command;
    };
    std::vector<Entry> Audit() const;
    // The commands of one session, in order.
    std::vector<std::string> SessionCommands(int session) const;

    // Writes `text` to a file in the temporary folder; returns its path.
    std::string WriteFile(const std::string& name, const std::string& text) const;

  private:
    pid_t pid_ = -1;
    int port_ = 0;
    int controlPort_ = 0;
    int httpPort_ = 0;
    std::string dir_;
    std::string auditPath_;
    std::string error_;
};

// A temporary folder removed with its contents at destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace torvin::test
