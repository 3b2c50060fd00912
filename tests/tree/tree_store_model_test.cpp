// The node store against a plain model of its rules: long random sequences of reloads,
// single merges, removals and expiry sweeps must leave the store's list (order, identity,
// expired flags, device counts, merge outcomes) exactly as the model's, and its links, index
// and node storage consistent after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tree/node_index.h"
#include "tree/node_store.h"
#include "tree_fixtures.h"

namespace torvin {
namespace {

// One node of the model: a flat list in pre-order, following the documented rules directly.
struct Ref {
    int kind = 0;
    std::string key;  // id (groups, devices, instances) or name (objects)
    std::string name;
    std::string description;
    int order = kDefaultOrder;
    bool expired = false;
    bool reorderExpired = false;
    int deviceCount = -1;
    int parent = -1;  // index in the list, refreshed after every change
};

bool RefLE(const Ref& a, const Ref& b) {
    if (a.kind == 4) {
        if (b.kind != 4) return true;
        if (b.order < a.order) return false;
        if (a.order == b.order) return !(a.description > b.description);
        return true;
    }
    if (a.kind != b.kind) return b.kind <= a.kind;
    if ((a.kind == 2 || a.kind == 3) && a.order != b.order) return a.order <= b.order;
    return !(a.name > b.name);
}

class Model {
  public:
    std::vector<Ref> list;

    void Relink() {
        for (std::size_t i = 0; i < list.size(); ++i) {
            list[i].parent = -1;
            for (int j = static_cast<int>(i) - 1; j >= 0 && list[i].kind > 1; --j) {
                if (list[j].kind == list[i].kind - 1) {
                    list[i].parent = j;
                    break;
                }
            }
        }
    }
    std::vector<int> Children(int parent, int kind) const {
        std::vector<int> out;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].kind == kind && list[i].parent == parent)
                out.push_back(static_cast<int>(i));
        return out;
    }
    void Recount(int group) {
        if (group >= 0) list[group].deviceCount = static_cast<int>(Children(group, 2).size());
    }
    // The merge of one record under `parent` (-1: a group): true when the object's order
    // changed for the first time; `inserted` tells whether it was new.
    bool Merge(int parent, Ref rec, bool& inserted) {
        inserted = false;
        for (int c : Children(parent, rec.kind)) {
            Ref& n = list[c];
            if (n.key != rec.key) continue;
            if (n.kind == 3 && n.order != rec.order) {
                n.expired = true;
                const bool first = !n.reorderExpired;
                n.reorderExpired = true;
                return first;
            }
            n.name = rec.name;
            n.description = rec.description;
            n.order = rec.order;
            if (n.kind == 1) n.deviceCount = rec.deviceCount;
            n.expired = false;
            n.reorderExpired = false;
            if (n.kind == 2) Recount(n.parent);
            return false;
        }
        // The walk: the start is always passed, then every node the record does not go
        // before-or-with.
        std::size_t cur = parent >= 0 ? static_cast<std::size_t>(parent) : 0;
        if (cur < list.size() && RefLE(rec, list[cur])) ++cur;
        while (cur < list.size() && !RefLE(rec, list[cur])) ++cur;
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(cur), rec);
        Relink();
        inserted = true;
        if (rec.kind == 2) Recount(list[cur].parent);
        return false;
    }
    void MarkChildren(int parent, int kind) {
        for (int c : Children(parent, kind)) list[c].expired = true;
    }
    void RemoveAt(std::size_t i) {
        std::size_t end = i + 1;
        while (end < list.size() && list[end].kind > list[i].kind) ++end;
        const int group = list[i].kind == 2 ? list[i].parent : -1;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i),
                   list.begin() + static_cast<std::ptrdiff_t>(end));
        Relink();
        if (group >= 0) Recount(group);
    }
    void RemoveExpired() {
        for (std::size_t i = 0; i < list.size();) {
            if (list[i].expired)
                RemoveAt(i);
            else
                ++i;
        }
    }
};

