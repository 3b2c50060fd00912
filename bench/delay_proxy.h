// A delay proxy for the benchmarks: adds a round-trip time to a loopback TCP conversation.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>

namespace torvin::bench {

// Forwards one client connection at a time to 127.0.0.1:`upstream`, holding every chunk back
// half the round trip in each direction. Loopback only; each direction holds at most
// kMaxQueued bytes (it stops reading meanwhile); the thread ends with the connection, when
// the proxy is destroyed, or after kLifetime whatever happens.
class DelayProxy {
    using Clock = std::chrono::steady_clock;

  public:
    // 64 MiB per direction; once a direction reaches it, reading from that side stops until sends
    // drain it.
    static constexpr std::size_t kMaxQueued = 64u << 20;
    static constexpr std::chrono::minutes kLifetime{15};

    // Binding port 0 lets the kernel pick a free port, which getsockname reads back; if any step
    // fails the constructor returns with port_ still 0 and no thread started. oneWay_ is half the
    // round trip in whole milliseconds: 50 ms gives 25 and 5 ms gives 2.
    DelayProxy(int upstream, std::chrono::milliseconds rtt)
        : upstream_(upstream), oneWay_(rtt / 2) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_, 4) != 0)
            return;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
        thread_ = std::thread([this] { Run(); });
    }
    ~DelayProxy() {
        stop_ = true;
        // A byte on the wake pipe makes the thread's poll return at once instead of waiting out
        // its timeout; the join comes before the closes so the thread never uses a closed
        // descriptor.
        if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
        if (thread_.joinable()) thread_.join();
        for (int fd : {listen_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
    }
    int Port() const { return port_; }

  private:
    struct Piece {
        // The earliest moment this piece may be forwarded: its arrival time plus the one-way
        // delay.
        Clock::time_point due;
        std::string bytes;
    };
    struct Direction {
        int from = -1, to = -1;
        std::deque<Piece> queue;
        // The bytes waiting in queue and not yet sent, checked against kMaxQueued.
        std::size_t queued = 0;
        bool eof = false;
    };

    static int ConnectUpstream(int port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        // Returns -1 when the upstream refuses, and the client is then closed without being
        // served.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void Run() {
        const auto end = Clock::now() + kLifetime;
        while (!stop_ && Clock::now() < end) {
            pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // The 1-second timeout means stop_ and the lifetime are checked again at least once a
            // second.
            if (::poll(p, 2, 1000) <= 0 || stop_) continue;
            int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            int server = ConnectUpstream(upstream_);
            // The thread serves one conversation until it ends, so a second client waits in the
            // listen backlog until then.
            if (server >= 0) Serve(client, server, end);
            ::close(client);
            if (server >= 0) ::close(server);
        }
    }

    void Serve(int client, int server, Clock::time_point end) {
        int one = 1;
        // Non-blocking sockets let a single thread service both sides, and TCP_NODELAY sends each
        // piece as soon as it is due instead of holding it for batching.
        for (int fd : {client, server}) {
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        Direction dirs[2];
        dirs[0].from = client;
        dirs[0].to = server;
        dirs[1].from = server;
        dirs[1].to = client;
        std::string buf(65536, '\0');
        while (!stop_ && Clock::now() < end) {
            // Starts one second ahead and is brought forward to the earliest pending due time, so
            // poll wakes when a piece can go out.
            Clock::time_point next = Clock::now() + std::chrono::seconds(1);
            pollfd p[3] = {{wake_[0], POLLIN, 0}, {client, 0, 0}, {server, 0, 0}};
            for (Direction& d : dirs) {
                pollfd& from = p[d.from == client ? 1 : 2];
                pollfd& to = p[d.to == client ? 1 : 2];
                if (!d.eof && d.queued < kMaxQueued) from.events |= POLLIN;
                if (!d.queue.empty()) {
                    if (d.queue.front().due <= Clock::now())
                        to.events |= POLLOUT;
                    else
                        next = std::min(next, d.queue.front().due);
                }
            }
            // Rounding up keeps poll from waking just short of the due time and spinning; a time
            // already past is clamped to 0.
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
            ::poll(p, 3, static_cast<int>(std::max<long long>(0, wait.count())));
            for (Direction& d : dirs) {
                if (!d.eof && d.queued < kMaxQueued) {
                    // recv is tried whether or not poll reported data; EAGAIN only means nothing
                    // arrived and leaves the direction as it was.
                    ssize_t n = ::recv(d.from, buf.data(), buf.size(), 0);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                        d.eof = true;
                    } else if (n > 0) {
                        // Each received chunk of up to 64 KiB becomes one piece, timed from its
                        // arrival.
                        d.queue.push_back({Clock::now() + oneWay_, buf.substr(0, n)});
                        d.queued += static_cast<std::size_t>(n);
                    }
                }
                while (!d.queue.empty() && d.queue.front().due <= Clock::now()) {
                    Piece& piece = d.queue.front();
                    ssize_t n = ::send(d.to, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL);
                    // A partial send removes only what went out; EAGAIN leaves the rest for the
                    // next round, and any other error ends the conversation.
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                    if (n < 0) return;
                    d.queued -= static_cast<std::size_t>(n);
                    piece.bytes.erase(0, static_cast<std::size_t>(n));
                    if (piece.bytes.empty()) d.queue.pop_front();
                }
                // One side gone and nothing left for the other: the conversation is over.
                if (d.eof && d.queue.empty()) return;
            }
        }
    }

    int upstream_;
    std::chrono::milliseconds oneWay_;
    int listen_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace torvin::bench
