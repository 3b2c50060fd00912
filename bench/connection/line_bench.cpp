// Receiving, deciphering and framing a large enciphered multi-record reply over loopback,
// next to the floor: Base64-decoding and Blowfish-deciphering the same bytes in memory. The CPU
// column is the calling thread's; process_cpu_ms counts every thread of the process, the
// in-process server's sending included, which server_cpu_ms counts alone (a real server spends
// it on another machine). And the resident memory a reply that never ends costs, against the
// reply bound.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>

#include "common/crypto.h"
#include "connection/tms_link.h"
#include "support/loopback_server.h"
#include "support/sample_records.h"

namespace torvin {
namespace {

constexpr std::size_t kPlainBytes = 32u << 20;
const char* const kPassword = "Winter-2026";

Blowfish ReplyCipher() {
    Md5Digest d = Md5(kPassword);
    return Blowfish(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

struct Fixture {
    std::string plain;  // what the caller gets as the body
    std::string body;   // Base64 lines as on the wire
    std::string wire;   // the whole reply

    Fixture() {
        std::size_t count = 0;
        plain = MakeSampleRecords(kPlainBytes, count);
        plain.resize(plain.size() - 2);  // the terminator supplies the last line end
        body = Base64Lines(Base64Encode(ReplyCipher().EncryptPadded(plain)));
        wire = "+OK " + std::to_string(count) + " Records\r\n" + body + "\r\n.\r\n";
    }
};

const Fixture& Data() {
    static const Fixture f;
    return f;
}

// CPU time of the calling thread, in nanoseconds.
std::int64_t ThreadCpuNs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// The CPU the server threads spent sending replies.
std::atomic<std::int64_t> g_serverCpuNs{0};

// Answers every command line with the big reply.
class BigReplyServer {
  public:
    int Port() const { return server_.Port(); }

  private:
    static void Serve(int fd) {
        std::string line;
        char c;
        while (::recv(fd, &c, 1, 0) == 1) {
            line += c;
            if (c != '\n') continue;
            std::string_view out =
                line == "\r\n" ? std::string_view("+OK ready\r\n") : std::string_view(Data().wire);
            const std::int64_t before = ThreadCpuNs();
            LoopbackServer::SendAll(fd, out);
            g_serverCpuNs += ThreadCpuNs() - before;
            line.clear();
        }
    }

    LoopbackServer server_{Serve};
};

struct NullHost : ILineHost {
    void ShowOversizedCommandWarning(std::size_t, std::size_t) override {}
    void RecoverFromTMSError() override {}
    void OnConnectFailed() override {}
};

// CPU time of every thread of this process so far.
double ProcessCpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

void MakeTMSCalls(benchmark::State& state, const TmsLinkOptions& options) {
    const Fixture& f = Data();
    BigReplyServer server;
    NullHost host;
    CTmsLink link(host, options);
    if (!link.ConnectToServer("127.0.0.1", server.Port())) {
        state.SkipWithError("connect failed");
        return;
    }
    link.SetReplyKey(kPassword);
    std::string reply;
    const double cpuBefore = ProcessCpuMs();
    const std::int64_t serverBefore = g_serverCpuNs.load();
    for (auto _ : state) {
        if (!link.MakeTMSCall("ginst {all}\r\n", reply)) {
            state.SkipWithError("call failed");
            break;
        }
        benchmark::DoNotOptimize(reply.data());
    }
    const double n =
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["process_cpu_ms"] = (ProcessCpuMs() - cpuBefore) / n;
    state.counters["server_cpu_ms"] =
        static_cast<double>(g_serverCpuNs.load() - serverBefore) / 1e6 / n;
    link.CloseSocket();
    if (reply.size() != f.plain.size() + 5 + f.wire.find("\r\n") + 2)
        state.SkipWithError("reply size differs from the plaintext");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.plain.size()));
}

void BM_MakeTMSCall_EncipheredReply(benchmark::State& state) {
    MakeTMSCalls(state, TmsLinkOptions{});
}
BENCHMARK(BM_MakeTMSCall_EncipheredReply)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the body received on the calling thread between the pieces it deciphers.
void BM_MakeTMSCall_EncipheredReplyWithoutReadAhead(benchmark::State& state) {
    TmsLinkOptions o;
    o.readAheadBuffers = 0;
    MakeTMSCalls(state, o);
}
BENCHMARK(BM_MakeTMSCall_EncipheredReplyWithoutReadAhead)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same with every block deciphered on the calling thread.
void BM_MakeTMSCall_EncipheredReplyWithoutDecipherWorker(benchmark::State& state) {
    TmsLinkOptions o;
    o.decipherRunBytes = 0;
    MakeTMSCalls(state, o);
}
BENCHMARK(BM_MakeTMSCall_EncipheredReplyWithoutDecipherWorker)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Runs handed to the decipher worker from this many KiB (the default is 128).
void BM_MakeTMSCall_EncipheredReplyDecipherRunKiB(benchmark::State& state) {
    TmsLinkOptions o;
    o.decipherRunBytes = static_cast<std::size_t>(state.range(0)) << 10;
    MakeTMSCalls(state, o);
}
BENCHMARK(BM_MakeTMSCall_EncipheredReplyDecipherRunKiB)
    ->Arg(32)
    ->Arg(512)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Floor_Base64AndBlowfishInMemory(benchmark::State& state) {
    const Fixture& f = Data();
    const Blowfish bf = ReplyCipher();
    std::string buf;
    for (auto _ : state) {
        state.PauseTiming();
        buf = f.body;
        state.ResumeTiming();
        auto n = Base64DecodeInto(buf, buf.data());
        if (!n) {
            state.SkipWithError("bad Base64");
            break;
        }
        bf.DecryptEcb(reinterpret_cast<std::uint8_t*>(buf.data()), *n / 8 * 8);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.plain.size()));
}
BENCHMARK(BM_Floor_Base64AndBlowfishInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// A size of this process in bytes from /proc/self/status ("VmHWM:", the kernel's high-water
// mark of resident memory, or "VmRSS:", the resident size now).
std::size_t StatusBytes(std::string_view key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;
    return 0;
}
std::size_t PeakResident() {
    return StatusBytes("VmHWM:");
}
std::size_t Resident() {
    return StatusBytes("VmRSS:");
}
// Starts a new high-water mark at the current resident size.
bool ResetPeakResident() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    return static_cast<bool>(f);
}

// Greets, then answers the command with a multi-record reply that never ends.
class EndlessReplyServer {
  public:
    int Port() const { return server_.Port(); }

