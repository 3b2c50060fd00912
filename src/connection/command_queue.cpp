/*
 * A FIFO of commands kept in a deque of slots, with counts beside it that every change keeps
 * exact. The slot at index i has sequence number frontSeq_ + i. Each pop from the front advances
 * frontSeq_, so a number stays attached to its entry. Count and Uncount adjust, in step, the live
 * total, the per-command counts, the (node or key, command) pair counts and each node's list of
 * sequence numbers. ForgetNode looks a node's slots up by those numbers and turns them into
 * tombstones, which Take skips. CompactIfSparse and DropIf rebuild the storage.
 */
#include "connection/command_queue.h"

#include <algorithm>
#include <utility>

namespace torvin {

// A node takes precedence over a key. `byNode` keeps a node address apart from a key with the same
// numeric value. An entry with neither gives no pair, and PushUnique then merges it by command
// alone.
std::optional<CCommandQueue::PairKey> CCommandQueue::PairOf(const QueuedCommand& e) {
    const auto command = static_cast<std::int32_t>(e.command);
    if (e.node) return PairKey{reinterpret_cast<std::uintptr_t>(e.node), command, true};
    if (e.key != kNoNodeKey) return PairKey{e.key, command, false};
    return std::nullopt;
}

void CCommandQueue::Count(const QueuedCommand& e, std::uint64_t seq) {
    ++live_;
    ++commands_[static_cast<std::int32_t>(e.command)];
    if (auto pair = PairOf(e)) ++pairs_[*pair];
    // Numbers only grow as entries are pushed, so each node's list stays oldest first.
    if (e.node) nodeSeqs_[e.node].push_back(seq);
}

// A count that reaches zero is erased, so a lookup with count() and the map comparisons in
// CheckConsistency see only live pairs; a missing key is ignored.
void CCommandQueue::Decrement(std::unordered_map<PairKey, std::size_t, PairHash>& m,
                              const PairKey& k) {
    const auto it = m.find(k);
    if (it != m.end() && --it->second == 0) m.erase(it);
}

void CCommandQueue::Uncount(const QueuedCommand& e, std::uint64_t seq) {
    --live_;
    const auto c = commands_.find(static_cast<std::int32_t>(e.command));
    if (c != commands_.end() && --c->second == 0) commands_.erase(c);
    if (auto pair = PairOf(e)) Decrement(pairs_, *pair);
    if (e.node) {
        // Within ForgetNode the node's list is already gone, so this lookup fails and nothing more
        // is done.
        const auto it = nodeSeqs_.find(e.node);
        if (it != nodeSeqs_.end()) {
            std::vector<std::uint64_t>& seqs = it->second;
            const auto at = std::find(seqs.begin(), seqs.end(), seq);
            if (at != seqs.end()) seqs.erase(at);
            if (seqs.empty()) nodeSeqs_.erase(it);
        }
    }
}

bool CCommandQueue::PushUnique(QueuedCommand entry) {
    if (auto pair = PairOf(entry)) {
        if (pairs_.count(*pair) != 0) return false;
    } else if (CountOf(entry.command) != 0) {
        return false;
    }
    Push(std::move(entry));
    return true;
}

void CCommandQueue::Push(QueuedCommand entry) {
    // The new slot's index is slots_.size(), so its number is frontSeq_ plus that index.
    const std::uint64_t seq = frontSeq_ + slots_.size();
    Count(entry, seq);
    slots_.push_back({std::move(entry), true});
}

std::optional<QueuedCommand> CCommandQueue::Take() {
    // Each tombstone popped from the front advances frontSeq_, so the index mapping still holds.
    while (!slots_.empty() && !slots_.front().live) {
        slots_.pop_front();
        ++frontSeq_;
    }
    if (slots_.empty()) return std::nullopt;
    QueuedCommand e = std::move(slots_.front().entry);
    // The entry is uncounted while it is still at the front, so frontSeq_ is its own number.
    Uncount(e, frontSeq_);
    slots_.pop_front();
    ++frontSeq_;
    return e;
}

std::optional<QueuedCommand> CCommandQueue::TakeIfNext(ConnectionCommand command) {
    // Tombstones are cleared first so that a dead front slot does not hide the real next command;
    // Take then finds a live front at once.
    while (!slots_.empty() && !slots_.front().live) {
        slots_.pop_front();
        ++frontSeq_;
    }
    if (slots_.empty() || slots_.front().entry.command != command) return std::nullopt;
    return Take();
}

void CCommandQueue::ForgetNode(const CMonitorNode* node) {
    const auto it = nodeSeqs_.find(node);
    if (it == nodeSeqs_.end()) return;
    const std::vector<std::uint64_t> seqs = std::move(it->second);
    nodeSeqs_.erase(it);
    for (const std::uint64_t seq : seqs) {
        // Every live entry's number is at least frontSeq_, because entries leave the front only
        // through Take, which uncounts them first.
        Slot& s = slots_[seq - frontSeq_];
        s.live = false;
        QueuedCommand e = std::move(s.entry);
        s.entry = {};
        Uncount(e, seq);  // its node's list is gone already
    }
    CompactIfSparse();
}

void CCommandQueue::CompactIfSparse() {
    const std::size_t dead = slots_.size() - live_;
    // Compaction needs at least 64 tombstones and no fewer tombstones than live entries: with 50
    // live and 64 dead it runs, with 100 live and 80 dead it does not.
    if (dead < 64 || dead < live_) return;
    std::deque<Slot> old = std::move(slots_);
    slots_.clear();
    // Only the node lists hold sequence numbers, so they are rebuilt below; the other counts stay
    // valid because the live entries are the same ones.
    frontSeq_ += old.size();  // fresh numbers: no live entry keeps an old one
    nodeSeqs_.clear();
    for (Slot& s : old) {
        if (!s.live) continue;
        const std::uint64_t seq = frontSeq_ + slots_.size();
        if (s.entry.node) nodeSeqs_[s.entry.node].push_back(seq);
        slots_.push_back(std::move(s));
    }
}

// Clear followed by a Push of each survivor recounts from scratch, keeps queue order and discards
// tombstones; `drop` is asked only about live entries.
std::size_t CCommandQueue::DropIf(const std::function<bool(const QueuedCommand&)>& drop) {
    const std::size_t before = live_;
    std::deque<Slot> old = std::move(slots_);
    Clear();
    for (Slot& s : old)
        if (s.live && !drop(s.entry)) Push(std::move(s.entry));
    return before - live_;
}

void CCommandQueue::Clear() {
    // frontSeq_ moves past the discarded slots, so a number is never given out twice.
    frontSeq_ += slots_.size();
    slots_.clear();
    live_ = 0;
    commands_.clear();
    pairs_.clear();
    nodeSeqs_.clear();
}

std::size_t CCommandQueue::CountOf(ConnectionCommand command) const {
    const auto it = commands_.find(static_cast<std::int32_t>(command));
    return it == commands_.end() ? 0 : it->second;
}

std::vector<QueuedCommand> CCommandQueue::Entries() const {
    std::vector<QueuedCommand> out;
    out.reserve(live_);
    for (const Slot& s : slots_)
        if (s.live) out.push_back(s.entry);
    return out;
}

// Recomputes every count from the live slots, numbering them by index as Push does, and compares
// each with the kept count.
bool CCommandQueue::CheckConsistency() const {
    std::unordered_map<std::int32_t, std::size_t> commands;
    std::unordered_map<PairKey, std::size_t, PairHash> pairs;
    std::unordered_map<const CMonitorNode*, std::vector<std::uint64_t>> nodeSeqs;
    std::size_t live = 0;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const Slot& s = slots_[i];
        if (!s.live) continue;
        ++live;
        ++commands[static_cast<std::int32_t>(s.entry.command)];
        if (auto pair = PairOf(s.entry)) ++pairs[*pair];
        if (s.entry.node) nodeSeqs[s.entry.node].push_back(frontSeq_ + i);
    }
    return live == live_ && commands == commands_ && pairs == pairs_ && nodeSeqs == nodeSeqs_;
}

}  // namespace torvin
