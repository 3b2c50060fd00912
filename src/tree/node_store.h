// The node store: every node of the installation in one doubly linked list in pre-order (each
// group followed by its devices, each device by its objects, each object by its instances).
//
// Ownership: the store owns every node linked into it; nodes enter through InsertNode/MergeNode
// (as unique_ptr) and are destroyed only by RemoveNode, TorvinNodesFreeAll or the store's
// destructor. Node pointers handed out stay valid until then.
//
// Beside the list the store keeps an index (parent, kind, key) -> node and each node's
// structural parent, so that merging one record and finding an ancestor cost O(1) instead of a
// walk over the list. The list order, the identity rules (TorvinNodesAreEqual) and the ancestor
// rule (nearest preceding node of a kind) are unchanged by the index. The index is built at
// the first lookup that needs it and kept up to date from then on: loads into empty parents
// and reloads whose replies follow the stored order find every node without it, so a store
// that only sees those never pays for it.
//
// Nodes the store builds itself (MergeRecord) live in its arena (node_arena.h); nodes handed
// in as unique_ptr are adopted as they are. Both kinds behave the same to every caller.
//
// Threads: the store does not lock by itself. The connection thread owns it: it is the only
// writer and holds Lock() around each batch of writes (one merged reply, one set of labels),
// and its tree view model (tree_view_model.h) reads nodes, sets `expanded` and removes the
// expired nodes under the same lock. No node pointer leaves that thread: front ends get plain
// change lists keyed by NodeKey and apply them on their own threads. Another thread may read
// node fields only while it holds Lock() (torvinctl's chart command looks up one instance so),
// and must not keep a pointer past it.
//
// The identity fields of stored nodes (`id`, and `name` of objects) must not be changed by
// hand: the merge keeps them. Any other field a record carries, changed by hand, must be
// followed by CMonitorNode::ForgetRecordLine (SetOutOfService does it): a reload skips a record
// whose line has not changed since the node's last merge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tree/monitor_node.h"
#include "tree/node_arena.h"
#include "tree/node_index.h"

namespace torvin {

struct MergeOutcome {
    CMonitorNode* node = nullptr;  // the stored node now holding the record (null: dropped)
    bool inserted = false;         // the record was new and was inserted
    // An object came back with a different order: the old node is now expired and the caller
    // reloads the device's objects so that it comes back at its new place.
    bool orderChanged = false;
    // The node is expanded: the caller reloads its children.
    bool reloadChildren = false;
};

// One record of a reply for ReloadChildren's entry form.
struct ReloadEntry {
    // The parsed record. With `same` set: null, or for a metric instance a record that only
    // carries the labels fetched for it (and their data type).
    const CMonitorNode* record = nullptr;
    // The stored child whose last merged record line equals this record's (MatchLine).
    CMonitorNode* same = nullptr;
    RecordFingerprint fingerprint;  // of the record's line; kept by the node it merges into
};

// Gives ReloadChildren the parsed record of an entry whose `same` node it cannot take as
// unchanged after all (another record of the reply merged into it first, or a local change
// since the match). Null only when the line does not parse.
class IReloadLines {
  public:
    virtual const CMonitorNode* ParseEntry(std::size_t entry) = 0;

  protected:
    ~IReloadLines() = default;
};

class CNodeStore {
  public:
    CNodeStore() = default;
    ~CNodeStore();
    CNodeStore(const CNodeStore&) = delete;
    CNodeStore& operator=(const CNodeStore&) = delete;

    [[nodiscard]] std::unique_lock<std::mutex> Lock() const {
        return std::unique_lock<std::mutex>(mutex_);
    }

    CMonitorNode* Head() const { return head_; }
    CMonitorNode* Tail() const { return tail_; }
    std::size_t Size() const { return size_; }
    bool Empty() const { return head_ == nullptr; }
    // True while `node` is a node of this store (reads `node` only once the arena knows it for
    // a live node of its own; one built by CreateUnlinked counts only once linked).
    bool Contains(const CMonitorNode* node) const {
        return node && ((arena_.Owns(node) && node->kind_ != kUnlinkedKind) ||
                        (!adopted_.empty() && adopted_.count(node) != 0));
    }