std::unique_ptr<CMonitorNode> MakeRecord(const Ref& r) {
    std::unique_ptr<CMonitorNode> n;
    switch (r.kind) {
        case 1: {
            auto g = std::make_unique<CGroupNode>();
            g->deviceCount = r.deviceCount;
            n = std::move(g);
            break;
        }
        case 2: {
            auto d = std::make_unique<CDeviceNode>();
            d->order = r.order;
            n = std::move(d);
            break;
        }
        case 3: {
            auto o = std::make_unique<CObjectNode>();
            o->order = r.order;
            n = std::move(o);
            break;
        }
        default: {
            auto i = std::make_unique<CInstanceNode>();
            i->order = r.order;
            n = std::move(i);
            break;
        }
    }
    n->id = r.kind == 3 ? "" : r.key;
    n->name = r.name;
    n->description = r.description;
    return n;
}

int OrderOf(const CMonitorNode& n) {
    switch (n.GetKind()) {
        case NodeKind::Device:
            return static_cast<const CDeviceNode&>(n).order;
        case NodeKind::Object:
            return static_cast<const CObjectNode&>(n).order;
        case NodeKind::Instance:
            return static_cast<const CInstanceNode&>(n).order;
        default:
            return kDefaultOrder;
    }
}

std::string Dump(const CNodeStore& store) {
    std::string out;
    store.ForEach([&](const CMonitorNode& n) {
        const bool object = n.GetKind() == NodeKind::Object;
        out += std::to_string(KindValue(n.GetKind())) + ":" + (object ? n.name : n.id.str()) + ":" +
               n.name + ":" + n.description + ":" + std::to_string(OrderOf(n)) +
               (n.expired ? ":x" : ":-");
        if (n.GetKind() == NodeKind::Group)
            out += ":" + std::to_string(static_cast<const CGroupNode&>(n).deviceCount);
        out += "\n";
    });
    return out;
}

std::string Dump(const Model& m) {
    std::string out;
    for (const Ref& r : m.list) {
        out += std::to_string(r.kind) + ":" + r.key + ":" + r.name + ":" + r.description + ":" +
               std::to_string(r.kind == 1 ? kDefaultOrder : r.order) + (r.expired ? ":x" : ":-");
        if (r.kind == 1) out += ":" + std::to_string(r.deviceCount);
        out += "\n";
    }
    return out;
}

// The stored node at list position `i`.
CMonitorNode* NodeAt(const CNodeStore& store, std::size_t i) {
    CMonitorNode* n = store.Head();
    while (i-- && n) n = n->Next();
    return n;
}

// Each seed runs with the index built at the first lookup that needs it and with the index
// built from the start: both must give the model's results.
class TreeStoreModel : public ::testing::TestWithParam<std::tuple<unsigned, bool>> {
  protected:
    // A record for a child of `kind`: few keys, names, descriptions and orders, so that
    // reloads meet existing nodes, ties in the order and objects that change their order.
    Ref RandomRecord(int kind) {
        Ref r;
        r.kind = kind;
        r.key = std::string(1, static_cast<char>('a' + Pick(6)));
        r.name = kind == 3 ? r.key : std::string(1, static_cast<char>('A' + Pick(3)));
        r.description = std::string(1, static_cast<char>(Pick(2) ? 'd' : 'D'));
        r.order = kind == 1 ? kDefaultOrder : static_cast<int>(Pick(3));
        r.deviceCount = kind == 1 ? static_cast<int>(Pick(3)) - 1 : -1;
        return r;
    }
    unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); }

    void SetUp() override {
        if (Eager()) store.BuildIndex();
    }
    bool Eager() const { return std::get<1>(GetParam()); }

    std::mt19937 rng{std::get<0>(GetParam())};
    CNodeStore store;
    Model model;
};

