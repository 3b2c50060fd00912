#include "tree/node_store.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "common/short_text.h"

namespace torvin {

CNodeStore::~CNodeStore() {
    // The listener's owner may already be gone when the store goes.
    removeListener_ = nullptr;
    TorvinNodesFreeAll();
}

CMonitorNode* CNodeStore::SubtreeEnd(const CMonitorNode* node) {
    if (!node) return nullptr;
    if (node->nextSibling_) return node->nextSibling_;
    const std::int32_t k = KindValue(node->GetKind());
    CMonitorNode* n = node->next_;
    while (n && n->kind_ > k) n = n->next_;
    return n;
}

void CNodeStore::RebuildSiblings() {
    // open[k]: the last node of kind k whose subtree end has not been seen yet.
    CMonitorNode* open[kKinds] = {};
    for (CMonitorNode* n = head_; n; n = n->next_) {
        const int k = n->kind_;
        for (int j = k; j < kKinds; ++j) {
            if (open[j]) open[j]->nextSibling_ = j == k ? n : nullptr;
            open[j] = nullptr;
        }
        open[k] = n;
    }
    for (CMonitorNode* n : open)
        if (n) n->nextSibling_ = nullptr;
}

namespace {

// One word of a text, scrambled with a constant of its position.
inline std::uint64_t ScrambleWord(std::uint64_t w, std::uint64_t position) {
    w = (w ^ position) * 0x9fb21c651e98df25ULL;
    return w ^ (w >> 29);
}

// A hash of a short text, eight bytes at a time (keys are mostly 38-character identifiers).
// The words are scrambled independently of each other and summed, so that their
// multiplications overlap instead of waiting for one another; KeyHash mixes the sum.
std::uint64_t TextHash(std::string_view s) {
    constexpr std::uint64_t kStep = 0x8ebc6af09c88c6e3ULL;
    const char* const p = s.data();
    const std::size_t n = s.size();
    std::uint64_t h = n * 0x9e3779b97f4a7c15ULL;
    std::uint64_t position = 0xa0761d6478bd642fULL;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8, position += kStep) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        h += ScrambleWord(w, position);
    }
    if (i < n) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + i, n - i);
        h += ScrambleWord(w, position);
    }
    return h;
}

// A digest of a key that only needs to tell the keys of one reply apart: its words folded
// with different rotations, a few independent operations per word.
std::uint64_t KeyDigest(std::string_view s) {
    const char* const p = s.data();
    const std::size_t n = s.size();
    std::uint64_t d = n;
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i) d = (d << 8) | static_cast<unsigned char>(p[i]);
        return d;
    }
    int rotation = 0;
    for (std::size_t i = 0; i + 8 <= n; i += 8, rotation += 23) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        d ^= std::rotl(w, rotation);
    }
    // The last eight bytes, overlapping the words before when `n` is not a multiple of 8.
    std::uint64_t w;
    std::memcpy(&w, p + n - 8, 8);
    return d ^ std::rotl(w, rotation + 11);
}

}  // namespace

namespace {

// Starts loading every cache line of a stored node (the largest class) for a merge into it.
void PrefetchNode(const CMonitorNode* node) {
    const char* p = reinterpret_cast<const char*>(node);
    for (std::size_t at = 0; at < sizeof(CInstanceNode); at += 64) __builtin_prefetch(p + at, 1);
}

}  // namespace

