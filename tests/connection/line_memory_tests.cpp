// Memory of the call primitive under a hostile server that never ends its reply. The heap is
// counted by replacing the global allocation functions of this test program, so the test sees
// what the client holds: the bound, not the operating system's view of it.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "connection/tms_link.h"
#include "support/loopback_server.h"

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
    EndlessServer(std::string head, char filler) : head_(std::move(head)), chunk_(Chunk(filler)) {}
    int Port() const { return server_.Port(); }

  private:
    static std::string Chunk(char filler) {
        std::string chunk(65536, filler);
        if (filler == '\0')
            for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = "a;1\r\n"[i % 5];
        return chunk;
    }
    static bool ReadLine(int fd) {
        char c;
        while (::recv(fd, &c, 1, 0) == 1)
            if (c == '\n') return true;
        return false;
    }
    void Serve(int fd) {
        if (ReadLine(fd) && LoopbackServer::SendAll(fd, "+OK ready\r\n") && ReadLine(fd) &&
            LoopbackServer::SendAll(fd, head_)) {
            while (LoopbackServer::SendAll(fd, chunk_)) {
            }
        }
    }

    const std::string head_;
    const std::string chunk_;
    LoopbackServer server_{[this](int fd) { Serve(fd); }};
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
