// Memory of the call primitive under a hostile server that never ends its reply. The heap is
// counted by replacing the global allocation functions of this test program, so the test sees
// what the client holds: the bound, not the operating system's view of it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "connection/tms_link.h"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peakLive{0};
std::atomic<std::size_t> g_largest{0};

// Each block carries its size in front of it.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t n) {
    void* p = std::malloc(n + kHeader);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    const std::size_t live = g_live.fetch_add(n) + n;
    std::size_t peak = g_peakLive.load();
    while (live > peak && !g_peakLive.compare_exchange_weak(peak, live)) {
    }
    std::size_t largest = g_largest.load();
    while (n > largest && !g_largest.compare_exchange_weak(largest, n)) {
    }
    return static_cast<char*>(p) + kHeader;
}

void Release(void* p) noexcept {
    if (!p) return;
    void* block = static_cast<char*>(p) - kHeader;
    g_live.fetch_sub(*static_cast<std::size_t*>(block));
    std::free(block);
}

}  // namespace

void* operator new(std::size_t n) {
    return Allocate(n);
}
void* operator new[](std::size_t n) {
    return Allocate(n);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}

namespace torvin {
namespace {

// Greets, reads one command and answers it with `head` followed by `filler` for ever (until
// the client closes).
class EndlessServer {
  public:
    EndlessServer(std::string head, char filler) : head_(std::move(head)) {
        for (std::size_t i = 0; i < sizeof chunk_; ++i)
            chunk_[i] = filler == '\0' ? "a;1\r\n"[i % 5] : filler;
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_, 1) != 0)
            throw std::runtime_error("listen failed");
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~EndlessServer() {
        thread_.join();
        ::close(listen_);
    }
    int Port() const { return port_; }

  private:
    bool ReadLine(int fd) {
        char c;
        while (::recv(fd, &c, 1, 0) == 1)
            if (c == '\n') return true;
        return false;
    }
    bool SendAll(int fd, const char* p, std::size_t n) {
        while (n > 0) {
            ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
            if (k <= 0) return false;
            p += k;
            n -= static_cast<std::size_t>(k);
        }
        return true;
    }
    void Serve() {
        int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        static const char kGreeting[] = "+OK ready\r\n";
        if (ReadLine(fd) && SendAll(fd, kGreeting, sizeof kGreeting - 1) && ReadLine(fd) &&
            SendAll(fd, head_.data(), head_.size())) {
            while (SendAll(fd, chunk_, sizeof chunk_)) {
            }
        }
        ::close(fd);
    }

    std::string head_;
    char chunk_[65536];
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

struct NullHost : ILineHost {
    void ShowOversizedCommandWarning(std::size_t, std::size_t) override {}
    void RecoverFromTMSError() override {}
    void OnConnectFailed() override {}
};

// An endless reply costs at most the bound (once, while the buffer moves from half the bound to
// the bound, the half that is copied from as well), nothing of it is left after the call, and
// an endless status line costs no more than the longest real one.
TEST(LineMemory, endlessReplyStaysWithinTheBoundAndLeavesNothingBehind) {
    constexpr std::size_t kBound = std::size_t{4} << 20;
    constexpr std::size_t kSlack = 256 << 10;  // chunk buffers, traces, test bookkeeping
    const struct {
        const char* name;
        std::string head;
        char filler;
        std::size_t largestAllowed;
        std::size_t peakAllowed;
    } cases[] = {
        {"endless records", "+OK 100 Records\r\n", '\0', kBound + 64, kBound + kBound / 2 + kSlack},
        {"endless status line", "+OK ", 'x', 64 << 10, kSlack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EndlessServer server(c.head, c.filler);
        NullHost host;
        TmsLinkOptions o;
        o.maxReplyBytes = kBound;
        o.replyTimeout = std::chrono::seconds(20);
        CTmsLink link(host, o, std::make_shared<std::timed_mutex>());
        ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
        std::string reply;
        reply.reserve(1024);
        const std::size_t before = g_live.load();
        g_peakLive = before;
        g_largest = 0;
        EXPECT_FALSE(link.MakeTMSCall("ginst {all}\r\n", reply));
        const std::size_t after = g_live.load();
        EXPECT_EQ(link.LastFailure().kind, LinkFailureKind::ReplyTooLarge)
            << link.LastFailure().text;
        EXPECT_LE(g_largest.load(), c.largestAllowed);
        EXPECT_LE(g_peakLive.load() - before, c.peakAllowed);
        EXPECT_LE(reply.size(), CTmsLink::kFailedReplyKept);
        EXPECT_LE(after, before + (64 << 10)) << "what the failed reply left behind";
        link.CloseSocket();
    }
}

}  // namespace
}  // namespace torvin