std::uint64_t CNodeStore::KeyHash(const CMonitorNode* parent, NodeKind kind, std::string_view key) {
    std::uint64_t h = TextHash(key);
    h ^= reinterpret_cast<std::uintptr_t>(parent) * 0x9e3779b97f4a7c15ULL;
    h ^= static_cast<std::uint64_t>(KindValue(kind)) << 56;
    // Final mix, so that the low bits the table uses depend on every input bit.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

std::string_view CNodeStore::KeyOf(const CMonitorNode& n, NodeKind kind) {
    return kind == NodeKind::Object ? std::string_view(n.name) : std::string_view(n.id);
}

void CNodeStore::AddToIndex(CMonitorNode* node, const CMonitorNode* parent,
                            const std::uint64_t* hash) {
    ++size_;
    // The kept kind: no virtual call for every node of a load.
    const auto kind = static_cast<NodeKind>(node->kind_);
    if (kind == NodeKind::None) return;
    if (kind == NodeKind::Group) groups_.push_back(node);
    if (!indexBuilt_) return;
    // A hash computed for the lookup fits when the node went in as a direct child.
    const bool reuse = hash && node->parent_ == parent && IsDirectChild(kind, parent);
    index_.Insert(reuse ? *hash : KeyHash(node->parent_, kind, KeyOf(*node, kind)), node);
}

bool CNodeStore::IsDirectChild(NodeKind kind, const CMonitorNode* parent) {
    return parent ? KindValue(parent->GetKind()) + 1 == KindValue(kind) : kind == NodeKind::Group;
}

void CNodeStore::RemoveFromIndex(CMonitorNode* node) {
    --size_;
    if (node->GetKind() == NodeKind::None) return;
    if (node->GetKind() == NodeKind::Group) {
        const auto it = std::find(groups_.begin(), groups_.end(), node);
        if (it != groups_.end()) {
            *it = groups_.back();
            groups_.pop_back();
        }
    }
    if (!indexBuilt_) return;
    index_.Erase(KeyHash(node->parent_, node->GetKind(), KeyOf(*node)), node);
}

void CNodeStore::EnsureIndex() const {
    if (indexBuilt_) return;
    indexBuilt_ = true;
    index_.Reserve(size_);
    for (CMonitorNode* n = head_; n; n = n->next_)
        if (n->GetKind() != NodeKind::None)
            index_.Insert(KeyHash(n->parent_, n->GetKind(), KeyOf(*n)), n);
}

bool CNodeStore::CheckConsistency() const {
    if (!index_.CheckConsistent()) return false;
    if (!indexBuilt_ && index_.Size() != 0) return false;
    std::size_t indexed = 0;
    std::size_t count = 0;
    std::size_t groups = 0;
    for (const CMonitorNode* n = head_; n; n = n->next_) {
        ++count;
        if (!Contains(n) || n->kind_ != KindValue(n->GetKind())) return false;
        if (n->next_ && n->next_->prev_ != n) return false;
        // The next sibling is the subtree end when that is of the same kind.
        const CMonitorNode* end = n->next_;
        while (end && end->kind_ > n->kind_) end = end->next_;
        if (n->nextSibling_ != (end && end->kind_ == n->kind_ ? end : nullptr)) return false;
        if (n->GetKind() == NodeKind::None) continue;
        if (n->GetKind() == NodeKind::Group) {
            ++groups;
            if (std::find(groups_.begin(), groups_.end(), n) == groups_.end()) return false;
        }
        ++indexed;
        if (!indexBuilt_) continue;
        bool found = false;
        index_.ForEachWithHash(KeyHash(n->parent_, n->GetKind(), KeyOf(*n)),
                               [&](const CMonitorNode* e) { found = found || e == n; });
        if (!found) return false;
    }
    return count == size_ && (!indexBuilt_ || indexed == index_.Size()) &&
           groups == groups_.size() && (head_ ? !head_->prev_ : !tail_) &&
           (!tail_ || !tail_->next_);
}

CMonitorNode* CNodeStore::FindById(NodeKind kind, const std::string& id) const {
    for (CMonitorNode* n = head_; n; n = n->next_)
        if (n->GetKind() == kind && n->id == id) return n;
    return nullptr;
}

CMonitorNode* CNodeStore::FindEqual(const CMonitorNode& record, CMonitorNode* parent,
                                    const std::uint64_t* hash) const {
    const NodeKind kind = record.GetKind();
    if (IsDirectChild(kind, parent)) {
        // Under the right parent an equal node is a direct child with the same key (a group
        // without parent: a group with the same id). Identity is unique there, so the index
        // answers; should it hold several, the list order decides below.
        EnsureIndex();
        CMonitorNode* found = nullptr;
        int matches = 0;
        const std::string_view key = KeyOf(record);
        index_.ForEachWithHash(hash ? *hash : KeyHash(parent, kind, key), [&](CMonitorNode* n) {
            if (n->parent_ == parent && n->GetKind() == kind && KeyOf(*n) == key) {
                found = n;
                ++matches;
            }
        });
        if (matches <= 1) return found;
    }
    // The walk of the plain list: the parent's subtree, or everything.
    if (parent) {
        const std::int32_t pk = KindValue(parent->GetKind());
        for (CMonitorNode* n = parent->next_; n && KindValue(n->GetKind()) > pk; n = n->next_)
            if (TorvinNodesAreEqual(n, &record)) return n;
        return nullptr;
    }
    for (CMonitorNode* n = head_; n; n = n->next_)
        if (TorvinNodesAreEqual(n, &record)) return n;
    return nullptr;
}

void CNodeStore::Link(CMonitorNode* node, CMonitorNode* pred, CMonitorNode* succ) {
    node->prev_ = pred;
    node->next_ = succ;
    if (pred)
        pred->next_ = node;
    else
        head_ = node;
    if (succ)
        succ->prev_ = node;
    else
        tail_ = node;
}

void CNodeStore::RecountDevices(CMonitorNode* group) {
    if (!group || group->GetKind() != NodeKind::Group) return;
    static_cast<CGroupNode*>(group)->deviceCount = group->childCount_;
}

CMonitorNode* CNodeStore::InsertNode(std::unique_ptr<CMonitorNode> record, CMonitorNode* parent) {
    if (!record) return nullptr;
    CMonitorNode* node = record.release();
    node->pooled_ = false;
    adopted_.insert(node);
    return Place(node, parent, nullptr);
}

bool CNodeStore::OrderLE(const CMonitorNode* a, const CMonitorNode* b) {
    if (!b || a->kind_ == 0) return true;
    const int ka = a->kind_;
    const int kb = b->kind_;
    if (ka == KindValue(NodeKind::Instance)) {
        if (kb != ka) return true;
        const auto& ia = static_cast<const CInstanceNode&>(*a);
        const auto& ib = static_cast<const CInstanceNode&>(*b);
        if (ia.order != ib.order) return ia.order < ib.order;
        return CompareText(ia.description, ib.description) <= 0;  // !(a > b), without a call
    }
    if (ka != kb) return kb <= ka;
    if (ka == KindValue(NodeKind::Object) || ka == KindValue(NodeKind::Device)) {
        const bool object = ka == KindValue(NodeKind::Object);
        const std::int32_t oa = object ? static_cast<const CObjectNode&>(*a).order
                                       : static_cast<const CDeviceNode&>(*a).order;
        const std::int32_t ob = object ? static_cast<const CObjectNode&>(*b).order
                                       : static_cast<const CDeviceNode&>(*b).order;
        if (oa != ob) return oa <= ob;
    }
    return CompareText(a->name, b->name) <= 0;
}

CMonitorNode* CNodeStore::Place(CMonitorNode* node, CMonitorNode* parent, const std::uint64_t* hash,
                                bool keyChecked, CMonitorNode* after) {
    node->prev_ = node->next_ = node->parent_ = node->nextSibling_ = nullptr;
    node->childCount_ = 0;
    node->kind_ = static_cast<std::int8_t>(std::clamp(KindValue(node->GetKind()), 0, kKinds - 1));
    const int kx = node->kind_;
    const auto kind = static_cast<NodeKind>(kx);

    // The walk: pass the start, then every node that the new node does not go before-or-with.
    // Nodes deeper than the new one never stop it, so the subtree of a passed node of the
    // same kind is stepped over in one go through its next-sibling link.
    CMonitorNode* start = parent ? parent : head_;
    CMonitorNode* pred = nullptr;
    CMonitorNode* cur = start;
    CMonitorNode* lastNotDeeper = nullptr;  // the last passed node of the new node's kind or less
    auto pass = [&] {
        if (cur->kind_ <= kx) lastNotDeeper = cur;
        if (kx > 0 && cur->kind_ == kx && cur->nextSibling_) {
            cur = cur->nextSibling_;
            pred = cur->prev_;
        } else {
            pred = cur;
            cur = cur->next_;
        }
    };
    if (after && !OrderLE(node, after)) {
        // Every node up to `after` goes before `after` (the walk that placed it passed them),
        // so before the new node too: the walk from the start would pass them all.
        cur = after;
        pass();
    } else if (cur && OrderLE(node, cur)) {
        pass();
    }
    while (cur && !OrderLE(node, cur)) pass();
    Link(node, pred, cur);

    // Sibling links: the new node ends at `cur`, and its previous sibling (the nearest
    // preceding node of its kind or less, when of its kind) now ends at the new node. That
    // node was passed by the walk unless the walk began below the new node's level.
    if (kx > 0 && (!start || start->kind_ <= kx)) {
        node->nextSibling_ = cur && cur->kind_ == kx ? cur : nullptr;
        if (lastNotDeeper && lastNotDeeper->kind_ == kx) lastNotDeeper->nextSibling_ = node;
    } else {
        RebuildSiblings();
    }

    // The structural parent is the nearest preceding node of the next lower kind. `parent`
    // and the nodes before are stored: their kept kinds answer without a virtual call.
    const std::int32_t k = kx;
    if (k > 1) {
        if (parent && parent->kind_ == k - 1) {
            node->parent_ = parent;
        } else {
            for (CMonitorNode* p = node->prev_; p; p = p->prev_) {
                if (p->kind_ == k - 1) {
                    node->parent_ = p;
                    break;
                }
            }
        }
    }
    if (node->parent_) ++node->parent_->childCount_;
    const bool directChild = parent ? parent->kind_ + 1 == kx : kind == NodeKind::Group;
    if ((!keyChecked || node->parent_ != parent || !directChild) && !mayShareKeys_) {
        mayShareKeys_ = true;
        ++generation_;  // a line matched before may now merge into another node
    }
    AddToIndex(node, parent, hash);
    if (kind == NodeKind::Device) RecountDevices(node->parent_);
    return node;
}

MergeOutcome CNodeStore::UpdateFound(CMonitorNode* found, const CMonitorNode& record) {
    MergeOutcome out;
    const int kind = found->kind_;  // a stored node's kind, without a virtual call
    if (kind == KindValue(NodeKind::Object) &&
        static_cast<CObjectNode*>(found)->order != static_cast<const CObjectNode&>(record).order) {
        if (!found->expired) found->expired = true;
        // Only the first time: if the old node is still here on the next reload (nobody
        // removed it), asking for yet another reload would loop without end.
        out.orderChanged = !found->reorderExpired_;
        found->reorderExpired_ = true;
        return out;
    }
    // The line the node came from is no longer known (the entry form of ReloadChildren sets
    // it again after the merge).
    found->lineFingerprint_ = {};
    found->CopyFromRecord(record);
    return Refound(found);
}

MergeOutcome CNodeStore::Refound(CMonitorNode* node) {
    const int kind = node->kind_;
    if (node->expired) node->expired = false;
    if (node->reorderExpired_) node->reorderExpired_ = false;
    MergeOutcome out;
    out.node = node;
    out.reloadChildren = node->expanded && kind != KindValue(NodeKind::Instance) &&
                         kind != KindValue(NodeKind::None);
    if (kind == KindValue(NodeKind::Device)) RecountDevices(node->parent_);
    return out;
}

MergeOutcome CNodeStore::MergeNode(std::unique_ptr<CMonitorNode> record, CMonitorNode* parent) {
    if (!record) return {};
    if (CMonitorNode* found = FindEqual(*record, parent)) return UpdateFound(found, *record);
    MergeOutcome out;
    out.node = InsertNode(std::move(record), parent);
    out.inserted = true;
    return out;
}

MergeOutcome CNodeStore::MergeRecord(const CMonitorNode& record, CMonitorNode* parent) {
    return MergeRecordHashed(record, parent, nullptr);
}

MergeOutcome CNodeStore::MergeRecordHashed(const CMonitorNode& record, CMonitorNode* parent,
                                           const std::uint64_t* hash) {
    if (CMonitorNode* found = FindEqual(record, parent, hash)) return UpdateFound(found, record);
    return InsertCopy(record, parent, hash);
}

MergeOutcome CNodeStore::InsertCopy(const CMonitorNode& record, CMonitorNode* parent,
                                    const std::uint64_t* hash, CMonitorNode* after, bool take) {
    CMonitorNode* node = arena_.Create(record.GetKind());
    node->pooled_ = true;
    if (take)
        node->TakeFromRecord(const_cast<CMonitorNode&>(record));
    else
        node->CopyFromRecord(record);
    node->expanded = record.expanded;
    node->expired = record.expired;
    MergeOutcome out;
    // Only called when nothing under `parent` is equal to the record (FindEqual found none, or
    // InsertAllNew checked the keys).
    out.node = Place(node, parent, hash, true, after);
    out.inserted = true;
    return out;
}

bool CNodeStore::InsertAllNew(CMonitorNode* parent, const CMonitorNode* const* records,
                              std::size_t count, std::vector<MergeOutcome>& outcomes,
                              NewNodes how) {
    // A parent without children holds no node that a record could be equal to, and neither
    // does it after inserting records with other keys: so when the reply's keys are all
    // different (their hashes, or without an index their digests, are), every record is a
    // plain insertion without a lookup. Equal digests of different keys only send the reply
    // the general way.
    if (HasChildren(parent)) return false;
    // Every record must be of the kind of a direct child (IsDirectChild, asked once).
    const NodeKind childKind =
        parent ? static_cast<NodeKind>(KindValue(parent->GetKind()) + 1) : NodeKind::Group;
    const bool indexed = indexBuilt_;
    hashes_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const CMonitorNode& r = *records[i];
        const NodeKind kind = r.GetKind();
        if (kind != childKind) return false;
        const std::string_view key = KeyOf(r, kind);
        if (!indexed) {
            hashes_.push_back(KeyDigest(key));
            continue;
        }
        hashes_.push_back(KeyHash(parent, kind, key));
        index_.PrefetchSlot(hashes_.back());  // where the insertion will write
    }
    // Few records (the usual reply): each hash against those before it, without a copy.
    constexpr std::size_t kPairwiseUpTo = 32;
    if (count <= kPairwiseUpTo) {
        for (std::size_t i = 1; i < count; ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (hashes_[i] == hashes_[j]) return false;
    } else {
        sortedHashes_ = hashes_;
        std::sort(sortedHashes_.begin(), sortedHashes_.end());
        if (std::adjacent_find(sortedHashes_.begin(), sortedHashes_.end()) != sortedHashes_.end())
            return false;
    }
    // Replies usually list children in their stored order: each walk then starts at the node
    // inserted before (a walk from the parent would make a long reply quadratic).
    CMonitorNode* last = nullptr;
    if (how == NewNodes::Link) {
        // The records are the nodes: each is linked as InsertCopy would link its copy.
        unlinked_ -= count;
        for (std::size_t i = 0; i < count; ++i) {
            CMonitorNode* node = const_cast<CMonitorNode*>(records[i]);
            MergeOutcome r;
            r.node = last = Place(node, parent, indexed ? &hashes_[i] : nullptr, true, last);
            r.inserted = true;
            outcomes.push_back(r);
        }
        return true;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const MergeOutcome r = InsertCopy(*records[i], parent, indexed ? &hashes_[i] : nullptr,
                                          last, how == NewNodes::Take);
        last = r.node;
        if (how == NewNodes::Copy) {
            touched_.push_back(r.node);
            r.node->merged_ = true;
        }
        outcomes.push_back(r);
    }
    return true;
}

void CNodeStore::ReloadChildren(CMonitorNode* parent, const CMonitorNode* const* records,
                                std::size_t count, std::vector<MergeOutcome>& outcomes) {
    outcomes.clear();
    outcomes.reserve(count);
    // Records go in batches: first the index slots and then the nodes of a whole batch are
    // asked for, so that their cache misses overlap; then the batch is merged in order.
    constexpr std::size_t kBatch = 16;
    std::uint64_t hashes[kBatch];
    bool hashed[kBatch];
    auto prefetch = [&](std::size_t first, std::size_t n) {
        if (n != 0) EnsureIndex();  // the merges below look these records up
        for (std::size_t i = 0; i < n; ++i) {
            const CMonitorNode& r = *records[first + i];
            hashed[i] = IsDirectChild(r.GetKind(), parent);
            if (!hashed[i]) continue;
            hashes[i] = KeyHash(parent, r.GetKind(), KeyOf(r));
            index_.PrefetchSlot(hashes[i]);
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!hashed[i]) continue;
            index_.ForEachWithHash(hashes[i], [](const CMonitorNode* node) { PrefetchNode(node); });
        }
    };
    // Nothing in a merge reads `expired`, so marking the children that the reply replaces can
    // wait until after the merges: then it skips the nodes the merges have set (their last
    // merge decides, as after an early marking) and writes only flags that change.
    touched_.clear();
    if (InsertAllNew(parent, records, count, outcomes)) count = 0;  // all done
    // A reply usually lists the children in the order the store holds them: the node for each
    // record is then the next sibling of the node of the record before, found without a
    // lookup. The hints are followed up to the first record that does not fit; that record
    // and the rest of its batch go through the index.
    CMonitorNode* hint = nullptr;
    if (parent)
        hint = parent->next_ && parent->next_->kind_ == parent->kind_ + 1 ? parent->next_ : nullptr;
    else
        hint = head_ && head_->kind_ == KindValue(NodeKind::Group) ? head_ : nullptr;
    CMonitorNode* hinted[kBatch];
    for (std::size_t first = 0; first < count; first += kBatch) {
        const std::size_t n = std::min(kBatch, count - first);
        std::size_t hits = 0;
        for (; hits < n && IsHintFor(hint, *records[first + hits], parent); ++hits) {
            hinted[hits] = hint;
            hint = hint->nextSibling_;
        }
        prefetch(first + hits, n - hits);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t j = i - hits;  // the prefetch's index of a record past the hits
            const MergeOutcome r = i < hits ? UpdateFound(hinted[i], *records[first + i])
                                            : MergeRecordHashed(*records[first + i], parent,
                                                                hashed[j] ? &hashes[j] : nullptr);
            // An object expired for its new order has no node in the outcome; it stays expired.
            if (r.node) {
                touched_.push_back(r.node);
                r.node->merged_ = true;
            }
            outcomes.push_back(r);
        }
        if (hits < n) {
            const CMonitorNode* last = outcomes.back().node;
            hint = last ? last->nextSibling_ : nullptr;
        }
    }
    ExpireUnmerged(parent);
}