TEST_P(TreeStoreModel, RandomReloadsMergesAndRemovalsMatchTheModel) {
    std::vector<MergeOutcome> outcomes;
    for (int step = 0; step < 400; ++step) {
        const unsigned op = Pick(10);
        if (op < 6) {
            // A reply for the children of a random node of kinds 1-3, or for the groups.
            const std::size_t size = model.list.size();
            int parent = -1;
            if (size && Pick(4)) {
                parent = static_cast<int>(Pick(static_cast<unsigned>(size)));
                if (model.list[parent].kind == 4) parent = model.list[parent].parent;
            }
            const int kind = parent < 0 ? 1 : model.list[parent].kind + 1;
            std::vector<Ref> refs;
            for (unsigned i = Pick(5); i > 0; --i) refs.push_back(RandomRecord(kind));
            std::vector<std::unique_ptr<CMonitorNode>> records;
            std::vector<const CMonitorNode*> pointers;
            for (const Ref& r : refs) {
                records.push_back(MakeRecord(r));
                pointers.push_back(records.back().get());
            }
            CMonitorNode* parentNode = parent < 0 ? nullptr : NodeAt(store, parent);
            const bool single = op == 5 && !refs.empty();
            if (single) {
                // One record through the merge that adopts the caller's node.
                bool inserted = false;
                const bool changed = model.Merge(parent, refs[0], inserted);
                const MergeOutcome r = store.MergeNode(std::move(records[0]), parentNode);
                EXPECT_EQ(r.inserted, inserted) << "step " << step;
                EXPECT_EQ(r.orderChanged, changed) << "step " << step;
            } else {
                store.ReloadChildren(parentNode, pointers.data(), pointers.size(), outcomes);
                model.MarkChildren(parent, kind);
                ASSERT_EQ(outcomes.size(), refs.size());
                for (std::size_t i = 0; i < refs.size(); ++i) {
                    bool inserted = false;
                    const bool changed = model.Merge(parent, refs[i], inserted);
                    EXPECT_EQ(outcomes[i].inserted, inserted) << "step " << step << " #" << i;
                    EXPECT_EQ(outcomes[i].orderChanged, changed) << "step " << step << " #" << i;
                }
            }
        } else if (op < 8 && !model.list.empty()) {
            const auto i = static_cast<std::size_t>(Pick(static_cast<unsigned>(model.list.size())));
            CMonitorNode* doomed = NodeAt(store, i);
            store.RemoveNode(doomed);
            model.RemoveAt(i);
            EXPECT_FALSE(store.Contains(doomed)) << "step " << step;
        } else if (op < 9 || Pick(10) != 0) {
            store.RemoveExpired();
            model.RemoveExpired();
        } else {
            // Rarely everything goes; the next replies start from an empty store again.
            store.TorvinNodesFreeAll();
            model.list.clear();
            if (Eager()) store.BuildIndex();
        }
        ASSERT_EQ(Dump(store), Dump(model)) << "step " << step;
        ASSERT_TRUE(store.CheckConsistency()) << "step " << step;
        ASSERT_EQ(store.Size(), model.list.size());
    }
    // An index built now from the list agrees with the one kept up to date.
    store.BuildIndex();
    EXPECT_TRUE(store.CheckConsistency());
    store.TorvinNodesFreeAll();
    EXPECT_TRUE(store.CheckConsistency());
    EXPECT_EQ(store.Size(), 0u);
}

