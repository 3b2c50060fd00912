// The plain tree view's compact storage: the slot index, the text blocks and the flat item
// store, each matched against a simple model under long runs of random operations and a table
// of edge cases.
#include "tree/tree_view_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "tree/chunked_array.h"
#include "tree/slot_index.h"
#include "tree/text_block.h"

namespace torvin {
namespace {

// ---------------------------------------------------------------------------------------------
// SlotIndex

// Keys live in an item array; the index must agree with a map from key to slot.
template <typename Key>
void RunSlotIndexAgainstMap(const std::vector<Key>& keys, unsigned seed, int steps) {
    // Seeding with the run's seed replays the same sequence of operations, so a failure reported
    // under a seed can be reproduced.
    std::mt19937 rng(seed);
    // The slot-to-key array stands in for the item store that the index points into, and freed
    // slots go into a pool for reuse.
    std::vector<Key> items;  // slot -> key
    std::vector<std::uint32_t> freeSlots;
    std::unordered_map<Key, std::uint32_t> model;
    SlotIndex<Key> index;
    // Insert receives only a slot, so the key it files under is read back through this lambda; the
    // key must already be in items[s] before Insert is called.
    const auto keyOf = [&](std::uint32_t s) { return items[s]; };
    for (int step = 0; step < steps; ++step) {
        const Key k = keys[rng() % keys.size()];
        const auto it = model.find(k);
        // Cases 0 and 1 both insert, so inserts are twice as likely as erasures and the index
        // grows over a run. Case 3 clears on only 1 step in 64 of its turns.
        switch (rng() % 4) {
            case 0:
            case 1:  // insert when absent
                if (it == model.end()) {
                    std::uint32_t s;
                    // When free slots exist, a coin flip picks reuse or append. A slot can
                    // therefore carry a different key later, so the index cannot assume slots are
                    // handed out in order.
                    if (!freeSlots.empty() && rng() % 2) {
                        s = freeSlots.back();
                        freeSlots.pop_back();
                        // The new key overwrites the stale one before Insert reads it through
                        // keyOf.
                        items[s] = k;
                    } else {
                        s = static_cast<std::uint32_t>(items.size());
                        items.push_back(k);
                    }
                    index.Insert(s, keyOf);
                    model.emplace(k, s);
                }
                break;
            case 2:  // erase, present or not
                // Erase must report whether the key was present, which the model's lookup decides:
                // erasing an absent key returns false and changes nothing.
                ASSERT_EQ(index.Erase(k, keyOf), it != model.end());
                if (it != model.end()) {
                    // items[s] keeps the erased key until the slot is reused, so the Find checks
                    // below also prove that erased keys are not found even though keyOf still
                    // returns them.
                    freeSlots.push_back(it->second);
                    model.erase(it);
                }
                break;
            default:
                if (rng() % 64 == 0) {
                    index.Clear();
                    // After Clear, every slot the model held becomes free; items is not shrunk, so
                    // those slots are reused later.
                    for (const auto& [key, s] : model) freeSlots.push_back(s);
                    model.clear();
                }
                break;
        }
        // Size is checked after every step, including refused inserts of keys already present.
        ASSERT_EQ(index.Size(), model.size());
        // Every key of the run is found exactly where the model has it, or not at all.
        if (step % 16 == 0 || step == steps - 1) {
            for (const Key key : keys) {
                const auto m = model.find(key);
                ASSERT_EQ(index.Find(key, keyOf),
                          m == model.end() ? SlotIndex<Key>::kAbsent : m->second)
                    << "step " << step;
            }
        }
    }
}

// Three key families run under six seeds at 4000 steps each.
TEST(SlotIndex, AgreesWithAMapUnderInsertsAndRemovals) {
    // Keys shaped like the view's (generation << 32 | slot), dense counters, and keys that all
    // share their low bits (the home slot comes from the high bits of a product).
    std::vector<NodeKey> viewKeys, counters, sameLow;
    // For i = 1 the view-shaped key is (8 << 32) | 2. Because i*7%50 repeats every 50 and i%37
    // every 37, these 300 keys are all distinct. sameLow keys have their low 40 bits all zero.
    for (std::uint64_t i = 1; i <= 300; ++i) {
        viewKeys.push_back((i * 7 % 50 + 1) << 32 | (i % 37 + 1));
        counters.push_back(i);
        sameLow.push_back(i << 40);
    }
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RunSlotIndexAgainstMap(viewKeys, seed, 4000);
        RunSlotIndexAgainstMap(counters, seed, 4000);
        RunSlotIndexAgainstMap(sameLow, seed, 4000);
    }
}

// The keys are pointers rather than integers, so SlotIndex is exercised with a pointer key type.
TEST(SlotIndex, PointerKeys) {
    // Aligned pointers into one array: they differ only in a few middle bits.
    static std::uint64_t storage[512];
    std::vector<const std::uint64_t*> keys;
    // Iterating by reference takes the address of each array element, not of a copy.
    for (const std::uint64_t& w : storage) keys.push_back(&w);
    for (unsigned seed = 1; seed <= 4; ++seed) RunSlotIndexAgainstMap(keys, seed, 6000);
}

TEST(SlotIndex, EmptyAndClearedIndexesFindNothing) {
    // Slot 0 holds key 5 and slot 1 holds key 6.
    std::vector<NodeKey> items{5, 6};
    const auto keyOf = [&](std::uint32_t s) { return items[s]; };
    SlotIndex<NodeKey> index;
    // An index that never had an insert must find nothing and refuse erasure.
    EXPECT_EQ(index.Find(5, keyOf), SlotIndex<NodeKey>::kAbsent);
    EXPECT_FALSE(index.Erase(5, keyOf));
    index.Insert(0, keyOf);
    index.Insert(1, keyOf);
    // Find returns the slot, here 1, not the key.
    EXPECT_EQ(index.Find(6, keyOf), 1u);
    index.Clear();
    EXPECT_EQ(index.Size(), 0u);
    EXPECT_EQ(index.Find(6, keyOf), SlotIndex<NodeKey>::kAbsent);
    // Only slot 1 is re-inserted, so key 5 stays absent after the clear.
    index.Insert(1, keyOf);  // usable again after a clear
    EXPECT_EQ(index.Find(6, keyOf), 1u);
}

// ---------------------------------------------------------------------------------------------
// ChunkedArray

TEST(ChunkedArray, ElementsStayInPlaceAcrossGrowthShrinkAndCopy) {
    // Eleven elements fill two chunks and three places of a third.
    ChunkedArray<std::string, 2> a;  // chunks of four
    std::vector<const std::string*> where;
    for (int i = 0; i < 11; ++i) {
        // emplace_back returns a reference to the new element, which is assigned in place.
        a.emplace_back() = "v" + std::to_string(i);
        where.push_back(&a[static_cast<std::size_t>(i)]);
    }
    // Addresses taken while the array was smaller must still hold after later growth, so existing
    // chunks never move.
    for (std::size_t i = 0; i < where.size(); ++i) {
        EXPECT_EQ(&a[i], where[i]) << "element " << i << " moved";
        EXPECT_EQ(a[i], "v" + std::to_string(i));
    }
    // The copy is taken before the shrink, so it must keep all eleven elements independently of a.
    ChunkedArray<std::string, 2> copy(a);
    // shrink(5) keeps the first five elements at their old addresses.
    a.shrink(5);
    EXPECT_EQ(a.size(), 5u);
    EXPECT_EQ(&a[4], where[4]);
    // Place 5 held "v5" before the shrink, so an empty result shows the dropped elements were not
    // left behind for reuse.
    EXPECT_EQ(a.emplace_back(), "") << "a reused place starts empty";
    EXPECT_EQ(a.emplace_back(), "");
    ASSERT_EQ(copy.size(), 11u);
    for (std::size_t i = 0; i < copy.size(); ++i) EXPECT_EQ(copy[i], "v" + std::to_string(i));
    a.clear();
    EXPECT_TRUE(a.empty());
}

// ---------------------------------------------------------------------------------------------
// TextBlock

TEST(TextBlock, KeepsEveryTextAsGiven) {
    // The explicit length keeps the embedded NUL; built from the literal alone, the string would
    // end after "a".
    const std::string nul("a\0b", 3);
    // The lengths sit on each side of the largest one-byte and two-byte unsigned values (255 and
    // 65535), matching the case names below.
    const std::string b255(255, 'x'), b256(256, 'y'), b65535(65535, 'z'), b65536(65536, 'w');
    struct Case {
        const char* what;
        std::vector<std::string> texts;  // four texts
    };
    const Case cases[] = {
        {"all empty", {"", "", "", ""}},
        {"first only", {"first", "", "", ""}},
        {"last only", {"", "", "", "last"}},
        {"gaps", {"a", "", "ccc", ""}},
        {"all set", {"one", "two", "three", "four"}},
        {"a NUL inside", {nul, "", nul, "x"}},
        {"one-byte lengths at their end", {b255, "", "q", b255}},
        {"two-byte lengths", {"", b256, "q", ""}},
        {"two-byte lengths at their end", {b65535, "", "", "e"}},
        {"four-byte lengths", {"s", b65536, "", b256}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Assign takes views, so the case's own strings must outlive the call.
        const std::string_view views[4] = {c.texts[0], c.texts[1], c.texts[2], c.texts[3]};
        TextBlock<4> block;
        block.Assign(views);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(block.Get(i), c.texts[i]) << i;
        // Indexes outside 0..3 return an empty text rather than failing.
        EXPECT_EQ(block.Get(-1), "");
        EXPECT_EQ(block.Get(4), "");
        // Copies are deep, moves take the texts along.
        TextBlock<4> copy(block);
        TextBlock<4> assigned;
        assigned = block;
        // Clearing the original after copying shows the copies do not share storage with it.
        block.Assign({"", "", "", ""});
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(copy.Get(i), c.texts[i]);
            EXPECT_EQ(assigned.Get(i), c.texts[i]);
        }
        // The move source is the copy, whose texts were checked above, so the moved-to block must
        // carry them over unchanged.
        TextBlock<4> moved(std::move(copy));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(moved.Get(i), c.texts[i]);
    }
}

TEST(TextBlock, ReassignsFromItsOwnTexts) {
    TextBlock<3> block;
    block.Assign({"alpha", "beta", ""});
    // Swapped and repeated views into the block that is replaced.
    const std::string_view again[3] = {block.Get(1), block.Get(0), block.Get(1)};
    block.Assign(again);
    EXPECT_EQ(block.Get(0), "beta");
    EXPECT_EQ(block.Get(1), "alpha");
    // Index 2 repeats the view used for index 1, so a duplicated source must be copied twice.
    EXPECT_EQ(block.Get(2), "beta");
}

// ---------------------------------------------------------------------------------------------
// CTreeViewState against a simple model of a tree view

// What a tree view should show: items with a child list each, changed as the lists say.
struct ModelView {
    struct Node {
        // Roots have kNoNodeKey as parent.
        NodeKey parent = kNoNodeKey;
        std::vector<NodeKey> children;
        std::string text;
        std::int32_t icon = 0;
        bool placeholder = false;
        bool expanded = false;
    };
    // An ordered map makes iteration order depend only on the keys, so someKey's pick is
    // reproducible per seed.
    std::map<NodeKey, Node> items;
    std::vector<NodeKey> roots;

