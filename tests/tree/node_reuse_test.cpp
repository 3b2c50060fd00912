// Node storage kept across the emptying of a store: after CNodeArena::Release the next nodes
// fill the same chunks in the same order, ownership and slot reuse stay exact, only the memory
// the last nodes filled is kept, and a store loaded again after TorvinNodesFreeAll holds the
// same nodes as a new store given the same loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tree/node_arena.h"
#include "tree/node_store.h"
#include "tree_fixtures.h"

namespace torvin {
namespace {

using testing::Guid;
using testing::MakeDevice;
using testing::MakeGroup;
using testing::MakeInstance;
using testing::MakeObject;
using testing::RecordFields;

constexpr int kKinds = 5;

// The kind of the i-th node of a session: mostly instances, as in an installation, with some
// of every other kind (None included).
NodeKind KindAt(std::size_t i) {
    static constexpr std::array<NodeKind, 16> kPattern = {
        NodeKind::Instance, NodeKind::Instance, NodeKind::Object,   NodeKind::Instance,
        NodeKind::Instance, NodeKind::Instance, NodeKind::Device,   NodeKind::Instance,
        NodeKind::Instance, NodeKind::Object,   NodeKind::Instance, NodeKind::Instance,
        NodeKind::Group,    NodeKind::Instance, NodeKind::Instance, NodeKind::None};
    return kPattern[i % kPattern.size()];
}

std::unique_ptr<CMonitorNode> Fresh(NodeKind kind) {
    switch (kind) {
        case NodeKind::Group:
            return std::make_unique<CGroupNode>();
        case NodeKind::Device:
            return std::make_unique<CDeviceNode>();
        case NodeKind::Object:
            return std::make_unique<CObjectNode>();
        case NodeKind::Instance:
            return std::make_unique<CInstanceNode>();
        default:
            return std::make_unique<CMonitorNode>();
    }
}

// Sessions of an arena between Releases, from empty through larger (into chunks in huge
// pages) and smaller ones, back to large: in every session the nodes of each kind take the
// slots of the previous session's nodes of that kind in order, a slot given back is handed
// out again, the arena owns exactly its live nodes, and after the Release it holds what a new
// arena filled by the same session holds.
TEST(NodeArenaReuse, SessionsReuseTheChunksInOrder) {
    struct Session {
        std::size_t nodes;
    };
    const Session kSessions[] = {{300}, {60000}, {60000}, {2500}, {0}, {90000}, {7}};
    CNodeArena arena;
    std::array<std::vector<CMonitorNode*>, kKinds> previous;  // by kind, in creation order
    std::vector<CMonitorNode*> stale;                         // every node of earlier sessions
    for (const Session& s : kSessions) {
        SCOPED_TRACE(s.nodes);
        std::array<std::vector<CMonitorNode*>, kKinds> made;
        std::vector<CMonitorNode*> all;
        for (std::size_t i = 0; i < s.nodes; ++i) {
            const NodeKind kind = KindAt(i);
            CMonitorNode* n = arena.Create(kind);
            ASSERT_EQ(n->GetKind(), kind);
            // Built whole over whatever the slot held before.
            if (i % 97 == 0) {
                ASSERT_EQ(RecordFields(*n), RecordFields(*Fresh(kind)));
            }
            n->description = "a description too long for the string's own buffer";
            n->severity = 7;
            n->expanded = true;
            made[KindValue(kind)].push_back(n);
            all.push_back(n);
        }
        for (int k = 0; k < kKinds; ++k) {
            const std::size_t same = std::min(made[k].size(), previous[k].size());
            EXPECT_TRUE(std::equal(made[k].begin(), made[k].begin() + same, previous[k].begin()))
                << "kind " << k;
        }
        EXPECT_EQ(std::set<CMonitorNode*>(all.begin(), all.end()).size(), all.size());
        // A third given back and taken again: the same slots, owned again.
        std::set<CMonitorNode*> givenBack;
        for (std::size_t i = 0; i < all.size(); i += 3) {
            arena.Destroy(all[i]);
            givenBack.insert(all[i]);
        }
        for (CMonitorNode* n : all) EXPECT_EQ(arena.Owns(n), givenBack.count(n) == 0);
        std::set<CMonitorNode*> retaken;
        for (std::size_t i = 0; i < all.size(); i += 3) {
            all[i] = arena.Create(KindAt(i));
            retaken.insert(all[i]);
        }
        EXPECT_EQ(retaken, givenBack);
        for (CMonitorNode* n : all) EXPECT_TRUE(arena.Owns(n));
        // Stale pointers of earlier sessions are owned only where a node of this one lives.
        const std::set<CMonitorNode*> live(all.begin(), all.end());
        for (CMonitorNode* n : stale) EXPECT_EQ(arena.Owns(n), live.count(n) != 0);

        // Emptied the way the store empties it: some given back, the rest only destroyed.
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (i % 2)
                arena.Destroy(all[i]);
            else
                all[i]->~CMonitorNode();
        }
        arena.Release();
        for (CMonitorNode* n : all) EXPECT_FALSE(arena.Owns(n));

        CNodeArena fresh;
        std::vector<CMonitorNode*> freshNodes;
        for (std::size_t i = 0; i < s.nodes; ++i) freshNodes.push_back(fresh.Create(KindAt(i)));
        EXPECT_EQ(arena.HeldBytes(), fresh.HeldBytes());
        for (CMonitorNode* n : freshNodes) fresh.Destroy(n);

        previous = made;
        stale.insert(stale.end(), all.begin(), all.end());
    }
}

// A small installation: `groups` groups of `devices` devices, each with two objects of
// `instances` instances, loaded level by level as the connection thread does (records merged
// into parents without children), with one node adopted from its caller.
struct Shape {
    int groups, devices, instances;
};

void Load(CNodeStore& store, const Shape& shape, int seed) {
    std::vector<MergeOutcome> outcomes;
    auto reload = [&](CMonitorNode* parent, std::vector<std::unique_ptr<CMonitorNode>> records) {
        std::vector<const CMonitorNode*> pointers;
        for (const auto& r : records) pointers.push_back(r.get());
        store.ReloadChildren(parent, pointers.data(), pointers.size(), outcomes);
        std::vector<CMonitorNode*> nodes;
        for (const MergeOutcome& o : outcomes) nodes.push_back(o.node);
        return nodes;
    };
    int next = seed * 100000;
    std::vector<std::unique_ptr<CMonitorNode>> groups;
    for (int g = 0; g < shape.groups; ++g)
        groups.push_back(MakeGroup(Guid(++next), "group " + std::to_string(g)));
    for (CMonitorNode* g : reload(nullptr, std::move(groups))) {
        std::vector<std::unique_ptr<CMonitorNode>> devices;
        for (int d = 0; d < shape.devices; ++d)
            devices.push_back(MakeDevice(Guid(++next), "device " + std::to_string(d), d % 3));
        for (CMonitorNode* d : reload(g, std::move(devices))) {
            std::vector<std::unique_ptr<CMonitorNode>> objects;
            objects.push_back(MakeObject("case", 1, "display case"));
            objects.push_back(MakeObject("room", 0, "cold room"));
            for (CMonitorNode* o : reload(d, std::move(objects))) {
                std::vector<std::unique_ptr<CMonitorNode>> instances;
                for (int i = 0; i < shape.instances; ++i)
                    instances.push_back(
                        MakeInstance(Guid(++next), "temperature " + std::to_string(i % 7)));
                reload(o, std::move(instances));
            }
        }
    }
    if (CMonitorNode* first = store.Head())
        store.InsertNode(MakeDevice(Guid(++next), "adopted device", 5), first);
}

std::string Dump(const CNodeStore& store) {
    std::string out;
    const CMonitorNode* prev = nullptr;
    store.ForEach([&](const CMonitorNode& n) {
        EXPECT_EQ(n.Prev(), prev);
        prev = &n;
        out += RecordFields(n) + (n.Parent() ? RecordFields(*n.Parent()) : "-") + "\n";
    });
    return out;
}

std::vector<CMonitorNode*> Nodes(const CNodeStore& store) {
    std::vector<CMonitorNode*> out;
    for (CMonitorNode* n = store.Head(); n; n = n->Next()) out.push_back(n);
    return out;
}

// One store emptied by TorvinNodesFreeAll between loads of growing and shrinking
// installations, with a device removed and loaded again within each: every load leaves the
// same list, fields and parents as in a new store given the same loads, the store contains
// exactly its current nodes, and after each emptying none of the earlier ones.
TEST(NodeStoreReuse, LoadsAfterFreeAllEndAsInANewStore) {
    const Shape kShapes[] = {{2, 3, 4}, {6, 40, 60}, {1, 2, 3}, {6, 40, 60}, {0, 0, 0}, {3, 5, 8}};
    CNodeStore reused;
    std::vector<CMonitorNode*> earlier;
    int seed = 0;
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.groups * 1000 + shape.devices);
        ++seed;
        int removed = 0;
        reused.SetRemoveListener([&](const CMonitorNode*) { ++removed; });
        const std::size_t before = reused.Size();
        reused.TorvinNodesFreeAll();
        EXPECT_EQ(removed, static_cast<int>(before));
        EXPECT_TRUE(reused.Empty());
        for (CMonitorNode* n : earlier) EXPECT_FALSE(reused.Contains(n));
        reused.SetRemoveListener(nullptr);

        CNodeStore fresh;
        for (CNodeStore* store : {&reused, &fresh}) {
            Load(*store, shape, seed);
            // A device's subtree given back and loaded again: its slots are taken again.
            if (CMonitorNode* g = store->Head(); g && g->Next()) {
                store->RemoveNode(g->Next());
                Load(*store, {1, shape.devices, shape.instances}, seed);
            }
        }
        EXPECT_EQ(Dump(reused), Dump(fresh));
        const std::vector<CMonitorNode*> now = Nodes(reused);
        const std::set<CMonitorNode*> live(now.begin(), now.end());
        for (CMonitorNode* n : now) EXPECT_TRUE(reused.Contains(n));
        for (CMonitorNode* n : earlier) EXPECT_EQ(reused.Contains(n), live.count(n) != 0);
        for (CMonitorNode* n : Nodes(fresh)) EXPECT_FALSE(reused.Contains(n));
        earlier.insert(earlier.end(), now.begin(), now.end());
    }
}

}  // namespace
}  // namespace torvin