// A record of `kind` with every field drawn from `rng`: few keys, so that reloads meet stored
// nodes; texts long enough to leave the string's inline buffer, lists present or not.
std::unique_ptr<CMonitorNode> RandomFullRecord(int kind, std::mt19937& rng) {
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto text = [&](const char* stem) {
        const int v = pick(4);
        return v == 0 ? std::string() : std::string(stem) + std::string(v * 9, 'a' + pick(3));
    };
    std::unique_ptr<CMonitorNode> n;
    if (kind == 1) {
        auto g = std::make_unique<CGroupNode>();
        g->deviceCount = pick(4) - 1;
        g->groupType = text("type");
        g->groupText2 = text("t2");
        n = std::move(g);
    } else if (kind == 2) {
        auto d = std::make_unique<CDeviceNode>();
        d->ip = text("ip");
        d->os = text("os");
        d->applications = text("apps");
        d->deviceType = text("dt");
        d->deviceValue = pick(3);
        d->order = pick(3);
        n = std::move(d);
    } else if (kind == 3) {
        auto o = std::make_unique<CObjectNode>();
        o->order = pick(3);
        n = std::move(o);
    } else {
        auto i = std::make_unique<CInstanceNode>();
        i->instanceId = pick(100);
        i->currentValue = text("v");
        i->dataType = static_cast<MetricDataType>(pick(16));
        i->isDynamic = pick(2);
        i->order = pick(3);
        i->iTimer = pick(3);
        i->labelSource = text("src");
        i->eventsEnabled = pick(2);
        i->commandsEnabled = pick(2);
        i->hasTrackingData = pick(2);
        i->realSiteType = pick(3);
        for (int k = pick(3); k > 0; --k) i->metricLabels.emplace_back(k, text("label"));
        for (int k = pick(2); k > 0; --k) i->properties.emplace_back(text("key"), text("value"));
        n = std::move(i);
    }
    const std::string key = std::string(1, static_cast<char>('a' + pick(6)));
    n->id = kind == 3 ? "" : testing::Guid(key[0]);
    n->name = kind == 3 ? key : text("name");
    n->description = text("description");
    n->severity = pick(12);
    n->eventSeverity = pick(5);
    n->expanded = pick(4) == 0;
    n->expired = pick(4) == 0;
    n->outOfService = pick(2);
    n->state = pick(3);
    n->rt = pick(3);
    n->canAck = pick(2);
    n->canEditEvent = pick(2);
    n->canEditThreshold = pick(2);
    n->canDisableMetric = pick(2);
    n->nodeClass = pick(3) * 1000;
    n->nodeState = pick(3);
    return n;
}

bool TextsAndListsEmpty(const CMonitorNode& n) {
    if (!n.name.empty() || !n.id.empty() || !n.description.empty()) return false;
    switch (n.GetKind()) {
        case NodeKind::Group: {
            const auto& g = static_cast<const CGroupNode&>(n);
            return g.groupType.empty() && g.groupText2.empty();
        }
        case NodeKind::Device: {
            const auto& d = static_cast<const CDeviceNode&>(n);
            return d.ip.empty() && d.os.empty() && d.applications.empty() && d.deviceType.empty();
        }
        case NodeKind::Instance: {
            const auto& i = static_cast<const CInstanceNode&>(n);
            return i.currentValue.empty() && i.labelSource.empty() && i.metricLabels.empty() &&
                   i.properties.empty();
        }
        default:
            return true;
    }
}

std::string FullDump(const CNodeStore& store) {
    std::string out;
    store.ForEach([&](const CMonitorNode& n) { out += testing::RecordFields(n) + "\n"; });
    return out;
}

std::size_t PositionOf(const CNodeStore& store, const CMonitorNode* node) {
    std::size_t i = 0;
    for (const CMonitorNode* n = store.Head(); n; n = n->Next(), ++i)
        if (n == node) return i;
    return node ? SIZE_MAX - 1 : SIZE_MAX;
}

