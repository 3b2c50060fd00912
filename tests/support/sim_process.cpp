/*
 * Runs the simulator as a child process that picks its own ports, and learns those ports from the
 * startup lines the child writes to a pipe. The constructor creates a private temp folder, forks
 * and execs with stdout sent into the pipe, then parses the "listening on", "control on" and "http
 * on" lines until the needed ports appear or the start timeout passes. The destructor sends
 * SIGTERM, sends SIGKILL after five seconds and removes the folder. Control opens one loopback
 * connection per command, and Audit and SessionCommands read the audit file again on every call.
 * TempDir only makes and removes a folder.
 */
#include "support/sim_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace torvin::test {

TempDir::TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's own writable buffer;
    // when it fails, path_ stays empty and the destructor removes nothing.
    std::string tmpl = (std::filesystem::temp_directory_path() / "torvin-e2e-XXXXXX").string();
    if (char* p = ::mkdtemp(tmpl.data())) path_ = p;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

SimProcess::SimProcess(const std::string& binary, const std::vector<std::string>& args,
                       const SimProcessOptions& options) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tms-sim-XXXXXX").string();
    // When mkdtemp fails, dir_ stays empty and the destructor skips the removal.
    if (char* p = ::mkdtemp(tmpl.data())) dir_ = p;
    auditPath_ = dir_ + "/audit.log";
    int out[2];
    if (::pipe(out) != 0) {
        error_ = "pipe failed";
        return;
    }
    // Port 0 for both lets the child choose free ports, which it then reports on stdout.
    std::vector<std::string> argv = {binary, "--port", "0", "--control-port", "0"};
    if (options.audit) argv.insert(argv.end(), {"--audit", auditPath_});
    argv.insert(argv.end(), args.begin(), args.end());
    // The parent's pid is taken before the fork so the child can tell if the parent exited before
    // prctl took effect, since then no death signal would ever come.
    [[maybe_unused]] const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
#ifdef __linux__
        // A test killed by its time-out takes its server along instead of leaving it running
        // with the test runner's output pipe open.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) std::_Exit(127);
#endif
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // execv wants a null-terminated array of non-const char pointers; the strings in argv live
        // until the exec replaces the process.
        std::vector<char*> cargv;
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        ::execv(binary.c_str(), cargv.data());
        // Reached only when execv fails; _Exit avoids running the destructors and stdio flushes
        // copied from the parent.
        std::_Exit(127);
    }
    ::close(out[1]);
    // "listening on 127.0.0.1:P" then "control on 127.0.0.1:C".
    std::string text;
    // Each poll below waits at most 100 ms, so the deadline is checked again at least that often.
    auto deadline = std::chrono::steady_clock::now() + options.startTimeout;
    // With a web side also "http on 127.0.0.1:H".
    const bool wantHttp = std::find(args.begin(), args.end(), "--http-port") != args.end();
    // port_ is not a condition because its line comes before the control line.
    while ((controlPort_ == 0 || (wantHttp && httpPort_ == 0)) &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{out[0], POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        // Zero or an error means the child closed stdout or exited, so waiting longer cannot give
        // more lines.
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // All text read so far is parsed again after each read, so a line split across two reads
        // is read whole on a later pass and overwrites any partial number.
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            std::size_t colon = line.rfind(':');
            if (colon == std::string::npos) continue;
            int v = std::atoi(line.c_str() + colon + 1);
            if (line.rfind("listening on", 0) == 0) port_ = v;
            if (line.rfind("control on", 0) == 0) controlPort_ = v;
            if (line.rfind("http on", 0) == 0) httpPort_ = v;
        }
    }
    ::close(out[0]);
    // Success is judged by port_ alone, and the child's raw output is kept in the message.
    if (port_ == 0) error_ = "tms-sim did not start: " + text;
}

SimProcess::~SimProcess() {
    // pid_ is still -1 when the pipe failed, and is -1 when fork failed, so no signal is sent
    // then.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // waitpid with WNOHANG is retried every 10 ms, and reaping the child keeps it from staying
        // a zombie.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            ::usleep(10000);
        }
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing in a destructor.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string SimProcess::Control(const std::string& command) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A socket failure gives the same empty reply as an unreachable server.
    if (fd < 0) return {};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(controlPort_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::string line = command + "\r\n";
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; a short send
        // leaves the reply empty.
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(line.size())) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            // Reading stops at the first newline, giving a single reply line within five seconds.
            while (reply.find('\n') == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline) {
                pollfd pfd{fd, POLLIN, 0};
                if (::poll(&pfd, 1, 100) <= 0) continue;
                char buf[512];
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                // Zero means the server closed the connection.
                if (n <= 0) break;
                reply.append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    ::close(fd);
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
    return reply;
}

std::vector<SimProcess::Entry> SimProcess::Audit() const {
    std::vector<Entry> out;
    // Without an audit file, for example with auditing off, getline fails at once and the result
    // is empty.
    std::ifstream in(auditPath_);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t sp = line.find(' ');
        Entry e;
        // "3 LOGIN x" gives session 3 and command "LOGIN x"; a line without a space gives the atoi
        // of the whole line and an empty command.
        e.session = std::atoi(line.substr(0, sp).c_str());
        e.command = sp == std::string::npos ? std::string() : line.substr(sp + 1);
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<std::string> SimProcess::SessionCommands(int session) const {
    std::vector<std::string> out;
    for (const Entry& e : Audit())
        if (e.session == session) out.push_back(e.command);
    return out;
}

std::string SimProcess::WriteFile(const std::string& name, const std::string& text) const {
    // The file sits in dir_, so it is removed along with the folder when the process object is
    // destroyed.
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
}

}  // namespace torvin::test
