// Loading a generated installation (10 groups x N devices x 10 objects x 10 instances) from
// in-memory replies in the wire format into a node store, against the floor of only cutting
// the same replies into lines and fields. Counters: nodes, resident bytes per stored node,
// page faults per stored node in the timed loads (fresh memory the kernel had to zero) and,
// for the loads into an emptied store, the resident bytes per node it held while empty.
//
// Building the replies, looking them up and destroying the store stay outside the timed
// region; the memory counter comes from an untimed load before the timed ones.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "connection/tree_load.h"
#include "support/null_tree_load_host.h"
#include "tree/tree_view_model.h"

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

// One child reply, with the identity of the node whose children it holds.
struct ChildReply {
    std::string parentKey;  // group or device id, or object name
    std::string reply;
};

// The replies in the order the store lists their parents: groups sort by name and devices
// and objects by their position in the reply, which is the order they are generated in.
struct Installation {
    std::string groups;
    std::vector<ChildReply> devices;    // one per group
    std::vector<ChildReply> objects;    // one per device
    std::vector<ChildReply> instances;  // one per object
    std::size_t nodes = 0;
};

// `valueShift` changes every instance's value (and nothing else): the same installation a
// moment later.
const Installation& Build(int devicesPerGroup, int valueShift = 0) {
    static std::unordered_map<long long, Installation> cache;
    auto [it, fresh] =
        cache.try_emplace(static_cast<long long>(devicesPerGroup) * 1000 + valueShift);
    Installation& in = it->second;
    if (!fresh) return in;
    int next = 1;
    in.groups = "+OK " + std::to_string(kGroups) + " Records\r\n";
    for (int g = 0; g < kGroups; ++g) {
        const std::string gid = Guid(next++);
        in.groups += gid + ";Group " + std::to_string(g) + ";Stores;;0;2;0;" +
                     std::to_string(devicesPerGroup) + ";SU-IN;\r\n";
        std::string dev = "+OK " + std::to_string(devicesPerGroup) + " Records\r\n";
        for (int d = 0; d < devicesPerGroup; ++d) {
            const std::string did = Guid(next++);
            dev += did + ";Device " + std::to_string(d) +
                   ";Linux;10.0.0.1;Case controller;1;0;3;0;2001;1;Store;0;facility_v2;0;1;1;1;"
                   "1\r\n";
            std::string obj = "+OK " + std::to_string(kObjects) + " Records\r\n";
            for (int o = 0; o < kObjects; ++o) {
                const std::string oname = "Case " + std::to_string(o);
                obj += oname + ";3;0;0;0;3001;1;;Display case " + std::to_string(o) + "\r\n";
                std::string inst = "+OK " + std::to_string(kInstances) + " Records\r\n";
                for (int i = 0; i < kInstances; ++i) {
                    const int n = next++;
                    inst += std::to_string(n) + ";" + Guid(n) + ";Temperature " +
                            std::to_string(i) + ";" + std::to_string(i * 3 + valueShift) +
                            ".5;numeric;;0;;;;0;3;0;1;1;;4001;1;0;0;0;;0;src\r\n";
                }
                in.instances.push_back({oname, inst + ".\r\n"});
            }
            in.objects.push_back({did, obj + ".\r\n"});
        }
        in.devices.push_back({gid, dev + ".\r\n"});
    }
    in.groups += ".\r\n";
    in.nodes = kGroups + static_cast<std::size_t>(kGroups) * devicesPerGroup *
                             (1 + kObjects * (1 + kInstances));
    return in;
}

// The stored parents of each level's replies, in list order (groups, devices, objects).
struct Parents {
    std::vector<CMonitorNode*> groups, devices, objects;
};

// Loads every level the way the connection thread does: groups, then each group's devices,
// each device's objects and each object's instances. With `collect` the parents of each level
// are taken from the store after the level above has loaded; else those of an earlier load are
// used (a reload keeps every node). Either way each must match its prepared reply (checked).
void Load(const Installation& in, CNodeStore& store, CTreeLoader& loader, Parents& parents,
          bool collect) {
    auto level = [&](NodeKind kind, std::vector<CMonitorNode*>& nodes) {
        if (!collect) return;
        nodes.clear();
        store.ForEach([&](CMonitorNode& n) {
            if (n.GetKind() == kind) nodes.push_back(&n);
        });
    };
    auto children = [&](const std::vector<CMonitorNode*>& nodes,
                        const std::vector<ChildReply>& replies, auto&& update) {
        if (nodes.size() != replies.size()) std::abort();
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            CMonitorNode* n = nodes[i];
            const std::string_view key =
                n->GetKind() == NodeKind::Object ? std::string_view(n->name) : n->id.view();
            if (key != replies[i].parentKey) std::abort();
            if (update(replies[i].reply, n) < 0) std::abort();
        }
    };
    if (loader.UpdateGroups(in.groups) != kGroups) std::abort();
    level(NodeKind::Group, parents.groups);
    children(parents.groups, in.devices,
             [&](std::string_view r, CMonitorNode* n) { return loader.UpdateDevices(r, n); });
    level(NodeKind::Device, parents.devices);
    children(parents.devices, in.objects,
             [&](std::string_view r, CMonitorNode* n) { return loader.UpdateObjects(r, n); });
    level(NodeKind::Object, parents.objects);
    children(parents.objects, in.instances,
             [&](std::string_view r, CMonitorNode* n) { return loader.UpdateInstances(r, n); });
}