// Reloads from records that the store may empty end exactly as reloads that copy the caller's
// records: the same list with every field of every node and the same outcomes after every
// step, among removals, expiry sweeps and expanded nodes. A record is left as it was, or with
// empty texts and lists when it became a new node.
TEST_P(TreeStoreModel, TakingReloadsEndAsCopyingOnes) {
    CNodeStore& copying = store;
    CNodeStore taking;
    if (Eager()) taking.BuildIndex();
    std::vector<MergeOutcome> copied, taken;
    int fresh = 0;  // reloads that took the records (every one a new node)
    for (int step = 0; step < 300; ++step) {
        const unsigned op = Pick(10);
        if (op < 6) {
            int parent = -1;
            if (copying.Size() && Pick(4)) {
                parent = static_cast<int>(Pick(static_cast<unsigned>(copying.Size())));
                const CMonitorNode* p = NodeAt(copying, static_cast<std::size_t>(parent));
                if (p->GetKind() == NodeKind::Instance)
                    parent = static_cast<int>(PositionOf(copying, p->Parent()));
            }
            CMonitorNode* copyParent = parent < 0 ? nullptr : NodeAt(copying, parent);
            CMonitorNode* takeParent = parent < 0 ? nullptr : NodeAt(taking, parent);
            const int kind = copyParent ? KindValue(copyParent->GetKind()) + 1 : 1;
            std::vector<std::unique_ptr<CMonitorNode>> mine, theirs;
            std::vector<const CMonitorNode*> constPointers;
            std::vector<CMonitorNode*> pointers;
            const unsigned seed = static_cast<unsigned>(rng());
            std::mt19937 a(seed), b(seed);
            for (unsigned i = Pick(6); i > 0; --i) {
                mine.push_back(RandomFullRecord(kind, a));
                theirs.push_back(RandomFullRecord(kind, b));
                constPointers.push_back(mine.back().get());
                pointers.push_back(theirs.back().get());
            }
            const bool empty = copyParent ? copyParent->Next() == nullptr ||
                                                KindValue(copyParent->Next()->GetKind()) != kind
                                          : copying.Empty();
            copying.ReloadChildren(copyParent, constPointers.data(), constPointers.size(), copied);
            taking.ReloadChildrenTakingRecords(takeParent, pointers.data(), pointers.size(), taken);
            ASSERT_EQ(taken.size(), copied.size()) << "step " << step;
            bool anyTaken = false;
            for (std::size_t i = 0; i < copied.size(); ++i) {
                EXPECT_EQ(taken[i].inserted, copied[i].inserted) << "step " << step;
                EXPECT_EQ(taken[i].orderChanged, copied[i].orderChanged) << "step " << step;
                EXPECT_EQ(taken[i].reloadChildren, copied[i].reloadChildren) << "step " << step;
                EXPECT_EQ(PositionOf(taking, taken[i].node), PositionOf(copying, copied[i].node))
                    << "step " << step;
                const bool same =
                    testing::RecordFields(*theirs[i]) == testing::RecordFields(*mine[i]);
                EXPECT_TRUE(same || TextsAndListsEmpty(*theirs[i])) << "step " << step;
                anyTaken = anyTaken || !same;
            }
            fresh += anyTaken;
            // Only loads into a parent without children may take anything.
            EXPECT_TRUE(!anyTaken || empty) << "step " << step;
        } else if (op < 7 && copying.Size()) {
            const auto i = static_cast<std::size_t>(Pick(static_cast<unsigned>(copying.Size())));
            const bool expand = Pick(2);
            NodeAt(copying, i)->expanded = expand;
            NodeAt(taking, i)->expanded = expand;
        } else if (op < 8 && copying.Size()) {
            const auto i = static_cast<std::size_t>(Pick(static_cast<unsigned>(copying.Size())));
            copying.RemoveNode(NodeAt(copying, i));
            taking.RemoveNode(NodeAt(taking, i));
        } else if (op < 9 || Pick(8) != 0) {
            EXPECT_EQ(taking.RemoveExpired(), copying.RemoveExpired()) << "step " << step;
        } else {
            copying.TorvinNodesFreeAll();
            taking.TorvinNodesFreeAll();
        }
        ASSERT_EQ(FullDump(taking), FullDump(copying)) << "step " << step;
        ASSERT_TRUE(taking.CheckConsistency()) << "step " << step;
        ASSERT_EQ(taking.IndexBuilt(), copying.IndexBuilt()) << "step " << step;
    }
    EXPECT_GT(fresh, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TreeStoreModel,
                         ::testing::Combine(::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u),
                                            ::testing::Bool()));

