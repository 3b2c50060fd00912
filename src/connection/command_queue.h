// The connection thread's command queue: a FIFO of commands with counts of its entries beside
// it, so that the "already queued?" questions of a push, the drop of a destroyed node's
// commands and "is a tree load queued?" cost O(1) instead of a scan of the queue (a full tree
// load queues one command per branch, and every branch push asked the whole queue).
//
// An entry leaves the middle of the queue (a node forgotten) as a tombstone that Take skips;
// the storage is compacted once tombstones outnumber live entries. The counts are kept exact
// under every operation (CheckConsistency recomputes them).
//
// Not thread-safe: the connection thread guards it with its queue mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "connection/connection_command.h"
#include "connection/connection_control.h"
#include "tree/tree_view_model.h"

namespace torvin {

class CMonitorNode;

// One entry of the command queue. `key` names a tree item (from a front end), `node` a stored
// node (only the connection thread's own loads, which run on that thread).
struct QueuedCommand {
    ConnectionCommand command = ConnectionCommand::IDLE;
    CMonitorNode* node = nullptr;
    NodeKey key = kNoNodeKey;
    std::shared_ptr<CommandParam> param;
    // 1 for a user command sent again after the connection failed under it.
    int attempt = 0;
    // The failed attempt may have reached the server (it was sent, the reply did not come):
    // a command that must not be done twice reads back what the server holds first.
    bool mayHaveArrived = false;
    // What IConnectionControl::Queue returned for it (kNoCommandToken for the thread's own).
    CommandToken token = kNoCommandToken;
};

class CCommandQueue {
  public:
    // Appends `entry` unless an equal one is queued: with a node, the same node and command;
    // else with a key, the same key and command; else (neither) the same command whatever
    // the entry's node or key. Returns whether it was appended.
    bool PushUnique(QueuedCommand entry);
    // Appends `entry` without asking (commands with parameters are never merged).
    void Push(QueuedCommand entry);
    // The oldest entry, removed from the queue.
    std::optional<QueuedCommand> Take();
    // The oldest entry, removed, when it holds `command`; else nothing is removed.
    std::optional<QueuedCommand> TakeIfNext(ConnectionCommand command);
    // Removes every entry for `node` (about to be destroyed); O(1) when it has none.
    void ForgetNode(const CMonitorNode* node);
    // Removes every entry for which `drop` is true; returns how many went.
    std::size_t DropIf(const std::function<bool(const QueuedCommand&)>& drop);
    void Clear();

    bool Empty() const { return live_ == 0; }
    std::size_t Size() const { return live_; }
    // How many entries hold `command`.
    std::size_t CountOf(ConnectionCommand command) const;
    // The entries in queue order.
    std::vector<QueuedCommand> Entries() const;

    // True when every count agrees with the entries; for tests.
    bool CheckConsistency() const;

  private:
    struct Slot {
        QueuedCommand entry;
        bool live = true;
    };
    // (node or key, command): what the merge of node and key pushes compares.
    struct PairKey {
        std::uint64_t who = 0;
        std::int32_t command = 0;
        bool byNode = false;
        bool operator==(const PairKey&) const = default;
    };
    struct PairHash {
        std::size_t operator()(const PairKey& k) const {
            std::uint64_t h = k.who * 0x9e3779b97f4a7c15ULL;
            h ^= (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.command)) << 1) |
                 (k.byNode ? 1u : 0u);
            h ^= h >> 31;
            h *= 0xbf58476d1ce4e5b9ULL;
            h ^= h >> 29;
            return static_cast<std::size_t>(h);
        }
    };

    static std::optional<PairKey> PairOf(const QueuedCommand& e);
    void Count(const QueuedCommand& e, std::uint64_t seq);
    void Uncount(const QueuedCommand& e, std::uint64_t seq);
    static void Decrement(std::unordered_map<PairKey, std::size_t, PairHash>& m, const PairKey& k);
    void CompactIfSparse();

    std::deque<Slot> slots_;
    std::uint64_t frontSeq_ = 0;  // sequence number of slots_.front()
    std::size_t live_ = 0;
    std::unordered_map<std::int32_t, std::size_t> commands_;
    std::unordered_map<PairKey, std::size_t, PairHash> pairs_;
    // The sequence numbers of each node's live entries, oldest first.
    std::unordered_map<const CMonitorNode*, std::vector<std::uint64_t>> nodeSeqs_;
};

}  // namespace torvin