// Resident bytes of the process: what the store really holds, in whole pages, however it
// got its memory (heap or its own mappings).
long long Resident() {
    long long size = 0;
    long long resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lld %lld", &size, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// Minor page faults of the process so far (a fault into a huge page counts once).
long Faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// The counters of both fresh loads; `faults` over the whole loop (the untimed emptying
// between loads does not fault).
void Count(benchmark::State& state, long faults, std::size_t nodes, double bytesPerNode) {
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["bytes_per_node"] = bytesPerNode;
    state.counters["faults_per_node"] = static_cast<double>(faults) /
                                        static_cast<double>(state.iterations()) /
                                        static_cast<double>(nodes);
}

// A process's first load: a new store each time.
void BM_LoadInstallation(benchmark::State& state) {
    const Installation& in = Build(static_cast<int>(state.range(0)));
    NullTreeLoadHost host;
    Parents parents;

    double bytesPerNode = 0;
    {
        malloc_trim(0);  // freed heap pages would otherwise be reused without being counted
        const long long before = Resident();
        auto store = std::make_unique<CNodeStore>();
        CTreeLoader loader(host, *store);
        Load(in, *store, loader, parents, true);
        bytesPerNode = static_cast<double>(Resident() - before) / static_cast<double>(in.nodes);
    }

    const long faults = Faults();
    for (auto _ : state) {
        auto store = std::make_unique<CNodeStore>();
        CTreeLoader loader(host, *store);
        Load(in, *store, loader, parents, true);
        if (store->Size() != in.nodes) std::abort();
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    Count(state, Faults() - faults, in.nodes, bytesPerNode);
}
BENCHMARK(BM_LoadInstallation)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// A reconnect's load: the same installation into the one store of the process, emptied by
// TorvinNodesFreeAll (untimed) before each load, with the one loader of the process.
void BM_LoadAfterFreeAll(benchmark::State& state) {
    const Installation& in = Build(static_cast<int>(state.range(0)));
    NullTreeLoadHost host;
    Parents parents;
    malloc_trim(0);
    const long long before = Resident();
    CNodeStore store;
    CTreeLoader loader(host, store);
    Load(in, store, loader, parents, true);
    store.TorvinNodesFreeAll();
    const long long emptied = Resident();
    Load(in, store, loader, parents, true);
    const double bytesPerNode =
        static_cast<double>(Resident() - before) / static_cast<double>(in.nodes);
    store.TorvinNodesFreeAll();

    const long faults = Faults();
    for (auto _ : state) {
        Load(in, store, loader, parents, true);
        if (store.Size() != in.nodes) std::abort();
        state.PauseTiming();
        store.TorvinNodesFreeAll();
        state.ResumeTiming();
    }
    Count(state, Faults() - faults, in.nodes, bytesPerNode);
    state.counters["emptied_bytes_per_node"] =
        static_cast<double>(emptied - before) / static_cast<double>(in.nodes);
}
BENCHMARK(BM_LoadAfterFreeAll)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// A reload of an installation already in the store: every record is found and updated.
void BM_ReloadInstallation(benchmark::State& state) {
    const Installation& in = Build(static_cast<int>(state.range(0)));
    NullTreeLoadHost host;
    Parents parents;
    CNodeStore store;
    CTreeLoader loader(host, store);
    Load(in, store, loader, parents, true);
    for (auto _ : state) Load(in, store, loader, parents, false);
    if (store.Size() != in.nodes) std::abort();
    state.counters["nodes"] = static_cast<double>(in.nodes);
}
BENCHMARK(BM_ReloadInstallation)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// A reload in which every instance's value has changed since the last one (the two
// installations take turns): no instance line is as the store last saw it.
void BM_ReloadChangedValues(benchmark::State& state) {
    const Installation& a = Build(static_cast<int>(state.range(0)));
    const Installation& b = Build(static_cast<int>(state.range(0)), 1);
    NullTreeLoadHost host;
    Parents parents;
    CNodeStore store;
    CTreeLoader loader(host, store);
    Load(a, store, loader, parents, true);
    bool odd = false;
    for (auto _ : state) {
        odd = !odd;
        Load(odd ? b : a, store, loader, parents, false);
    }
    if (store.Size() != a.nodes) std::abort();
    state.counters["nodes"] = static_cast<double>(a.nodes);
}
BENCHMARK(BM_ReloadChangedValues)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

class NullViewOwner : public ITreeViewOwner {
  public:
    bool CanLoadChildren() const override { return true; }
    void QueueChildLoad(CMonitorNode&) override {}
    void ScheduleRetry(std::chrono::milliseconds) override {}
    void CancelRetry() override {}
};

// The tree view's refresh of a loaded installation with every branch expanded and nothing
// changed since the last refresh: the walk over the store and the items that the connection
// thread repeats after every load.
void BM_RefreshUnchangedView(benchmark::State& state) {
    const Installation& in = Build(static_cast<int>(state.range(0)));
    NullTreeLoadHost host;
    Parents parents;
    CNodeStore store;
    CTreeLoader loader(host, store);
    Load(in, store, loader, parents, true);
    NullViewOwner owner;
    CTreeViewModel model(store, owner);
    // Expand level by level, as a user (or torvinctl --expand all) does.
    for (int level = 0; level < 4; ++level) {
        TreeChangeList changes;
        model.Refresh(changes);
        for (const TreeChange& c : changes.changes) {
            if (c.type != TreeChange::Type::Insert || c.placeholder) continue;
            if (c.details.kind == NodeKind::Instance) continue;
            TreeChangeList e;
            model.SetExpanded(c.key, true, e);
        }
    }
    if (model.ItemCount() < in.nodes) std::abort();
    for (auto _ : state) {
        TreeChangeList changes;
        model.Refresh(changes);
        if (changes.changes.size() > 1) std::abort();  // at most the roots' sort
    }
    state.counters["nodes"] = static_cast<double>(in.nodes);
}
BENCHMARK(BM_RefreshUnchangedView)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// The floor: only cutting the same replies into lines and ";" fields with a search per field,
// reading each field's length and first byte so that no field can be skipped.
void BM_SplitOnly(benchmark::State& state) {
    const Installation& in = Build(static_cast<int>(state.range(0)));
    std::vector<const std::string*> all{&in.groups};
    for (const auto* level : {&in.devices, &in.objects, &in.instances})
        for (const ChildReply& c : *level) all.push_back(&c.reply);

    std::array<std::string_view, 32> f;
    for (auto _ : state) {
        std::size_t sum = 0;
        for (const std::string* reply : all) {
            const std::string_view r = *reply;
            std::size_t pos = 0;
            while (true) {
                const std::size_t end = r.find("\r\n", pos);
                if (end == std::string_view::npos) break;
                const std::string_view line = r.substr(pos, end - pos);
                pos = end + 2;
                std::size_t count = 0;
                std::size_t p = 0;
                while (p < line.size() && count < f.size()) {
                    std::size_t semi = line.find(';', p);
                    if (semi == std::string_view::npos) semi = line.size();
                    f[count++] = line.substr(p, semi - p);
                    p = semi + 1;
                }
                benchmark::DoNotOptimize(f.data());
                for (std::size_t i = 0; i < count; ++i)
                    sum += f[i].size() + (f[i].empty() ? 0u : static_cast<unsigned char>(f[i][0]));
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_SplitOnly)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The same floor with the parsers' own one-pass cutting of lines and fields: the part of a
// load that no store work can remove.
void BM_SplitOnlyRecordLines(benchmark::State& state) {
    const Installation& in = Build(static_cast<int>(state.range(0)));
    std::vector<const std::string*> all{&in.groups};
    for (const auto* level : {&in.devices, &in.objects, &in.instances})
        for (const ChildReply& c : *level) all.push_back(&c.reply);

    for (auto _ : state) {
        std::size_t sum = 0;
        for (const std::string* reply : all) {
            ForEachRecordLine(*reply, [&](const RecordLine& line) {
                const std::size_t count = line.FieldCount();
                for (std::size_t i = 0; i < count; ++i) {
                    const std::string_view f = line.Field(i);
                    sum += f.size() + (f.empty() ? 0u : static_cast<unsigned char>(f[0]));
                }
                return true;
            });
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_SplitOnlyRecordLines)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The parsers alone, into reused records: the part of a load before any store work.
void BM_ParseOnly(benchmark::State& state) {
    const Installation& in = Build(static_cast<int>(state.range(0)));
    CRecordBuffer<CGroupNode> groups;
    CRecordBuffer<CDeviceNode> devices;
    CRecordBuffer<CObjectNode> objects;
    CRecordBuffer<CInstanceNode> instances;
    for (auto _ : state) {
        std::size_t records = 0;
        auto parse = [&](int n) {
            if (n < 0) std::abort();
            records += static_cast<std::size_t>(n);
        };
        parse(ParseGroupRecords(in.groups, groups));
        for (const ChildReply& c : in.devices) parse(ParseDeviceRecords(c.reply, devices));
        for (const ChildReply& c : in.objects) parse(ParseObjectRecords(c.reply, objects));
        for (const ChildReply& c : in.instances) parse(ParseInstanceRecords(c.reply, instances));
        if (records != in.nodes) std::abort();
    }
}
BENCHMARK(BM_ParseOnly)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace torvin