// Reloads of one object's instances (and of the groups) whose replies list the children in
// the stored order, in another order, with a key twice or with a changed field: each record
// must reach the node of its key (the same node as before), and the store must match the
// model, whether the stored order is followed or the index has to answer. More records than
// one batch of the store's merge.
TEST(TreeStoreReload, RecordsFindTheirNodesInAnyReplyOrder) {
    struct Case {
        const char* what;
        std::vector<int> keys;  // the reply: keys by number, in reply order
        int changed = -1;       // the record (position) that carries a new description
    };
    std::vector<int> stored;
    for (int i = 0; i < 40; ++i) stored.push_back(i);
    std::vector<int> reversed(stored.rbegin(), stored.rend());
    std::vector<int> rotated = stored;
    std::rotate(rotated.begin(), rotated.begin() + 17, rotated.end());
    std::vector<int> twice = stored;
    twice.insert(twice.begin() + 20, 3);  // key 3 again, later in the reply
    std::vector<int> gap = stored;
    gap.erase(gap.begin() + 5);  // key 5 missing: expires
    gap.push_back(99);           // and a new one
    const Case cases[] = {
        {"same order", stored},     {"same order, one changed", stored, 33},
        {"reversed", reversed, 2},  {"rotated", rotated, 30},
        {"a key twice", twice, 20}, {"one gone, one new", gap, 0},
    };
    auto ref = [](int kind, int key, const std::string& description) {
        Ref r;
        r.kind = kind;
        r.key = "k" + std::to_string(100 + key);
        r.name = kind == 3 ? r.key : "N" + std::to_string(100 + key);
        r.description = description;
        r.order = kind == 4 ? 0 : kDefaultOrder;
        return r;
    };
    for (const Case& c : cases) {
        for (int kind : {1, 4}) {
            SCOPED_TRACE(std::string(c.what) + (kind == 1 ? " (groups)" : " (instances)"));
            CNodeStore store;
            Model model;
            std::vector<MergeOutcome> outcomes;
            auto reload = [&](int parent, const std::vector<Ref>& refs) {
                std::vector<std::unique_ptr<CMonitorNode>> records;
                std::vector<const CMonitorNode*> pointers;
                for (const Ref& r : refs) {
                    records.push_back(MakeRecord(r));
                    pointers.push_back(records.back().get());
                }
                store.ReloadChildren(parent < 0 ? nullptr : NodeAt(store, parent), pointers.data(),
                                     pointers.size(), outcomes);
                model.MarkChildren(parent, refs.empty() ? 1 : refs[0].kind);
                for (const Ref& r : refs) {
                    bool inserted = false;
                    model.Merge(parent, r, inserted);
                }
            };
            // The parent chain group > device > object for instances.
            int parent = -1;
            if (kind == 4) {
                for (int k = 1; k <= 3; ++k) {
                    reload(parent, {ref(k, 0, "p")});
                    parent = static_cast<int>(model.list.size()) - 1;
                }
            }
            std::vector<Ref> first;
            for (int key : stored) first.push_back(ref(kind, key, "d"));
            reload(parent, first);
            std::map<std::string, CMonitorNode*> before;
            store.ForEach([&](CMonitorNode& n) {
                if (KindValue(n.GetKind()) == kind) before[n.id] = &n;
            });
            ASSERT_EQ(before.size(), stored.size());

            std::vector<Ref> again;
            for (std::size_t i = 0; i < c.keys.size(); ++i)
                again.push_back(
                    ref(kind, c.keys[i], static_cast<int>(i) == c.changed ? "new" : "d"));
            reload(parent, again);
            ASSERT_EQ(outcomes.size(), again.size());
            for (std::size_t i = 0; i < again.size(); ++i) {
                const auto it = before.find(again[i].key);
                EXPECT_EQ(outcomes[i].inserted, it == before.end()) << "#" << i;
                if (it != before.end()) {
                    EXPECT_EQ(outcomes[i].node, it->second) << "#" << i;
                }
                ASSERT_NE(outcomes[i].node, nullptr);
                EXPECT_EQ(outcomes[i].node->id, again[i].key) << "#" << i;
            }
            if (c.changed >= 0) {
                EXPECT_EQ(outcomes[c.changed].node->description, "new");
            }
            EXPECT_EQ(Dump(store), Dump(model));
            EXPECT_TRUE(store.CheckConsistency());
        }
    }
}

