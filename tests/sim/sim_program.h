// The tms-sim program as a child process, its standard output on a pipe: for the tests of what
// the program itself prints and how it stops.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace torvin::sim::testing {

class SimProgram {
  public:
    // Runs `binary` with `args`; Started() tells whether it did.
    SimProgram(const std::string& binary, const std::vector<std::string>& args) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<std::string> all = {binary};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (pid_ < 0)
            ::close(out[0]);
        else
            out_ = out[0];
    }
    ~SimProgram() {
        Stop();
        if (out_ >= 0) ::close(out_);
    }
    SimProgram(const SimProgram&) = delete;
    SimProgram& operator=(const SimProgram&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // The next line it printed, without its line end; "" once the output has ended.
    std::string ReadLine() {
        std::string line;
        char ch;
        while (out_ >= 0 && ::read(out_, &ch, 1) == 1 && ch != '\n') line += ch;
        return line;
    }

    // Stops it with SIGTERM and waits; its wait status (-1 when it was not running).
    int Stop() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

}  // namespace torvin::sim::testing
