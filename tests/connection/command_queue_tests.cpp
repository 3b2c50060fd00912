// The command queue against a plain list that answers every "already queued?" question by a
// scan of its entries: random operations must leave both with the same entries in the same
// order, give the same answers, and keep the queue's counts exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "connection/command_queue.h"

namespace torvin::test {
namespace {

using C = ConnectionCommand;

// Distinct node addresses; the queue never dereferences them.
constexpr int kNodes = 512;

CMonitorNode* FakeNode(int i) {
    static char storage[kNodes];
    return reinterpret_cast<CMonitorNode*>(&storage[i]);
}

bool SessionDrop(const QueuedCommand& e) {
    return e.command == C::LOADGROUPS || e.command == C::LOADINSTANCES || e.command == C::IDLE ||
           e.node || e.key != kNoNodeKey;
}

// The reference: every rule as a scan of the list.
struct ModelQueue {
    std::vector<QueuedCommand> entries;

    bool PushUnique(const QueuedCommand& e) {
        const bool queued = std::any_of(entries.begin(), entries.end(), [&](const auto& q) {
            if (e.node) return q.node == e.node && q.command == e.command;
            if (e.key != kNoNodeKey) return q.key == e.key && q.command == e.command;
            return q.command == e.command;
        });
        if (!queued) entries.push_back(e);
        return !queued;
    }
    std::optional<QueuedCommand> Take() {
        if (entries.empty()) return std::nullopt;
        QueuedCommand e = entries.front();
        entries.erase(entries.begin());
        return e;
    }
};

bool Same(const QueuedCommand& a, const QueuedCommand& b) {
    return a.command == b.command && a.node == b.node && a.key == b.key && a.param == b.param;
}

bool SameEntries(const std::vector<QueuedCommand>& a, const std::vector<QueuedCommand>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), Same);
}

TEST(CommandQueue, MatchesTheScanningModelOverRandomOperations) {
    const C commands[] = {C::LOADGROUPS, C::LOADDEVICES, C::LOADINSTANCES, C::ACKALARMS, C::IDLE};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        CCommandQueue q;
        ModelQueue m;
        // Phases that favour growth, then forgetting, so that tombstones pile up and the
        // storage is compacted while entries remain (many nodes: one forget seldom empties it).
        for (int step = 0; step < 6000; ++step) {
            const bool growing = (step / 500) % 2 == 0;
            const int op = pick(100);
            QueuedCommand e;
            e.command = commands[pick(5)];
            if (op < (growing ? 60 : 20)) {
                switch (pick(3)) {
                    case 0:
                        e.node = FakeNode(pick(kNodes));
                        break;
                    case 1:
                        e.key = static_cast<NodeKey>(pick(16));
                        break;
                    default:
                        break;
                }
                ASSERT_EQ(q.PushUnique(e), m.PushUnique(e)) << "seed " << seed << " step " << step;
            } else if (op < (growing ? 70 : 30)) {
                e.key = static_cast<NodeKey>(pick(3) == 0 ? kNoNodeKey : pick(16));
                e.param = std::make_shared<CommandParam>();
                q.Push(e);
                m.entries.push_back(e);
            } else if (op < (growing ? 85 : 60)) {
                const std::optional<QueuedCommand> a = q.Take();
                const std::optional<QueuedCommand> b = m.Take();
                ASSERT_EQ(a.has_value(), b.has_value());
                if (a) {
                    ASSERT_TRUE(Same(*a, *b));
                }
            } else if (op < 97) {
                CMonitorNode* node = FakeNode(pick(kNodes));
                q.ForgetNode(node);
                std::erase_if(m.entries, [&](const QueuedCommand& x) { return x.node == node; });
            } else if (op < 99) {
                const std::size_t before = m.entries.size();
                std::erase_if(m.entries, SessionDrop);
                ASSERT_EQ(q.DropIf(SessionDrop), before - m.entries.size());
            } else {
                q.Clear();
                m.entries.clear();
            }
            ASSERT_TRUE(SameEntries(q.Entries(), m.entries)) << "seed " << seed << " step " << step;
            ASSERT_EQ(q.Size(), m.entries.size());
            ASSERT_TRUE(q.CheckConsistency()) << "seed " << seed << " step " << step;
            for (const C c : commands) {
                const auto n =
                    std::count_if(m.entries.begin(), m.entries.end(),
                                  [&](const QueuedCommand& x) { return x.command == c; });
                ASSERT_EQ(q.CountOf(c), static_cast<std::size_t>(n));
            }
        }
    }
}

// A forgotten node's commands leave the queue from its middle; what was queued after them is
// still taken in order and may be queued again once taken.
TEST(CommandQueue, ForgottenNodeLeavesTheMiddle) {
    CCommandQueue q;
    ASSERT_TRUE(q.PushUnique({C::LOADDEVICES, FakeNode(1), kNoNodeKey, nullptr}));
    ASSERT_TRUE(q.PushUnique({C::LOADOBJECTS, FakeNode(2), kNoNodeKey, nullptr}));
    ASSERT_TRUE(q.PushUnique({C::LOADDEVICES, FakeNode(3), kNoNodeKey, nullptr}));
    EXPECT_FALSE(q.PushUnique({C::LOADOBJECTS, FakeNode(2), kNoNodeKey, nullptr}));
    EXPECT_FALSE(q.PushUnique({C::LOADDEVICES, nullptr, kNoNodeKey, nullptr}));  // node-less
    q.ForgetNode(FakeNode(2));
    EXPECT_EQ(q.CountOf(C::LOADOBJECTS), 0u);
    EXPECT_TRUE(q.PushUnique({C::LOADOBJECTS, nullptr, kNoNodeKey, nullptr}));
    EXPECT_EQ(q.Take()->node, FakeNode(1));
    EXPECT_EQ(q.Take()->node, FakeNode(3));
    EXPECT_EQ(q.Take()->node, nullptr);
    EXPECT_FALSE(q.Take().has_value());
    EXPECT_TRUE(q.PushUnique({C::LOADDEVICES, FakeNode(1), kNoNodeKey, nullptr}));
    EXPECT_TRUE(q.CheckConsistency());
}

// Forgetting most of a long queue compacts its storage; nodes forgotten afterwards must still
// be found, and the survivors keep their order.
TEST(CommandQueue, ForgettingStaysExactAcrossCompaction) {
    CCommandQueue q;
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(q.PushUnique({C::LOADOBJECTS, FakeNode(i), kNoNodeKey, nullptr}));
    // A third goes, then the second third: storage is compacted half way through it.
    for (int rest : {0, 1}) {
        for (int i = 0; i < 300; ++i)
            if (i % 3 == rest) q.ForgetNode(FakeNode(i));
        ASSERT_TRUE(q.CheckConsistency());
    }
    ASSERT_EQ(q.Size(), 100u);
    int previous = -1;
    while (std::optional<QueuedCommand> e = q.Take()) {
        const int at = static_cast<int>(reinterpret_cast<char*>(e->node) -
                                        reinterpret_cast<char*>(FakeNode(0)));
        EXPECT_EQ(at % 3, 2);
        EXPECT_GT(at, previous);
        previous = at;
    }
}

}  // namespace
}  // namespace torvin::test