// A store that grows large and shrinks again keeps its index exact, and the nodes it gave
// back are no longer its own.
TEST(TreeStoreIndex, ManyInsertionsAndRemovalsStayConsistent) {
    CNodeStore store;
    std::vector<MergeOutcome> outcomes;
    std::vector<std::unique_ptr<CMonitorNode>> records;
    std::vector<const CMonitorNode*> pointers;
    auto reload = [&](CMonitorNode* parent, int first, int count) {
        records.clear();
        pointers.clear();
        for (int i = first; i < first + count; ++i) {
            Ref r;
            r.kind = parent ? KindValue(parent->GetKind()) + 1 : 1;
            r.key = "k" + std::to_string(i);
            r.name = r.key;
            records.push_back(MakeRecord(r));
            pointers.push_back(records.back().get());
        }
        store.ReloadChildren(parent, pointers.data(), pointers.size(), outcomes);
    };
    reload(nullptr, 0, 50);
    std::vector<CMonitorNode*> groups;
    store.ForEach([&](CMonitorNode& n) { groups.push_back(&n); });
    for (CMonitorNode* g : groups) reload(g, 0, 40);
    ASSERT_EQ(store.Size(), 50u + 50u * 40u);
    ASSERT_TRUE(store.CheckConsistency());
    // Every other group goes, the rest reload with half of their devices replaced.
    for (std::size_t i = 0; i < groups.size(); i += 2) store.RemoveNode(groups[i]);
    for (std::size_t i = 1; i < groups.size(); i += 2) reload(groups[i], 20, 40);
    EXPECT_EQ(store.RemoveExpired(), 25u * 20u);
    EXPECT_EQ(store.Size(), 25u + 25u * 40u);
    EXPECT_TRUE(store.CheckConsistency());
    EXPECT_FALSE(store.Contains(groups[0]));
    EXPECT_TRUE(store.Contains(groups[1]));
    // A reload finds every device again.
    reload(groups[1], 20, 40);
    for (const MergeOutcome& r : outcomes) EXPECT_FALSE(r.inserted);
    int x = 0;
    EXPECT_FALSE(store.Contains(reinterpret_cast<CMonitorNode*>(&x)));
}

