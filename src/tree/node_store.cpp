#include "tree/node_store.h"

#include <vector>

namespace torvin {

CNodeStore::~CNodeStore() {
    // The listener's owner may already be gone when the store goes.
    removeListener_ = nullptr;
    TorvinNodesFreeAll();
}

CMonitorNode* CNodeStore::SubtreeEnd(const CMonitorNode* node) {
    if (!node) return nullptr;
    const std::int32_t k = KindValue(node->GetKind());
    CMonitorNode* n = node->next_;
    while (n && KindValue(n->GetKind()) > k) n = n->next_;
    return n;
}

std::size_t CNodeStore::KeyHash(const CMonitorNode* parent, NodeKind kind, std::string_view key) {
    std::size_t h = std::hash<std::string_view>{}(key);
    h ^= std::hash<const void*>{}(parent) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= static_cast<std::size_t>(KindValue(kind)) * 0x100000001b3ULL;
    return h;
}

std::string_view CNodeStore::KeyOf(const CMonitorNode& n) {
    return n.GetKind() == NodeKind::Object ? std::string_view(n.name) : std::string_view(n.id);
}

void CNodeStore::AddToIndex(CMonitorNode* node) {
    all_.insert(node);
    if (node->GetKind() == NodeKind::None) return;
    index_.emplace(KeyHash(node->parent_, node->GetKind(), KeyOf(*node)), node);
}

void CNodeStore::RemoveFromIndex(CMonitorNode* node) {
    all_.erase(node);
    if (node->GetKind() == NodeKind::None) return;
    auto [it, end] = index_.equal_range(KeyHash(node->parent_, node->GetKind(), KeyOf(*node)));
    for (; it != end; ++it) {
        if (it->second == node) {
            index_.erase(it);
            return;
        }
    }
}

CMonitorNode* CNodeStore::FindById(NodeKind kind, const std::string& id) const {
    for (CMonitorNode* n = head_; n; n = n->next_)
        if (n->GetKind() == kind && n->id == id) return n;
    return nullptr;
}

CMonitorNode* CNodeStore::FindEqual(const CMonitorNode& record, CMonitorNode* parent) const {
    const NodeKind kind = record.GetKind();
    const bool directChild =
        parent ? KindValue(parent->GetKind()) + 1 == KindValue(kind) : kind == NodeKind::Group;
    if (directChild) {
        // Under the right parent an equal node is a direct child with the same key (a group
        // without parent: a group with the same id). Identity is unique there, so the index
        // answers; should it hold several, the list order decides below.
        CMonitorNode* found = nullptr;
        int matches = 0;
        auto [it, end] = index_.equal_range(KeyHash(parent, kind, KeyOf(record)));
        for (; it != end; ++it) {
            CMonitorNode* n = it->second;
            if (n->parent_ == parent && n->GetKind() == kind && KeyOf(*n) == KeyOf(record)) {
                found = n;
                ++matches;
            }
        }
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
    node->prev_ = node->next_ = node->parent_ = nullptr;
    node->childCount_ = 0;

    CMonitorNode* pred = nullptr;
    CMonitorNode* cur = parent ? parent : head_;
    if (cur && NodeOrderLE(node, cur)) {
        pred = cur;
        cur = cur->next_;
    }
    while (cur && !NodeOrderLE(node, cur)) {
        pred = cur;
        cur = cur->next_;
    }
    Link(node, pred, cur);

    // The structural parent is the nearest preceding node of the next lower kind.
    const std::int32_t k = KindValue(node->GetKind());
    if (k > 1) {
        if (parent && KindValue(parent->GetKind()) == k - 1) {
            node->parent_ = parent;
        } else {
            for (CMonitorNode* p = node->prev_; p; p = p->prev_) {
                if (KindValue(p->GetKind()) == k - 1) {
                    node->parent_ = p;
                    break;
                }
            }
        }
    }
    if (node->parent_) ++node->parent_->childCount_;
    AddToIndex(node);
    if (node->GetKind() == NodeKind::Device) RecountDevices(node->parent_);
    return node;
}

MergeOutcome CNodeStore::MergeNode(std::unique_ptr<CMonitorNode> record, CMonitorNode* parent) {
    MergeOutcome out;
    if (!record) return out;
    CMonitorNode* found = FindEqual(*record, parent);
    if (!found) {
        out.node = InsertNode(std::move(record), parent);
        out.inserted = true;
        return out;
    }
    if (found->GetKind() == NodeKind::Object &&
        static_cast<CObjectNode*>(found)->order != static_cast<CObjectNode&>(*record).order) {
        found->expired = true;
        // Only the first time: if the old node is still here on the next reload (nobody
        // removed it), asking for yet another reload would loop without end.
        out.orderChanged = !found->reorderExpired_;
        found->reorderExpired_ = true;
        return out;
    }
    found->CopyFromRecord(*record);
    found->expired = false;
    found->reorderExpired_ = false;
    out.node = found;
    out.reloadChildren = found->expanded && found->GetKind() != NodeKind::Instance &&
                         found->GetKind() != NodeKind::None;
    if (found->GetKind() == NodeKind::Device) RecountDevices(found->parent_);
    return out;
}

void CNodeStore::DestroyRange(CMonitorNode* first, CMonitorNode* end) {
    if (!first) return;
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
        delete n;
    }
}

void CNodeStore::RemoveNode(CMonitorNode* node) {
    if (!node || !Contains(node)) return;
    CMonitorNode* parent = node->parent_;
    if (parent) --parent->childCount_;
    if (node->GetKind() == NodeKind::Device) RecountDevices(parent);
    DestroyRange(node, SubtreeEnd(node));
}

void CNodeStore::TorvinNodesFreeAll() {
    CMonitorNode* n = head_;
    head_ = tail_ = nullptr;
    index_.clear();
    all_.clear();
    while (n) {
        CMonitorNode* next = n->next_;
        if (removeListener_) removeListener_(n);
        delete n;
        n = next;
    }
}

std::size_t CNodeStore::RemoveExpired() {
    const std::size_t before = all_.size();
    CMonitorNode* n = head_;
    while (n) {
        if (n->expired) {
            CMonitorNode* end = SubtreeEnd(n);
            RemoveNode(n);
            n = end;
        } else {
            n = n->next_;
        }
    }
    return before - all_.size();
}

void CNodeStore::MarkExpiredForReload(CMonitorNode* parent) {
    if (!parent) {
        for (CMonitorNode* n = head_; n; n = n->next_)
            if (n->GetKind() == NodeKind::Group) n->expired = true;
        return;
    }
    // The nodes a reload of `parent`'s children replaces are the direct children in its
    // subtree: the list is pre-order and identities are unique under one parent, so these are
    // exactly the nodes whose ancestor ids match the parent's.
    const std::int32_t pk = KindValue(parent->GetKind());
    for (CMonitorNode* n = parent->next_; n && KindValue(n->GetKind()) > pk; n = n->next_)
        if (KindValue(n->GetKind()) == pk + 1) n->expired = true;
}

}  // namespace torvin