void CNodeStore::ExpireUnmerged(CMonitorNode* parent, std::size_t mergedChildren) {
    const std::size_t children =
        parent ? static_cast<std::size_t>(parent->childCount_) : groups_.size();
    if (mergedChildren == children) {  // every child merged: none to expire
        for (CMonitorNode* t : touched_) t->merged_ = false;
        return;
    }
    auto expire = [&](CMonitorNode* n) {
        if (!n->expired && !n->merged_) n->expired = true;
    };
    if (!parent) {
        for (CMonitorNode* g : groups_) expire(g);
    } else {
        const std::int32_t pk = KindValue(parent->GetKind());
        CMonitorNode* n = parent->next_;
        while (n && n->kind_ > pk) {
            if (n->kind_ == pk + 1) {
                expire(n);
                if (n->nextSibling_) {
                    n = n->nextSibling_;
                    continue;
                }
            }
            n = n->next_;
        }
    }
    for (CMonitorNode* t : touched_) t->merged_ = false;
}

CMonitorNode* CNodeStore::FirstChild(const CMonitorNode* parent) const {
    if (parent)
        return parent->next_ && parent->next_->kind_ == parent->kind_ + 1 ? parent->next_ : nullptr;
    return head_ && head_->kind_ == KindValue(NodeKind::Group) ? head_ : nullptr;
}