    // The first node after `node`'s subtree (null at the end of the list).
    static CMonitorNode* SubtreeEnd(const CMonitorNode* node);
    // The first stored node of `kind` whose id is `id` (groups, devices, instances).
    CMonitorNode* FindById(NodeKind kind, const std::string& id) const;

    // Links `record` at its place: start at `parent` (or the head), pass nodes until the first
    // one that the new node goes before-or-with. A new device recounts its group's deviceCount.
    CMonitorNode* InsertNode(std::unique_ptr<CMonitorNode> record, CMonitorNode* parent);
    // Finds the node equal to `record` (in `parent`'s subtree, or anywhere without a parent)
    // and updates it, or inserts the record when there is none.
    MergeOutcome MergeNode(std::unique_ptr<CMonitorNode> record, CMonitorNode* parent);
    // The same merge from a record that stays the caller's: an update copies its fields, an
    // insertion builds a stored node of the record's kind with a copy of them. The record
    // must be of the class of its kind (CGroupNode for a group, ...).
    MergeOutcome MergeRecord(const CMonitorNode& record, CMonitorNode* parent);
    // A reload of `parent`'s children (null: of the groups) from one reply: exactly
    // MarkExpiredForReload(parent) followed by MergeRecord of each record in order, with one
    // outcome per record in `outcomes`. Faster than single merges because the lookups of
    // neighbouring records overlap.
    void ReloadChildren(CMonitorNode* parent, const CMonitorNode* const* records, std::size_t count,
                        std::vector<MergeOutcome>& outcomes);
    // The same reload from entries, some of them lines known unchanged: such an entry's node
    // counts as merged with the record it was last merged from (no field is copied but the
    // labels carried), as long as no record of this reply merged into it before and it still
    // holds the entry's fingerprint; else `lines` parses the entry and it is merged as a
    // record. Every merged record leaves its fingerprint in its node. The entries' `same`
    // nodes must come from MatchLine at the current Generation().
    void ReloadChildren(CMonitorNode* parent, const ReloadEntry* entries, std::size_t count,
                        IReloadLines& lines, std::vector<MergeOutcome>& outcomes);
    // Finds, line by line in reply order, the stored child of `parent` (null: the groups) that
    // was last merged from a record line with the given fingerprint, or null. Children are
    // followed in their stored order, stepping over single inserted or removed records;
    // nothing matches while keys may be shared (a merge might then pick another node).
    struct LineMatch {
        const CMonitorNode* parent = nullptr;
        CMonitorNode* hint = nullptr;     // the child the next line most likely came from
        CMonitorNode* skipped = nullptr;  // passed at the last miss (the line may be new)
        std::uintptr_t step = 0;          // from one candidate to the next in memory
    };
    LineMatch BeginLineMatch(const CMonitorNode* parent) const;
    CMonitorNode* MatchLine(LineMatch& match, const RecordFingerprint& fingerprint) const;
    // Counts the changes that can spoil a MatchLine result: removals of nodes (node pointers
    // taken at one value stay valid while it holds) and the first node that may share a key.
    // Plain insertions do not count: a match stays the node its line's merge would find.
    std::uint64_t Generation() const { return generation_; }
    // True when `parent` (null: the root) has stored children.
    bool HasChildren(const CMonitorNode* parent) const {
        return parent ? parent->childCount_ != 0 : !groups_.empty();
    }
    // ReloadChildren from records that the store may empty: where every record becomes a new
    // node (the first load under `parent`), each new node takes the record's texts and lists
    // instead of a copy of them. The store, the outcomes and the stored nodes' fields are
    // exactly those of ReloadChildren; the records are left with empty texts and lists
    // wherever they were taken (ready to be parsed into again), and as they were otherwise.
    void ReloadChildrenTakingRecords(CMonitorNode* parent, CMonitorNode* const* records,
                                     std::size_t count, std::vector<MergeOutcome>& outcomes);
    // A node of the class of `kind` (a device, an object or an instance), at its defaults, that
    // the caller fills as a record before ReloadChildrenLinking stores it as it is: a load can
    // then parse straight into the nodes it stores. It is no node of the store meanwhile
    // (Contains is false, no walk or lookup meets it), and goes back with DestroyUnlinked
    // unless a ReloadChildrenLinking took it. Like every write, under Lock(); filling it
    // needs no lock (nothing else can reach it).
    CMonitorNode* CreateUnlinked(NodeKind kind);
    void DestroyUnlinked(CMonitorNode* node);
    // ReloadChildrenTakingRecords from nodes of CreateUnlinked filled as records: where every
    // record becomes a new node, each node is linked itself instead of a new node taking its
    // fields; else they are merged as ReloadChildren merges records, and destroyed. The store
    // and the outcomes are exactly those of ReloadChildrenTakingRecords from the same records;
    // each node given is stored or destroyed after it.
    void ReloadChildrenLinking(CMonitorNode* parent, CMonitorNode* const* nodes, std::size_t count,
                               std::vector<MergeOutcome>& outcomes);
    // Unlinks and destroys `node` together with its subtree (its descendants would otherwise
    // be taken for children of the preceding sibling). A device first recounts its group.
    void RemoveNode(CMonitorNode* node);
    // Destroys every node.
    void TorvinNodesFreeAll();
    // Removes every expired node with its subtree; returns how many nodes were destroyed.
    std::size_t RemoveExpired();

