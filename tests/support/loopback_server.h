#pragma once
// A server for one connection on a free loopback port, served on a thread of its own: what the
// tests and benchmarks of the line client put on the other end of the socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

namespace torvin {

// Accepts one connection, runs `serve` on its socket and closes it. Declare it after whatever
// `serve` uses, so that the thread starts after that is built and is joined before it goes.
class LoopbackServer {
  public:
    explicit LoopbackServer(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_, 1) != 0)
            throw std::runtime_error("listen failed");
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0) return;
            serve_(fd);
            ::close(fd);
        });
    }
    ~LoopbackServer() {
        thread_.join();
        ::close(listen_);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return port_; }

    // Sends all of `s`; false once the peer has gone.
    static bool SendAll(int fd, std::string_view s) {
        while (!s.empty()) {
            ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            s.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

  private:
    std::function<void(int fd)> serve_;
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace torvin