CNodeStore::LineMatch CNodeStore::BeginLineMatch(const CMonitorNode* parent) const {
    LineMatch m;
    m.parent = parent;
    m.hint = mayShareKeys_ ? nullptr : FirstChild(parent);
    if (m.hint) {
        __builtin_prefetch(&m.hint->lineFingerprint_);
        __builtin_prefetch(&m.hint->expanded);
    }
    return m;
}

CMonitorNode* CNodeStore::MatchLine(LineMatch& m, const RecordFingerprint& fingerprint) const {
    // A match is a direct child with the line's key (the line holds it), so the node the merge
    // of the parsed line would find; the walk only decides which children are tried.
    auto fits = [&](const CMonitorNode* n) {
        return n && n->lineFingerprint_ == fingerprint && n->parent_ == m.parent;
    };
    CMonitorNode* found = nullptr;
    if (!m.hint || fingerprint.Empty()) {
    } else if (fits(m.hint)) {
        found = m.hint;
    } else if (fits(m.hint->nextSibling_)) {  // the hinted record is gone
        found = m.hint->nextSibling_;
    } else if (fits(m.skipped)) {  // the line before was a new record
        found = m.skipped;
    }
    CMonitorNode* const passed = found ? found : m.hint;
    if (found) {
        m.hint = found->nextSibling_;
        m.skipped = nullptr;
    } else if (m.hint) {
        // Most likely the hinted record, changed; should the line be new, the next line
        // finds it through `skipped`.
        m.skipped = m.hint;
        m.hint = m.hint->nextSibling_;
    }
    if (m.hint) {
        // The next line's candidate, and what its merge reads, load while that line is hashed.
        __builtin_prefetch(&m.hint->lineFingerprint_);
        __builtin_prefetch(&m.hint->expanded);
        m.step =
            reinterpret_cast<std::uintptr_t>(m.hint) - reinterpret_cast<std::uintptr_t>(passed);
    }
    if (passed && m.step) {
        // The candidates after it cannot be reached before it has loaded, but the nodes built
        // by one load lie at equal steps in the store's arena: those of the next few lines
        // (past the last child, the first ones of the next parent, whose reply usually
        // follows) start loading from that guess. A wrong guess costs a wasted load, never a
        // fault.
        const CMonitorNode* from = m.hint ? m.hint : passed;
        auto link = reinterpret_cast<std::uintptr_t>(&from->lineFingerprint_);
        auto flags = reinterpret_cast<std::uintptr_t>(&from->expanded);
        for (int k = 0; k < 4; ++k) {
            link += m.step;
            flags += m.step;
            __builtin_prefetch(reinterpret_cast<const void*>(link));
            __builtin_prefetch(reinterpret_cast<const void*>(flags));
        }
    }
    return found;
}