    // A null result for an unknown parent is what makes Apply refuse such an insert.
    std::vector<NodeKey>* Siblings(NodeKey parent) {
        if (parent == kNoNodeKey) return &roots;
        auto it = items.find(parent);
        return it == items.end() ? nullptr : &it->second.children;
    }
    // The child list is copied before the node is erased, because erasing destroys it. The
    // recursion goes as deep as the subtree, which is 2000 levels in the removal test.
    void Erase(NodeKey k) {
        const std::vector<NodeKey> children = items.at(k).children;
        items.erase(k);
        for (NodeKey c : children) Erase(c);
    }
    // Each refusal returns before anything is changed, so a refused change leaves the model as it
    // was.
    bool Apply(const TreeChange& c) {
        using T = TreeChange::Type;
        using W = TreeChange::Where;
        switch (c.type) {
            case T::Clear:
                items.clear();
                roots.clear();
                return true;
            case T::Insert: {
                std::vector<NodeKey>* s = Siblings(c.parent);
                // Refuses key 0 (kNoNodeKey), a key already in use, and an unknown parent.
                if (!s || c.key == kNoNodeKey || items.count(c.key)) return false;
                auto pos = s->end();
                if (c.where == W::First) {
                    pos = s->begin();
                } else if (c.where == W::After) {
                    pos = std::find(s->begin(), s->end(), c.after);
                    if (pos == s->end()) return false;
                    ++pos;
                } else if (c.where == W::Sorted) {
                    pos = std::find_if(s->begin(), s->end(),
                                       [&](NodeKey k) { return items.at(k).text > c.text; });
                }
                s->insert(pos, c.key);
                // Any other Where value leaves pos at the end. The new node starts with no
                // children.
                items[c.key] = Node{c.parent, {}, c.text, c.icon, c.placeholder, c.expanded};
                return true;
            }
            case T::Update: {
                auto it = items.find(c.key);
                if (it == items.end()) return false;
                // Update changes only text and icon, and never moves the item, even one placed by
                // Sorted.
                it->second.text = c.text;
                it->second.icon = c.icon;
                return true;
            }
            case T::Remove: {
                auto it = items.find(c.key);
                if (it == items.end()) return false;
                // The key leaves its parent's list first, then its whole subtree leaves items.
                std::erase(*Siblings(it->second.parent), c.key);
                Erase(c.key);
                return true;
            }
            case T::SetExpanded: {
                auto it = items.find(c.key);
                if (it == items.end()) return false;
                it->second.expanded = c.expanded;
                return true;
            }
            // Only the roots are sorted; the stable sort keeps equal texts in their earlier order.
            case T::SortRoots:
                std::stable_sort(roots.begin(), roots.end(), [&](NodeKey a, NodeKey b) {
                    return items.at(a).text < items.at(b).text;
                });
                return true;
        }
        return false;
    }
    // Pre-order walk, one line per item: depth, key, text, icon, then "+" if expanded and "p" if a
    // placeholder, for example "0 3 t5 2+". Children are listed whether or not the parent is
    // expanded.
    void Walk(const std::vector<NodeKey>& level, int depth, std::vector<std::string>& out) const {
        for (NodeKey k : level) {
            const Node& n = items.at(k);
            out.push_back(std::to_string(depth) + " " + std::to_string(k) + " " + n.text + " " +
                          std::to_string(n.icon) + (n.expanded ? "+" : "") +
                          (n.placeholder ? "p" : ""));
            Walk(n.children, depth + 1, out);
        }
    }
    std::vector<std::string> Shown() const {
        std::vector<std::string> out;
        Walk(roots, 0, out);
        return out;
    }
};

// Builds the same line format from the view's ForEach, so equal lists mean the same order, depth
// and fields.
std::vector<std::string> Shown(const CTreeViewState& view) {
    std::vector<std::string> out;
    view.ForEach([&](const CTreeViewState::Item& i, int depth) {
        out.push_back(std::to_string(depth) + " " + std::to_string(i.key) + " " +
                      std::string(i.text()) + " " + std::to_string(i.icon) +
                      (i.expanded ? "+" : "") + (i.placeholder ? "p" : ""));
    });
    return out;
}

// The view agrees with the model in order, depth, texts, flags, links and lookups.
void ExpectSame(const CTreeViewState& view, const ModelView& model) {
    // An ASSERT failure here returns from this helper only; callers stop by checking
    // HasFatalFailure.
    ASSERT_EQ(Shown(view), model.Shown());
    ASSERT_EQ(view.Size(), model.items.size());
    ASSERT_EQ(view.Roots(), model.roots);
    for (const auto& [key, node] : model.items) {
        const CTreeViewState::Item* item = view.Find(key);
        ASSERT_NE(item, nullptr) << key;
        ASSERT_EQ(item->key, key);
        // Child lists are compared as ordered vectors, so order matters as well as membership.
        ASSERT_EQ(view.Children(*item), node.children) << key;
        const CTreeViewState::Item* parent = view.ParentOf(*item);
        ASSERT_EQ(parent ? parent->key : kNoNodeKey, node.parent) << key;
    }
}

TreeChange Insert(NodeKey key, NodeKey parent, TreeChange::Where where, std::string text,
                  NodeKey after = kNoNodeKey) {
    TreeChange c;
    c.type = TreeChange::Type::Insert;
    c.key = key;
    c.parent = parent;
    c.where = where;
    c.after = after;
    c.text = std::move(text);
    return c;
}

// Only type and key are set; every other field keeps its default.
TreeChange Of(TreeChange::Type type, NodeKey key) {
    TreeChange c;
    c.type = type;
    c.key = key;
    return c;
}

// Applies `c` to both, one change a list; both must accept or both refuse.
void ApplyBoth(CTreeViewState& view, ModelView& model, TreeChange c) {
    // The model goes first, because c is then moved into the list.
    const bool fits = model.Apply(c);
    TreeChangeList list;
    list.changes.push_back(std::move(c));
    ASSERT_EQ(view.Apply(list), fits);
}

TEST(TreeViewState, AgreesWithASimpleModelUnderRandomChangeLists) {
    using T = TreeChange::Type;
    using W = TreeChange::Where;
    // Twelve seeds of 1500 random changes each.
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        CTreeViewState view;
        ModelView model;
        NodeKey nextKey = 1;
        // Mostly keys of live items; sometimes a removed or never-used key.
        auto someKey = [&]() -> NodeKey {
            // When items exist, seven picks in eight return a live key.
            if (!model.items.empty() && rng() % 8 != 0) {
                auto it = model.items.begin();
                std::advance(it, rng() % model.items.size());
                return it->first;
            }
            // Otherwise half the picks return kNoNodeKey and half a key from 1 to nextKey+3, which
            // may be live, removed or never used.
            return rng() % 2 ? kNoNodeKey : 1 + rng() % (nextKey + 3);
        };
        // Only 40 distinct texts, so Sorted inserts and SortRoots regularly meet ties.
        auto text = [&] { return "t" + std::to_string(rng() % 40); };
        for (int step = 0; step < 1500; ++step) {
            // Out of 100: 50 inserts, 15 updates, 15 removals, 12 expansions, 7 root sorts and 1
            // clear.
            const unsigned op = rng() % 100;
            TreeChange c;
            if (op < 50) {
                // rng()%4 picks one of the first four Where values.
                const W where = static_cast<W>(rng() % 4);
                // Fresh keys mostly; now and then a key already in use (refused).
                const NodeKey key = rng() % 20 ? nextKey++ : someKey();
                const NodeKey parent = rng() % 4 ? someKey() : kNoNodeKey;
                // A sibling is chosen only for After; otherwise after stays 0.
                c = Insert(key, parent, where, text(), where == W::After ? someKey() : 0);
                c.placeholder = rng() % 5 == 0;
                c.expanded = rng() % 3 == 0;
                c.icon = static_cast<std::int32_t>(rng() % 9);
            } else if (op < 65) {
                c = Of(T::Update, someKey());
                c.text = text();
                c.icon = static_cast<std::int32_t>(rng() % 9);
            } else if (op < 80) {
                c = Of(T::Remove, someKey());
            } else if (op < 92) {
                c = Of(T::SetExpanded, someKey());
                c.expanded = rng() % 2;
            } else if (op < 99) {
                c = Of(T::SortRoots, kNoNodeKey);
            } else {
                c = Of(T::Clear, kNoNodeKey);
            }
            ApplyBoth(view, model, c);
            // Every 25 steps the view is compared, and a copy must match on its own.
            if (step % 25 == 0) {
                ExpectSame(view, model);
                // A copy is a view of its own with the same items.
                CTreeViewState copy(view);
                ExpectSame(copy, model);
            }
            // A failed ASSERT aborts only the helper it is in, so this return ends the test
            // instead of letting one failure cascade.
            if (::testing::Test::HasFatalFailure()) return;
        }
        ExpectSame(view, model);
    }
}

