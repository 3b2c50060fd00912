// Loading a generated installation (10 groups x N devices x 10 objects x 10 instances) from
// in-memory replies in the wire format into a node store, against the floor of only splitting
// the same replies into lines and fields. Counters: nodes, live heap bytes per node.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "connection/tree_load.h"

// Live heap bytes, counted by the global allocation functions of this program.
static std::atomic<long long> g_live{0};

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    g_live += static_cast<long long>(malloc_usable_size(p));
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    g_live -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace torvin {
namespace {

constexpr int kGroups = 10;
constexpr int kObjects = 10;
constexpr int kInstances = 10;

std::string Guid(int n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{00000000-0000-0000-0000-%012d}", n);
    return buf;
}

struct Installation {
    std::string groups;
    std::unordered_map<std::string, std::string> devices;    // by group id
    std::unordered_map<std::string, std::string> objects;    // by device id
    std::unordered_map<std::string, std::string> instances;  // by device id + "/" + object name
    std::vector<const std::string*> all;                     // every reply, for the floor
    std::size_t nodes = 0;
};

const Installation& Build(int devicesPerGroup) {
    static std::unordered_map<int, Installation> cache;
    auto [it, fresh] = cache.try_emplace(devicesPerGroup);
    Installation& in = it->second;
    if (!fresh) return in;
    int next = 1;
    in.groups = "+OK 10 Records\r\n";
    for (int g = 0; g < kGroups; ++g) {
        const std::string gid = Guid(next++);
        in.groups += gid + ";Group " + std::to_string(g) + ";Stores;;0;2;0;" +
                     std::to_string(devicesPerGroup) + ";SU-IN;\r\n";
        std::string& dev = in.devices[gid];
        dev = "+OK Records\r\n";
        for (int d = 0; d < devicesPerGroup; ++d) {
            const std::string did = Guid(next++);
            dev += did + ";Device " + std::to_string(d) +
                   ";Linux;10.0.0.1;Case controller;1;0;3;0;2001;1;Store;0;facility_v2;0;1;1;1;"
                   "1\r\n";
            std::string& obj = in.objects[did];
            obj = "+OK Records\r\n";
            for (int o = 0; o < kObjects; ++o) {
                const std::string oname = "Case " + std::to_string(o);
                obj += oname + ";3;0;0;0;3001;1;;Display case " + std::to_string(o) + "\r\n";
                std::string& inst = in.instances[did + "/" + oname];
                inst = "+OK Records\r\n";
                for (int i = 0; i < kInstances; ++i) {
                    const int n = next++;
                    inst += std::to_string(n) + ";" + Guid(n) + ";Temperature " +
                            std::to_string(i) + ";" + std::to_string(i * 3) +
                            ".5;numeric;;0;;;;0;3;0;1;1;;4001;1;0;0;0;;0;src\r\n";
                }
                inst += ".\r\n";
            }
            obj += ".\r\n";
        }
        dev += ".\r\n";
    }
    in.groups += ".\r\n";
    in.all.push_back(&in.groups);
    for (auto* m : {&in.devices, &in.objects, &in.instances})
        for (auto& [k, v] : *m) in.all.push_back(&v);
    in.nodes = kGroups + static_cast<std::size_t>(kGroups) * devicesPerGroup *
                             (1 + kObjects * (1 + kInstances));
    return in;
}

class NullHost : public ITreeLoadHost {
  public:
    bool Call(const std::string&, std::string&) override { return false; }
    void QueueCommand(ConnectionCommand, CMonitorNode*) override {}
    void RecoverFromTMSError() override {}
    TreeLoadSettings Settings() override { return {}; }
    void SetTrayLoggedIn() override {}
    void PlayAlertSound(const std::string&) override {}
    void StartUpdateCheck() override {}
    bool IsComplianceWindowShowing() override { return false; }
    void ShowComplianceEvent(const EventRecord&, ComplianceDialogKind, CInstanceNode*) override {}
    bool RefreshTreeView() override { return false; }
    void SetChartRefreshCounter(std::int32_t) override {}
    void SetRefreshCountdown(std::int32_t) override {}
};

// Loads every level the way the connection thread does: groups, then each group's devices,
// each device's objects and each object's instances.
void Load(const Installation& in, CNodeStore& store, CTreeLoader& loader) {
    auto children = [&](NodeKind kind) {
        std::vector<CMonitorNode*> nodes;
        store.ForEach([&](CMonitorNode& n) {
            if (n.GetKind() == kind) nodes.push_back(&n);
        });
        return nodes;
    };
    if (loader.UpdateGroups(in.groups) != kGroups) std::abort();
    for (CMonitorNode* g : children(NodeKind::Group))
        if (loader.UpdateDevices(in.devices.at(g->id), g) < 0) std::abort();
    for (CMonitorNode* d : children(NodeKind::Device))
        if (loader.UpdateObjects(in.objects.at(d->id), d) < 0) std::abort();
    for (CMonitorNode* o : children(NodeKind::Object))
        if (loader.UpdateInstances(in.instances.at(o->GetIdAt(2) + "/" + o->name), o) < 0)
            std::abort();
}

void BM_LoadInstallation(benchmark::State& state) {
    const Installation& in = Build(static_cast<int>(state.range(0)));
    NullHost host;
    double bytesPerNode = 0;
    for (auto _ : state) {
        const long long before = g_live;
        auto store = std::make_unique<CNodeStore>();
        CTreeLoader loader(host, *store);
        Load(in, *store, loader);
        if (store->Size() != in.nodes) std::abort();
        bytesPerNode = static_cast<double>(g_live - before) / static_cast<double>(in.nodes);
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.counters["nodes"] = static_cast<double>(in.nodes);
    state.counters["bytes_per_node"] = bytesPerNode;
}
BENCHMARK(BM_LoadInstallation)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// A reload of an installation already in the store: every record is found and updated.
void BM_ReloadInstallation(benchmark::State& state) {
    const Installation& in = Build(static_cast<int>(state.range(0)));
    NullHost host;
    CNodeStore store;
    CTreeLoader loader(host, store);
    Load(in, store, loader);
    for (auto _ : state) Load(in, store, loader);
    if (store.Size() != in.nodes) std::abort();
}
BENCHMARK(BM_ReloadInstallation)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// The floor: only cutting the same replies into lines and fields.
void BM_SplitOnly(benchmark::State& state) {
    const Installation& in = Build(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::size_t fields = 0;
        std::vector<std::string_view> f;
        for (const std::string* reply : in.all) {
            std::string_view r = *reply;
            std::size_t pos = 0;
            while (true) {
                const std::size_t end = r.find("\r\n", pos);
                if (end == std::string_view::npos) break;
                std::string_view line = r.substr(pos, end - pos);
                pos = end + 2;
                f.clear();
                std::size_t p = 0;
                while (p < line.size()) {
                    const std::size_t semi = line.find(';', p);
                    if (semi == std::string_view::npos) {
                        f.push_back(line.substr(p));
                        break;
                    }
                    f.push_back(line.substr(p, semi - p));
                    p = semi + 1;
                }
                fields += f.size();
                benchmark::DoNotOptimize(f.data());
            }
        }
        benchmark::DoNotOptimize(fields);
    }
}
BENCHMARK(BM_SplitOnly)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace torvin