MergeOutcome CNodeStore::KeepUnchanged(CMonitorNode* node, const CMonitorNode* labels) {
    const int kind = node->kind_;
    if (labels && kind == KindValue(NodeKind::Instance)) {
        // The labels are fetched with every load, not carried by the line.
        auto& to = static_cast<CInstanceNode*>(node)->metricLabels;
        const auto& from = static_cast<const CInstanceNode*>(labels)->metricLabels;
        if (to != from) to = from;
    }
    return Refound(node);
}

bool CNodeStore::KeepAllUnchanged(CMonitorNode* parent, const ReloadEntry* entries,
                                  std::size_t count, std::vector<MergeOutcome>& outcomes) {
    const std::size_t children =
        parent ? static_cast<std::size_t>(parent->childCount_) : groups_.size();
    if (count == 0 || count != children) return false;
    // The nodes were read by the match just before: checking them again costs no load.
    const CMonitorNode* expected = FirstChild(parent);
    for (std::size_t i = 0; i < count; ++i) {
        const CMonitorNode* same = entries[i].same;
        if (!same || same != expected || same->merged_ ||
            !(same->lineFingerprint_ == entries[i].fingerprint))
            return false;
        expected = same->nextSibling_;
    }
    if (expected) return false;
    for (std::size_t i = 0; i < count; ++i)
        outcomes.push_back(KeepUnchanged(entries[i].same, entries[i].record));
    return true;
}