    // Reload cycle: marks what a reply replaces as expired. Without a parent every group;
    // with one, the direct children of `parent`.
    void MarkExpiredForReload(CMonitorNode* parent);

    // Called with each node just before the store destroys it (e.g. to drop queued commands
    // that point at it); not called by the store's destructor.
    void SetRemoveListener(std::function<void(const CMonitorNode*)> listener) {
        removeListener_ = std::move(listener);
    }

    template <typename F>
    void ForEach(F&& f) const {
        for (CMonitorNode* n = head_; n; n = n->next_) f(*n);
    }

    // True when the links, the next-sibling links, the list of groups and the index agree
    // with the list (the index, once built, holding exactly the stored nodes but those of kind
    // None, under their current keys; before that, nothing); for tests.
    bool CheckConsistency() const;
    // Builds the index now instead of at the first lookup that needs it (no change to what
    // any call returns); for tests.
    void BuildIndex() { EnsureIndex(); }
    bool IndexBuilt() const { return indexBuilt_; }

  private:
    static std::uint64_t KeyHash(const CMonitorNode* parent, NodeKind kind, std::string_view key);
    static std::string_view KeyOf(const CMonitorNode& n) { return KeyOf(n, n.GetKind()); }
    // The same for a node of a kind known already (no virtual call).
    static std::string_view KeyOf(const CMonitorNode& n, NodeKind kind);
    // True when records of `kind` under `parent` are its direct children (the indexed case).
    static bool IsDirectChild(NodeKind kind, const CMonitorNode* parent);
    // `hash`, when given, is KeyHash(parent, kind, key) of the record.
    CMonitorNode* FindEqual(const CMonitorNode& record, CMonitorNode* parent,
                            const std::uint64_t* hash = nullptr) const;
    MergeOutcome MergeRecordHashed(const CMonitorNode& record, CMonitorNode* parent,
                                   const std::uint64_t* hash);
    // Builds and places a stored copy of `record` (MergeRecord when nothing is equal to it).
    // `after`: see Place.
    // `take`: the new node takes the record's texts and lists (the record is the caller's
    // mutable record, see ReloadChildrenTakingRecords).
    MergeOutcome InsertCopy(const CMonitorNode& record, CMonitorNode* parent,
                            const std::uint64_t* hash, CMonitorNode* after = nullptr,
                            bool take = false);
    // How InsertAllNew stores its records: copies of them, new nodes taking their fields
    // (InsertCopy's `take`), or the records themselves (nodes of CreateUnlinked).
    enum class NewNodes { Copy, Take, Link };
    // ReloadChildren's merges when they can only be insertions (see there); false, having
    // done nothing, when that is not certain. Unless copied, the new nodes are not marked as
    // merged (nothing under `parent` is left for the expiry to tell them from).
    bool InsertAllNew(CMonitorNode* parent, const CMonitorNode* const* records, std::size_t count,
                      std::vector<MergeOutcome>& outcomes, NewNodes how = NewNodes::Copy);
    // The merge of `record` into the node found for it: the shared part of both merges.
    MergeOutcome UpdateFound(CMonitorNode* found, const CMonitorNode& record);
    // UpdateFound with the record `node` was last merged from: nothing to copy but the
    // metric labels of `labels` (may be null).
    MergeOutcome KeepUnchanged(CMonitorNode* node, const CMonitorNode* labels);
    // ReloadChildren's entries when each names the next stored child of `parent`, unchanged,
    // from the first to the last: then every merge would keep its node and none would
    // expire, so the nodes need no marking. False, having done nothing, otherwise.
    bool KeepAllUnchanged(CMonitorNode* parent, const ReloadEntry* entries, std::size_t count,
                          std::vector<MergeOutcome>& outcomes);
    // What both end with: the node is current again, and says what the reload asks of it.
    MergeOutcome Refound(CMonitorNode* node);
    // The first stored child of `parent` (null: the first group), or null.
    CMonitorNode* FirstChild(const CMonitorNode* parent) const;
    // The end of a ReloadChildren: expires the children of `parent` that no record merged.
    // `mergedChildren`: how many distinct direct children were merged, when known.
    void ExpireUnmerged(CMonitorNode* parent, std::size_t mergedChildren = SIZE_MAX);
    // Links a node that is not yet stored at its place (the walk of InsertNode). `keyChecked`:
    // the caller made sure that no direct child of `parent` has the node's key.
    // `after`: the node the previous Place under the same `parent` linked, with no other
    // change to the store since; the walk may then start there.
    CMonitorNode* Place(CMonitorNode* node, CMonitorNode* parent,
                        const std::uint64_t* hash = nullptr, bool keyChecked = false,
                        CMonitorNode* after = nullptr);
    // The node ReloadChildren expects for `record` without a lookup: `hint` when it is a direct
    // child of `parent` with the record's key and keys are known to be unique under each
    // parent (then it is the node FindEqual would find).
    bool IsHintFor(const CMonitorNode* hint, const CMonitorNode& record,
                   const CMonitorNode* parent) const;
    void Link(CMonitorNode* node, CMonitorNode* pred, CMonitorNode* succ);
    void AddToIndex(CMonitorNode* node, const CMonitorNode* parent, const std::uint64_t* hash);
    // Builds the index from the list when it is not built yet.
    void EnsureIndex() const;
    void RemoveFromIndex(CMonitorNode* node);
    void RecountDevices(CMonitorNode* group);
    void DestroyRange(CMonitorNode* first, CMonitorNode* end);
    void Destroy(CMonitorNode* node);
    // Removes `node` with its subtree; `previousSibling` is its previous sibling or null.
    void RemoveSubtree(CMonitorNode* node, CMonitorNode* previousSibling);
    static CMonitorNode* PreviousSibling(const CMonitorNode* node);
    // NodeOrderLE for stored nodes (and one being placed), on their kept kinds.
    static bool OrderLE(const CMonitorNode* a, const CMonitorNode* b);
    // Recomputes every next-sibling link from the list (after a change the links cannot
    // follow cheaply, e.g. a node of kind None placed among others).
    void RebuildSiblings();

