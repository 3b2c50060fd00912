// A scripted server for the line tests: one connection on 127.0.0.1, driven by a test's script,
// and the fakes of the link's host and trace sink.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/trace.h"
#include "connection/tms_link.h"

namespace torvin {
namespace {

using namespace std::chrono_literals;

// The server side of one connection, driven by a test's script.
class Peer {
  public:
    explicit Peer(int fd) : fd_(fd) {}

    // The next command line, with its line end; empty when the client closed.
    std::string ReadLine() {
        std::string line;
        char c;
        while (Wait() && ::recv(fd_, &c, 1, 0) == 1) {
            line += c;
            if (c == '\n') break;
        }
        std::lock_guard lock(mu_);
        commands_.push_back(line);
        return line;
    }

    // Answers the greeting "\r\n" of ConnectToServer.
    void Greet() {
        ReadLine();
        Send("+OK TMS ready\r\n");
    }

    // Sends `bytes` in pieces of `chunk` bytes (0: whole), pausing `gap` between pieces.
    // False once the client has gone.
    bool Send(std::string_view bytes, std::size_t chunk = 0, std::chrono::milliseconds gap = 1ms) {
        if (chunk == 0) chunk = bytes.size();
        for (std::size_t i = 0; i < bytes.size(); i += chunk) {
            if (i > 0) std::this_thread::sleep_for(gap);
            if (!SendAll(bytes.substr(i, chunk))) return false;
        }
        return true;
    }

    // Sends `bytes` in random slices of 1 to 40 bytes.
    void SendRandomSlices(std::string_view bytes, unsigned seed) {
        std::mt19937 rng(seed);
        for (std::size_t i = 0; i < bytes.size();) {
            std::size_t n = std::min<std::size_t>(1 + rng() % 40, bytes.size() - i);
            SendAll(bytes.substr(i, n));
            i += n;
            std::this_thread::sleep_for(200us);
        }
    }

    // Everything that arrives within `wait`, however it is split into lines.
    std::string ReadFor(std::chrono::milliseconds wait) {
        std::string out;
        char buf[4096];
        const auto end = std::chrono::steady_clock::now() + wait;
        while (fd_ >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

    // Keeps the connection open until the client closes it.
    void WaitForClientClose() {
        char buf[256];
        while (Wait() && ::recv(fd_, buf, sizeof buf, 0) > 0) {
        }
    }

    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::vector<std::string> Commands() {
        std::lock_guard lock(mu_);
        return commands_;
    }

  private:
    bool Wait() {
        pollfd p{fd_, POLLIN, 0};
        return fd_ >= 0 && ::poll(&p, 1, 5000) > 0;
    }
    bool SendAll(std::string_view b) {
        while (!b.empty()) {
            ssize_t n = ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            b.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    int fd_;
    std::mutex mu_;
    std::vector<std::string> commands_;
};

// Listens on a free port and runs `script` on the first connection in its own thread.
class ScriptedServer {
  public:
    explicit ScriptedServer(std::function<void(Peer&)> script) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_, 4) != 0)
            throw std::runtime_error("listen failed");
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, script = std::move(script)] {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            int fd = ::accept(listen_, nullptr, nullptr);
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            peer_ = std::make_unique<Peer>(fd);
            script(*peer_);
            peer_->Close();
        });
    }
    ~ScriptedServer() {
        thread_.join();
        ::close(listen_);
    }
    int Port() const { return port_; }
    // After the client is done with the server (the script has ended).
    std::vector<std::string> Commands() {
        thread_.join();
        thread_ = std::thread([] {});
        return peer_ ? peer_->Commands() : std::vector<std::string>{};
    }

  private:
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::unique_ptr<Peer> peer_;
};

struct FakeHost : ILineHost {
    std::vector<std::pair<std::size_t, std::size_t>> warnings;
    int recoveries = 0;
    int connectFailures = 0;
    void ShowOversizedCommandWarning(std::size_t length, std::size_t limit) override {
        warnings.emplace_back(length, limit);
    }
    void RecoverFromTMSError() override { ++recoveries; }
    void OnConnectFailed() override { ++connectFailures; }
};

// Captures trace lines for the life of the object.
struct TraceCapture {
    std::mutex mu;
    std::vector<std::string> lines;
    TraceCapture() {
        SetTraceCallback([this](std::string_view l) {
            std::lock_guard lock(mu);
            lines.emplace_back(l);
        });
    }
    ~TraceCapture() { SetTraceCallback(nullptr); }
    bool Has(std::string_view needle) {
        std::lock_guard lock(mu);
        for (const auto& l : lines)
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }
    std::string All() {
        std::lock_guard lock(mu);
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        return s;
    }
};

}  // namespace
}  // namespace torvin