void CNodeStore::ReloadChildren(CMonitorNode* parent, const ReloadEntry* entries, std::size_t count,
                                IReloadLines& lines, std::vector<MergeOutcome>& outcomes) {
    outcomes.clear();
    outcomes.reserve(count);
    touched_.clear();
    if (KeepAllUnchanged(parent, entries, count, outcomes)) return;
    std::size_t mergedChildren = 0;  // distinct direct children merged
    CMonitorNode* hint = FirstChild(parent);
    for (std::size_t i = 0; i < count; ++i) {
        const ReloadEntry& e = entries[i];
        MergeOutcome r;
        CMonitorNode* same = e.same;
        if (same && !same->merged_ && same->lineFingerprint_ == e.fingerprint) {
            r = KeepUnchanged(same, e.record);
        } else if (const CMonitorNode* record =
                       same || !e.record ? lines.ParseEntry(i) : e.record) {
            r = IsHintFor(hint, *record, parent) ? UpdateFound(hint, *record)
                                                 : MergeRecordHashed(*record, parent, nullptr);
            if (r.node) r.node->lineFingerprint_ = e.fingerprint;
        }
        if (r.node) {
            if (!r.node->merged_ && r.node->parent_ == parent) ++mergedChildren;
            touched_.push_back(r.node);
            r.node->merged_ = true;
            hint = r.node->nextSibling_;
        } else if (hint) {
            hint = hint->nextSibling_;
        }
        outcomes.push_back(r);
    }
    ExpireUnmerged(parent, mergedChildren);
}