TEST(TreeViewState, RefusesChangesThatDoNotFit) {
    using T = TreeChange::Type;
    using W = TreeChange::Where;
    struct Case {
        const char* what;
        TreeChange change;
    };
    // Beside the tree a (b, c) and d.
    const Case cases[] = {
        {"key 0", Insert(kNoNodeKey, kNoNodeKey, W::Last, "x")},
        {"a key in use", Insert(2, kNoNodeKey, W::Last, "x")},
        {"an unknown parent", Insert(9, 42, W::Last, "x")},
        {"after an unknown sibling", Insert(9, 1, W::After, "x", 42)},
        {"after an item of another parent", Insert(9, 1, W::After, "x", 4)},
        {"after the parent itself", Insert(9, 1, W::After, "x", 1)},
        {"an update of an unknown key", Of(T::Update, 42)},
        {"a removal of an unknown key", Of(T::Remove, 42)},
        {"an expansion of an unknown key", Of(T::SetExpanded, 42)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTreeViewState view;
        ModelView model;
        // The setup goes through ApplyBoth, so the model holds the same four items.
        for (TreeChange t : {Insert(1, 0, W::Last, "a"), Insert(2, 1, W::Last, "b"),
                             Insert(3, 1, W::Last, "c"), Insert(4, 0, W::Last, "d")})
            ApplyBoth(view, model, std::move(t));
        TreeChangeList list;
        list.changes.push_back(c.change);
        // The view, after refusing, equals a model that got neither change, so the list's later
        // change leaves no trace.
        list.changes.push_back(Insert(5, 0, W::Last, "after"));  // skipped
        EXPECT_FALSE(view.Apply(list));
        ExpectSame(view, model);
    }
}

TEST(TreeViewState, RemovalsFreeWholeSubtreesAndSlotsAreReused) {
    using T = TreeChange::Type;
    using W = TreeChange::Where;
    CTreeViewState view;
    ModelView model;
    // A deep chain and a wide level, removed and rebuilt several times: every removed key is
    // gone, and the view ends as the model does.
    NodeKey key = 1;
    for (int round = 0; round < 5; ++round) {
        const NodeKey top = key++;
        // Root texts cycle top0, top1, top2, so Sorted inserts meet equal texts from earlier
        // rounds.
        ApplyBoth(view, model, Insert(top, 0, W::Sorted, "top" + std::to_string(round % 3)));
        NodeKey parent = top;
        // A 2000-level chain checks depth handling in ForEach, Children, ParentOf and removal.
        for (int depth = 0; depth < 2000; ++depth) {
            ApplyBoth(view, model, Insert(key, parent, W::Last, "deep"));
            parent = key++;
        }
        // Alternating First and Last places the 300 wide children on both ends of the level.
        for (int i = 0; i < 300; ++i)
            ApplyBoth(view, model, Insert(key++, top, i % 2 ? W::First : W::Last, "wide"));
        ExpectSame(view, model);
        // Rounds 0, 2 and 4 remove whichever root comes first. Each top holds 2301 items (itself,
        // 2000 in the chain, 300 wide), all of which must go.
        if (round % 2 == 0) {
            const NodeKey first = model.roots.front();
            ApplyBoth(view, model, Of(T::Remove, first));
            EXPECT_EQ(view.Find(first), nullptr);
            ExpectSame(view, model);
        }
    }
    // Key 0 is ignored by SortRoots; after the sort, removed subtrees must not reappear.
    ApplyBoth(view, model, Of(T::SortRoots, 0));
    ExpectSame(view, model);
    ApplyBoth(view, model, Of(T::Clear, 0));
    EXPECT_EQ(view.Size(), 0u);
    EXPECT_TRUE(view.Roots().empty());
    // The view must accept inserts again after a clear.
    ApplyBoth(view, model, Insert(key, 0, W::First, "again"));
    ExpectSame(view, model);
}

}  // namespace
}  // namespace torvin