  private:
    void Serve(int fd) {
        char c;
        int lines = 0;
        while (::recv(fd, &c, 1, 0) == 1) {
            if (c != '\n') continue;
            if (++lines == 1) {
                if (!LoopbackServer::SendAll(fd, "+OK ready\r\n")) break;
                continue;
            }
            if (!LoopbackServer::SendAll(fd, "+OK 1000000 Records\r\n")) break;
            while (LoopbackServer::SendAll(fd, chunk_)) {
            }
            break;
        }
    }

    static std::string Chunk() {
        std::string records;
        while (records.size() < 65536) records += "{A};Store;1;2;3\r\n";
        records.resize(65536);
        return records;
    }

    const std::string chunk_ = Chunk();
    LoopbackServer server_{[this](int fd) { Serve(fd); }};
};

// Reports the resident memory an endless reply adds at its peak, as a multiple of the bound
// (peak_over_bound); the call fails once the bound is reached.
void BM_EndlessReplyPeakResident(benchmark::State& state) {
    const std::size_t bound = static_cast<std::size_t>(state.range(0)) << 20;
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        EndlessReplyServer server;
        NullHost host;
        TmsLinkOptions o;
        o.maxReplyBytes = bound;
        CTmsLink link(host, o);
        if (!link.ConnectToServer("127.0.0.1", server.Port()) || !ResetPeakResident()) {
            state.SkipWithError("no server or no peak reset");
            break;
        }
        const std::size_t base = Resident();
        std::string reply;
        state.ResumeTiming();
        const bool ok = link.MakeTMSCall("ginst {all}\r\n", reply);
        state.PauseTiming();
        if (ok || link.LastFailure().kind != LinkFailureKind::ReplyTooLarge) {
            state.SkipWithError("the endless reply did not fail at the bound");
            break;
        }
        worst = std::max(worst, static_cast<double>(PeakResident() - base) / bound);
        link.CloseSocket();
        state.ResumeTiming();
    }
    state.counters["peak_over_bound"] = worst;
}
BENCHMARK(BM_EndlessReplyPeakResident)
    ->Arg(64)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace torvin
