// The tree loads of a generated installation (groups, then the devices of every group, the
// objects of every device, the instances of every object), each level sent as one batch of
// MakeTMSCalls at a given pipeline depth, through a delay proxy that adds a round-trip time on
// loopback. Arguments: instances (10 per object, 10 objects per device, 10 groups), round trip
// in ms, depth.
//
// Wall time is the iteration time; "calls" is the number of tree-load calls and "records" the
// records read, which must not depend on the depth.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/crypto.h"
#include "connection/tms_link.h"
#include "events/event_record.h"
#include "support/sim_process.h"

namespace {

using namespace torvin;
using Clock = std::chrono::steady_clock;

// Forwards one client connection at a time to 127.0.0.1:`upstream`, holding every chunk back
// half the round trip in each direction. Loopback only; each direction holds at most
// kMaxQueued bytes (it stops reading meanwhile); the thread ends with the connection, when
// the proxy is destroyed, or after kLifetime whatever happens.
class DelayProxy {
  public:
    static constexpr std::size_t kMaxQueued = 64u << 20;
    static constexpr std::chrono::minutes kLifetime{15};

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
        if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
        if (thread_.joinable()) thread_.join();
        for (int fd : {listen_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
    }
    int Port() const { return port_; }

  private:
    struct Piece {
        Clock::time_point due;
        std::string bytes;
    };
    struct Direction {
        int from = -1, to = -1;
        std::deque<Piece> queue;
        std::size_t queued = 0;
        bool eof = false;
    };

    static int ConnectUpstream(int port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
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
            if (::poll(p, 2, 1000) <= 0 || stop_) continue;
            int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            int server = ConnectUpstream(upstream_);
            if (server >= 0) Serve(client, server, end);
            ::close(client);
            if (server >= 0) ::close(server);
        }
    }

    void Serve(int client, int server, Clock::time_point end) {
        int one = 1;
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
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
            ::poll(p, 3, static_cast<int>(std::max<long long>(0, wait.count())));
            for (Direction& d : dirs) {
                if (!d.eof && d.queued < kMaxQueued) {
                    ssize_t n = ::recv(d.from, buf.data(), buf.size(), 0);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                        d.eof = true;
                    } else if (n > 0) {
                        d.queue.push_back({Clock::now() + oneWay_, buf.substr(0, n)});
                        d.queued += static_cast<std::size_t>(n);
                    }
                }
                while (!d.queue.empty() && d.queue.front().due <= Clock::now()) {
                    Piece& piece = d.queue.front();
                    ssize_t n = ::send(d.to, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL);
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

test::SimProcess& SimFor(std::int64_t instances) {
    static std::map<std::int64_t, std::unique_ptr<test::SimProcess>> sims;
    auto& s = sims[instances];
    if (!s) {
        // 10 groups, 10 objects per device, 10 instances per object; the devices scale.
        const std::int64_t devices = std::max<std::int64_t>(1, instances / 1000);
        test::SimProcessOptions options;
        options.audit = false;
        options.startTimeout = std::chrono::seconds(60);
        s = std::make_unique<test::SimProcess>(
            TMS_SIM_PATH,
            std::vector<std::string>{"--generate", "groups=10,devices=" + std::to_string(devices) +
                                                       ",objects=10,instances=10"},
            options);
    }
    return *s;
}

class NullLineHost : public ILineHost {
  public:
    void ShowOversizedCommandWarning(std::size_t, std::size_t) override {}
    void RecoverFromTMSError() override {}
    void OnConnectFailed() override {}
};

void BM_TreeLoadBatches(benchmark::State& state) {
    test::SimProcess& sim = SimFor(state.range(0));
    if (sim.Failed()) {
        state.SkipWithError(sim.Error().c_str());
        return;
    }
    const std::chrono::milliseconds rtt(state.range(1));
    const std::size_t depth = static_cast<std::size_t>(state.range(2));
    double calls = 0, records = 0;
    for (auto _ : state) {
        DelayProxy proxy(sim.Port(), rtt);
        NullLineHost h;
        TmsLinkOptions o;
        o.pipelineDepth = depth;
        CTmsLink link(h, o, std::make_shared<std::timed_mutex>());
        std::string reply;
        // The login is not part of the figure.
        bool ok = link.ConnectToServer("127.0.0.1", proxy.Port());
        ok = ok && link.MakeTMSCall("spid demo\r\n", reply);
        ok = ok && link.MakeTMSCall("auth demo@example.com\r\n", reply);
        std::optional<std::string> challenge =
            ok && reply.size() > 2 ? Base64Decode(reply.substr(2)) : std::nullopt;
        if (challenge) {
            const Md5Digest d = Md5(*challenge + "|demo");
            const std::string resp =
                Base64Encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
            ok = link.MakeTMSCall("resp " + resp + "\r\n", reply);
        }
        ok = ok && challenge;
        if (!ok) {
            state.SkipWithError("login through the proxy failed");
            return;
        }
        link.SetReplyKey("demo");
        const auto t0 = Clock::now();
        std::size_t count = 0, callCount = 0;
        // The first field of every record line: the keys of the next level.
        auto keys = [&](const std::string& r) {
            std::vector<std::string> out;
            for (std::string_view line : SplitReplyLines(r)) {
                if (line.find(';') == std::string_view::npos) continue;
                std::vector<std::string_view> f = SplitReplyFields(line);
                ++count;
                out.emplace_back(f.front());
            }
            return out;
        };
        auto level = [&](const std::vector<std::string>& commands) {
            std::vector<TmsCallResult> results;
            callCount += commands.size();
            link.MakeTMSCalls(commands, results, ReplyShape::Records);
            return results;
        };
        std::vector<std::string> commands{"grps4\r\n"};
        auto groups = level(commands);
        commands.clear();
        for (const auto& g : groups)
            for (const std::string& id : keys(g.reply)) commands.push_back("hsts3 " + id + "\r\n");
        auto devices = level(commands);
        commands.clear();
        std::vector<std::string> deviceIds;
        for (const auto& d : devices)
            for (const std::string& id : keys(d.reply)) {
                deviceIds.push_back(id);
                commands.push_back("objs2 " + id + "\r\n");
            }
        auto objects = level(commands);
        commands.clear();
        for (std::size_t i = 0; i < objects.size(); ++i)
            for (const std::string& name : keys(objects[i].reply))
                commands.push_back("ists2_1 " + deviceIds[i] + " " + name + "\r\n");
        for (const auto& r : level(commands)) keys(r.reply);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        if (link.LastFailure().kind != LinkFailureKind::None) {
            state.SkipWithError(link.LastFailure().text.c_str());
            return;
        }
        link.CloseSocket();
        state.SetIterationTime(wall);
        calls += static_cast<double>(callCount);
        records += static_cast<double>(count);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["calls"] = calls / n;
    state.counters["records"] = records / n;
}

void Args(benchmark::internal::Benchmark* b) {
    for (int rtt : {0, 50})
        for (int depth : {1, 4, 8, 16, 32, 64}) b->Args({10000, rtt, depth});
    // 100k one at a time through 50 ms takes about ten minutes: left out.
    for (int depth : {1, 64}) b->Args({100000, 0, depth});
    for (int depth : {32, 64, 128}) b->Args({100000, 50, depth});
}

BENCHMARK(BM_TreeLoadBatches)
    ->Apply(Args)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);

}  // namespace