    static constexpr int kKinds = 5;
    // The kept kind of a node of CreateUnlinked until it is linked.
    static constexpr std::int8_t kUnlinkedKind = -1;

    mutable std::mutex mutex_;
    CMonitorNode* head_ = nullptr;
    CMonitorNode* tail_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t generation_ = 0;
    // Set once a node went in without the check that its key is new under its parent (adopted
    // nodes, records that are not direct children): several nodes may then share a key, and
    // only FindEqual knows which one a record merges into.
    bool mayShareKeys_ = false;
    // Built on demand from const lookups too (always under the store's lock, like every
    // other access).
    mutable CNodeIndex index_;
    mutable bool indexBuilt_ = false;
    std::vector<CMonitorNode*> groups_;   // every stored group, in no particular order
    std::vector<CMonitorNode*> touched_;  // nodes merged by the current ReloadChildren (merged_)
    // InsertAllNew's scratch: key hashes, or key digests while there is no index.
    std::vector<std::uint64_t> hashes_, sortedHashes_;
    CNodeArena arena_;
    std::size_t unlinked_ = 0;  // nodes of CreateUnlinked not yet linked or destroyed
    std::unordered_set<const CMonitorNode*> adopted_;  // stored nodes not built by the arena
    std::function<void(const CMonitorNode*)> removeListener_;
};

}  // namespace torvin