void CNodeStore::ReloadChildrenTakingRecords(CMonitorNode* parent, CMonitorNode* const* records,
                                             std::size_t count,
                                             std::vector<MergeOutcome>& outcomes) {
    outcomes.clear();
    outcomes.reserve(count);
    // Insertions into a parent without children leave nothing under it for ReloadChildren's
    // expiry to mark.
    if (InsertAllNew(parent, records, count, outcomes, NewNodes::Take)) return;
    ReloadChildren(parent, records, count, outcomes);
}

CMonitorNode* CNodeStore::CreateUnlinked(NodeKind kind) {
    CMonitorNode* node = arena_.Create(kind);
    node->pooled_ = true;
    node->kind_ = kUnlinkedKind;
    ++unlinked_;
    return node;
}

void CNodeStore::DestroyUnlinked(CMonitorNode* node) {
    --unlinked_;
    arena_.Destroy(node);
}

void CNodeStore::ReloadChildrenLinking(CMonitorNode* parent, CMonitorNode* const* nodes,
                                       std::size_t count, std::vector<MergeOutcome>& outcomes) {
    outcomes.clear();
    outcomes.reserve(count);
    if (InsertAllNew(parent, nodes, count, outcomes, NewNodes::Link)) return;
    ReloadChildren(parent, nodes, count, outcomes);
    for (std::size_t i = 0; i < count; ++i) DestroyUnlinked(nodes[i]);
}

bool CNodeStore::IsHintFor(const CMonitorNode* hint, const CMonitorNode& record,
                           const CMonitorNode* parent) const {
    if (!hint || mayShareKeys_ || hint->parent_ != parent) return false;
    const NodeKind kind = record.GetKind();
    if (hint->kind_ != KindValue(kind) || !IsDirectChild(kind, parent)) return false;
    return kind == NodeKind::Object ? SameText(hint->name, record.name)
                                    : SameText(hint->id, record.id);
}