// A store loaded only into empty parents has found every node without its index: the first
// lookup of each kind must still find the node already stored for a key (a lookup into a
// missing index would insert the key a second time).
TEST(TreeStoreIndex, FirstLookupAfterIndexFreeLoadsFindsStoredNodes) {
    enum class Lookup { MergeNode, MergeRecord, ReloadReversed, ReloadGroups, FindAfterRemoval };
    const struct {
        const char* what;
        Lookup lookup;
    } cases[] = {
        {"a single merge adopting the record", Lookup::MergeNode},
        {"a single merge copying the record", Lookup::MergeRecord},
        {"a reload in another order", Lookup::ReloadReversed},
        {"a reload of the groups in another order", Lookup::ReloadGroups},
        {"a merge after a removal", Lookup::FindAfterRemoval},
    };
    auto ref = [](int kind, int key) {
        Ref r;
        r.kind = kind;
        r.key = "k" + std::to_string(key);
        r.name = "n" + std::to_string(key);
        r.order = kind == 1 ? kDefaultOrder : key;
        return r;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CNodeStore store;
        std::vector<MergeOutcome> outcomes;
        std::vector<std::unique_ptr<CMonitorNode>> records;
        auto reload = [&](CMonitorNode* parent, int kind, const std::vector<int>& keys) {
            records.clear();
            std::vector<const CMonitorNode*> pointers;
            for (int key : keys) {
                records.push_back(MakeRecord(ref(kind, key)));
                pointers.push_back(records.back().get());
            }
            store.ReloadChildren(parent, pointers.data(), pointers.size(), outcomes);
        };
        reload(nullptr, 1, {0, 1, 2});
        CMonitorNode* group = NodeAt(store, 1);
        reload(group, 2, {10, 11, 12, 13});
        std::map<std::string, CMonitorNode*> stored;
        store.ForEach([&](CMonitorNode& n) { stored[n.id] = &n; });
        ASSERT_EQ(stored.size(), 7u);
        ASSERT_FALSE(store.IndexBuilt());  // else this case tests nothing

        switch (c.lookup) {
            case Lookup::MergeNode: {
                const MergeOutcome r = store.MergeNode(MakeRecord(ref(2, 12)), group);
                EXPECT_FALSE(r.inserted);
                EXPECT_EQ(r.node, stored["k12"]);
                break;
            }
            case Lookup::MergeRecord: {
                const MergeOutcome r = store.MergeRecord(*MakeRecord(ref(2, 11)), group);
                EXPECT_FALSE(r.inserted);
                EXPECT_EQ(r.node, stored["k11"]);
                break;
            }
            case Lookup::ReloadReversed:
            case Lookup::ReloadGroups: {
                const bool groups = c.lookup == Lookup::ReloadGroups;
                const std::vector<int> keys =
                    groups ? std::vector<int>{2, 1, 0} : std::vector<int>{13, 12, 11, 10};
                reload(groups ? nullptr : group, groups ? 1 : 2, keys);
                ASSERT_EQ(outcomes.size(), keys.size());
                for (std::size_t i = 0; i < keys.size(); ++i) {
                    EXPECT_FALSE(outcomes[i].inserted) << "#" << i;
                    EXPECT_EQ(outcomes[i].node, stored["k" + std::to_string(keys[i])]) << "#" << i;
                }
                break;
            }
            case Lookup::FindAfterRemoval: {
                store.RemoveNode(stored["k11"]);
                const MergeOutcome gone = store.MergeRecord(*MakeRecord(ref(2, 11)), group);
                EXPECT_TRUE(gone.inserted);
                const MergeOutcome kept = store.MergeRecord(*MakeRecord(ref(2, 13)), group);
                EXPECT_FALSE(kept.inserted);
                EXPECT_EQ(kept.node, stored["k13"]);
                break;
            }
        }
        EXPECT_EQ(store.Size(), 7u);
        EXPECT_TRUE(store.CheckConsistency());
    }
}

// Making room in the index keeps every entry findable under its hash, also in runs of
// colliding hashes, and later insertions and removals keep it exact.
TEST(TreeStoreIndex, ReserveKeepsEveryEntry) {
    const struct {
        std::size_t before;   // entries inserted before Reserve
        std::size_t reserve;  // entries in all that Reserve makes room for
    } cases[] = {{0, 0}, {0, 1000}, {10, 5}, {47, 48}, {48, 49}, {100, 3000}, {600, 601}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " then room for " + std::to_string(c.reserve));
        const std::size_t total = std::max(c.before, c.reserve) + 20;
        std::vector<CMonitorNode> nodes(total);
        // Every third hash shares its low bits (the home slot) with the one before.
        auto hash = [](std::size_t i) {
            const std::uint64_t h = (i % 3 == 2 ? i - 1 : i) * 0x9e3779b97f4a7c15ULL;
            return (h & 0xffffffffULL) | (static_cast<std::uint64_t>(i) << 40);
        };
        auto found = [&](CNodeIndex& index, std::size_t i) {
            int hits = 0;
            index.ForEachWithHash(hash(i), [&](CMonitorNode* n) { hits += n == &nodes[i]; });
            return hits;
        };
        CNodeIndex index;
        for (std::size_t i = 0; i < c.before; ++i) index.Insert(hash(i), &nodes[i]);
        index.Reserve(c.reserve);
        EXPECT_TRUE(index.CheckConsistent());
        EXPECT_EQ(index.Size(), c.before);
        for (std::size_t i = c.before; i < total; ++i) index.Insert(hash(i), &nodes[i]);
        for (std::size_t i = 0; i < total; i += 4) index.Erase(hash(i), &nodes[i]);
        EXPECT_TRUE(index.CheckConsistent());
        for (std::size_t i = 0; i < total; ++i) EXPECT_EQ(found(index, i), i % 4 ? 1 : 0) << i;
    }
}

}  // namespace
}  // namespace torvin