void CNodeStore::Destroy(CMonitorNode* node) {
    if (node->pooled_) {
        arena_.Destroy(node);
    } else {
        adopted_.erase(node);
        delete node;
    }
}

void CNodeStore::DestroyRange(CMonitorNode* first, CMonitorNode* end) {
    if (!first) return;
    ++generation_;
    CMonitorNode* pred = first->prev_;
    std::vector<CMonitorNode*> doomed;
    for (CMonitorNode* n = first; n != end; n = n->next_) doomed.push_back(n);
    // Unlink the whole range first so the listener sees a consistent list.
    if (pred)
        pred->next_ = end;
    else
        head_ = end;
    if (end)
        end->prev_ = pred;
    else
        tail_ = pred;
    for (CMonitorNode* n : doomed) RemoveFromIndex(n);
    for (CMonitorNode* n : doomed) {
        if (removeListener_) removeListener_(n);
        Destroy(n);
    }
}

CMonitorNode* CNodeStore::PreviousSibling(const CMonitorNode* node) {
    CMonitorNode* p = node->prev_;
    while (p && p->kind_ > node->kind_) p = p->prev_;
    return p && p->kind_ == node->kind_ ? p : nullptr;
}

void CNodeStore::RemoveSubtree(CMonitorNode* node, CMonitorNode* previousSibling) {
    CMonitorNode* parent = node->parent_;
    if (parent) --parent->childCount_;
    if (node->GetKind() == NodeKind::Device) RecountDevices(parent);
    CMonitorNode* end = SubtreeEnd(node);
    const int k = node->kind_;
    DestroyRange(node, end);
    // The previous sibling now ends where the removed subtree ended.
    if (k == 0)
        RebuildSiblings();
    else if (previousSibling)
        previousSibling->nextSibling_ = end && end->kind_ == k ? end : nullptr;
}

void CNodeStore::RemoveNode(CMonitorNode* node) {
    if (!node || !Contains(node)) return;
    RemoveSubtree(node, PreviousSibling(node));
}

void CNodeStore::TorvinNodesFreeAll() {
    CMonitorNode* n = head_;
    head_ = tail_ = nullptr;
    size_ = 0;
    ++generation_;
    mayShareKeys_ = false;
    index_.Clear();
    indexBuilt_ = false;
    groups_.clear();
    while (n) {
        CMonitorNode* next = n->next_;
        if (removeListener_) removeListener_(n);
        if (n->pooled_ && unlinked_ != 0)
            arena_.Destroy(n);
        else if (n->pooled_)
            n->~CMonitorNode();  // the arena empties its chunks all at once below
        else
            delete n;
        n = next;
    }
    adopted_.clear();
    // Nodes of CreateUnlinked still out keep their chunks (and every other slot with them).
    if (unlinked_ == 0) arena_.Release();
}

std::size_t CNodeStore::RemoveExpired() {
    const std::size_t before = size_;
    // last[k]: the last kept node of kind k with no node of a lower kind after it, which is
    // the previous sibling of an expired node of kind k met next.
    CMonitorNode* last[kKinds] = {};
    CMonitorNode* n = head_;
    while (n) {
        const int k = n->kind_;
        if (n->expired) {
            CMonitorNode* end = SubtreeEnd(n);
            RemoveSubtree(n, last[k]);
            n = end;
            continue;
        }
        last[k] = n;
        for (int j = k + 1; j < kKinds; ++j) last[j] = nullptr;
        n = n->next_;
    }
    return before - size_;
}

void CNodeStore::MarkExpiredForReload(CMonitorNode* parent) {
    if (!parent) {
        // Every group: the list of groups saves a walk over the whole installation.
        for (CMonitorNode* g : groups_) g->expired = true;
        return;
    }
    // The nodes a reload of `parent`'s children replaces are the direct children in its
    // subtree: the list is pre-order and identities are unique under one parent, so these are
    // exactly the nodes whose ancestor ids match the parent's. Between a child and its next
    // sibling lie only deeper nodes, so the walk steps from child to child.
    const std::int32_t pk = KindValue(parent->GetKind());
    CMonitorNode* n = parent->next_;
    while (n && n->kind_ > pk) {
        if (n->kind_ == pk + 1) {
            n->expired = true;
            if (n->nextSibling_) {
                n = n->nextSibling_;
                continue;
            }
        }
        n = n->next_;
    }
}

}  // namespace torvin
