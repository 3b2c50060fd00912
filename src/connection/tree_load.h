// The tree loads of the connection thread: the LOADGROUPS, LOADDEVICES, LOADOBJECTS,
// LOADINSTANCES and REFRESHTREE handlers, the reload-and-expire cycle on the node store, the
// overall severities, automatic expansion, the alert sound, the metric-label fetches and the
// compliance auto-open choice.
//
// CTreeLoader is owned by the connection thread and called only from it. Everything it needs
// from outside goes through ITreeLoadHost. Store locking: the loader parses replies and makes
// server calls without holding the store's lock, and takes CNodeStore::Lock() only while it
// writes (marking, merging, labels). It never holds that lock while it calls the host, so the
// host may lock the store inside any host call (RefreshTreeView in particular).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "connection/connection_command.h"
#include "connection/tms_link.h"
#include "connection/tree_records.h"
#include "events/event_record.h"
#include "tree/node_store.h"

namespace torvin {

// The settings the loads read (registry values of the same names).
struct TreeLoadSettings {
    bool audioAlerts = false;                       // "AudioAlerts"
    bool hideEmptyGroups = false;                   // see HideEmptyGroupsApplies
    std::string emptyGroupException = "LOGISTICS";  // "EmptyGroupException"
    std::int32_t autoExpand = 1;                    // "AutoExpand" (read once per run)
    bool autoOpenComplianceJournal = false;         // "AutoOpenComplianceJournal"
    bool autoUpdate = true;                         // "AutoUpdate"
};

// "HideEmptyGroups" is one provider's setting: it is read only when the lower-cased SPID
// contains that provider's keyword (the setting "HideEmptyGroupsKeyword", compared in lower
// case) and is off otherwise. An empty keyword names no provider.
bool HideEmptyGroupsApplies(std::string_view spid, std::string_view keyword);

// Which dialog shows an auto-opened compliance event.
enum class ComplianceDialogKind { SupplierDelivery, ComplianceEvent };

class ITreeLoadHost {
  public:
    virtual ~ITreeLoadHost() = default;

    // The call primitive: true when the reply is positive; `reply` gets what was read.
    virtual bool Call(const std::string& command, std::string& reply) = 0;
    // Sends record requests back to back and reads their replies in order (see
    // CTmsLink::MakeTMSCalls); true when every one was answered. By default one Call each,
    // stopping at the first failure.
    virtual bool Calls(const std::vector<std::string>& commands,
                       std::vector<TmsCallResult>& results);
    // Queues a command; `node` null is the node-less form (dropped when already queued).
    virtual void QueueCommand(ConnectionCommand command, CMonitorNode* node) = 0;
    // Reconnect after a failed call or a reply that failed its checks.
    virtual void RecoverFromTMSError() = 0;
    virtual TreeLoadSettings Settings() = 0;

    // Tray icon to the logged-in image (each load handler starts with it).
    virtual void SetTrayLoggedIn() = 0;
    // Plays an alert sound file asynchronously; a missing file plays nothing.
    virtual void PlayAlertSound(const std::string& fileName) = 0;
    // Starts the update check ("AutoUpdate").
    virtual void StartUpdateCheck() = 0;
    // Whether a compliance event window is showing now.
    virtual bool IsComplianceWindowShowing() = 0;
    // Shows an open event (dialog chosen by its type); `instance` is its metric instance in
    // the store, or null when the store does not hold it.
    virtual void ShowComplianceEvent(const EventRecord& event, ComplianceDialogKind dialog,
                                     CInstanceNode* instance) = 0;
    // The open events of a group load, once read ("gaoe2").
    virtual void OpenEventsLoaded(const std::vector<EventRecord>& events) { (void)events; }
    // Asks the tree window to refresh itself from the store (it locks the store, may remove
    // expired nodes); returns true when the refresh changed the tree.
    virtual bool RefreshTreeView() = 0;
    // The owner's chart refresh counter and refresh countdown.
    virtual void SetChartRefreshCounter(std::int32_t cycles) = 0;
    virtual void SetRefreshCountdown(std::int32_t seconds) = 0;
};

// The alert sound for an overall severity: 3-4 "greenalert.wav", 5-6 "yellowalert.wav", 7-9
// "redalert.wav", 10 "deadalert.wav"; empty for no sound.
std::string AlertSoundFor(std::int32_t overallSeverity);

// The dialog for an event type (ComplianceWindowFor: 220..239 and 300..399 supplier
// delivery, any other compliance).
ComplianceDialogKind ComplianceDialogFor(std::int32_t eventType);

class CTreeLoader {
  public:
    CTreeLoader(ITreeLoadHost& host, CNodeStore& store);

    // State handlers. The current node comes from the queue entry; a node that is null, no
    // longer in the store or of the wrong kind is traced and nothing is sent.
    void LoadGroups();
    void LoadDevices(CMonitorNode* group);
    void LoadObjects(CMonitorNode* device);
    void LoadInstances(CMonitorNode* object);
    // Fetches the labels of the state metrics that no load of this round fetched (a round
    // starts with each group load), then refreshes the view.
    void RefreshTree();
    // LOADDEVICES, LOADOBJECTS or LOADINSTANCES (`kind`) of several nodes as one batch: the
    // requests go back to back and the replies are merged in order, as the loads one at a
    // time would merge them. A failed call ends the batch as it would end the single load
    // (the replies before it are merged, the rest is not used).
    void LoadLevel(ConnectionCommand kind, const std::vector<CMonitorNode*>& nodes);

    // Parse one reply and merge it into the store. Return the number of records merged, or -1
    // when a record failed its checks (or a metric-label fetch failed): the store is then left
    // as it was. The current node must be a stored node of the level above (else -1).
    int UpdateGroups(std::string_view reply);
    int UpdateDevices(std::string_view reply, CMonitorNode* group);
    int UpdateObjects(std::string_view reply, CMonitorNode* device);
    int UpdateInstances(std::string_view reply, CMonitorNode* object);

    // Reloads of stored children skip the records whose line has not changed since it was
    // last merged (on by default). Off, every record is parsed and merged; for comparisons.
    void SetSkipUnchangedLines(bool on) { skipUnchanged_ = on; }

    // Maxima over the last group reply; readable from any thread (the tray timer).
    std::int32_t OverallSeverity() const { return overallSeverity_; }
    std::int32_t OverallEventSeverity() const { return overallEventSeverity_; }
    void ResetOverallSeverities();  // RECONNECT
    // The open events of the last "gaoe2" reply (connection thread only).
    const std::vector<EventRecord>& OpenEvents() const { return openEvents_; }
    // Event ids the compliance auto-open offered and a window showed, for the loader's
    // lifetime. Any thread.
    std::set<std::int32_t> OfferedEvents() const;
    // A window showed the event `eventId` (offered or asked for): the auto-open passes it
    // from now on. Any thread.
    void MarkComplianceEventShown(std::int32_t eventId);

  private:
    using Commands = std::vector<std::pair<ConnectionCommand, CMonitorNode*>>;

    // Nodes of the store, unlinked (CNodeStore::CreateUnlinked), that a load into a parent
    // without children parses its records into: they are then stored as they are. Taken
    // from the store a reply's worth at a time; those not stored go back at the merge, or
    // when the load ends without one.
    template <typename T>
    class FreshNodes final : public IRecordSink<T> {
      public:
        FreshNodes() = default;
        FreshNodes(FreshNodes&& other) noexcept;
        FreshNodes& operator=(FreshNodes&&) = delete;
        ~FreshNodes() { GiveBack(); }

        void Start(std::size_t expected) override;
        T& Add() override {
            if (filled_ == nodes_.size()) Grow();
            return static_cast<T&>(*nodes_[filled_++]);
        }
        void DropLast() override { --filled_; }
        std::size_t Size() const override { return filled_; }
        T& operator[](std::size_t i) const { return static_cast<T&>(*nodes_[i]); }

        // Under the store's lock: the filled nodes go to ReloadChildrenLinking, the others
        // back to the store.
        void Link(CMonitorNode* parent, std::vector<MergeOutcome>& outcomes);
        // Every node back to the store (takes its lock); none left after.
        void GiveBack();

        CNodeStore* store = nullptr;

      private:
        void Grow();
        std::vector<CMonitorNode*> nodes_;
        std::size_t filled_ = 0;
        std::size_t expected_ = 0;
    };

    // One child reply of a load, parsed. A load into a parent without stored children
    // (`direct`) parses every record straight into `fresh`; a reload (`byLines`) fingerprints
    // each record line, matches it against the stored children and parses only the lines that
    // did not match. `records` then holds the parsed lines and, for unchanged state metrics,
    // records that carry only the id and data type for their label fetch (and the labels it
    // brings); any other reload parses every record into `records`.
    template <typename T>
    struct ChildReply final : IReloadLines {
        bool byLines = false;
        // The parent had no children: the records are in `fresh`, not in `records`.
        bool direct = false;
        CRecordBuffer<T> records;
        FreshNodes<T> fresh;
        std::vector<std::string_view> lines;  // each with its "\r\n"
        std::vector<ReloadEntry> entries;     // one per line: its match and fingerprint
        std::vector<std::int32_t> carrier;    // per line: the record carrying its labels, or -1
        std::uint64_t generation = 0;         // of the store at the match
        std::unique_ptr<T> scratch;           // ParseEntry's record

        const CMonitorNode* ParseEntry(std::size_t entry) override;
        std::size_t RecordCount() const { return direct ? fresh.Size() : records.Size(); }
        T& Record(std::size_t i) { return direct ? fresh[i] : records[i]; }
    };
    // Parses `reply` for `parent`'s children into `out` (see ChildReply): into new nodes when
    // `parent` has no stored children, else line by line when unchanged lines are skipped.
    // The number of records, or -1 when a record failed its checks.
    template <typename T>
    int PrepareReply(std::string_view reply, CMonitorNode* parent, bool hasChildren,
                     ChildReply<T>& out);
    // Merges a prepared reply under `parent` as MergeUnder does.
    template <typename T>
    int MergeReply(CMonitorNode* parent, ChildReply<T>& reply, Commands& commands);

    // Puts every record of `records` up for the next merge.
    template <typename T>
    void TakeAll(CRecordBuffer<T>& records);
    // Under the store's lock: marks what the reply replaces and merges the records put up,
    // in order, under `parent` (null: groups); new nodes may take the records' texts, so the
    // records are not read after it. Adds the child loads of expanded nodes to
    // `commands`; returns the number of records merged.
    int MergeUnder(CMonitorNode* parent, Commands& commands);
    // Adds the child loads that the last merge's outcomes ask for to `commands`; returns the
    // number of records merged.
    int QueueChildLoads(Commands& commands) const;
    // `hasChildren`, when given, is set to whether the node has stored children.
    bool CheckCurrent(CMonitorNode* node, NodeKind kind, const char* handler,
                      bool* hasChildren = nullptr);
    // What differs between the LOADDEVICES and LOADOBJECTS handlers.
    struct ChildLevel {
        NodeKind kind;        // of the current node
        const char* handler;  // traced when the current node is not valid
        const char* command;  // the request, followed by the node's id
        bool idRequired;      // an empty id sends nothing
        int (CTreeLoader::*update)(std::string_view, CMonitorNode*);
        NodeKind childKind;  // of a lone child that is expanded automatically
        ConnectionCommand childLoad;
    };
    static const ChildLevel& LevelOf(ConnectionCommand kind);
    // The request of a load of `kind` for `node`, or nothing (traced) when none is to be sent.
    std::optional<std::string> RequestFor(ConnectionCommand kind, CMonitorNode* node);
    // Merges a positive reply of a load and expands a lone child when "AutoExpand" is 1; false
    // (recovery started) when the reply failed its checks.
    bool FinishLoad(ConnectionCommand kind, CMonitorNode* node, const std::string& reply);
    // The instance half of LoadLevel: parses the replies up to the first failure, fetches the
    // labels of all their state metrics as one batch, and merges the replies whose labels all
    // came, in order; anything that failed recovers once, after the merges before it.
    void FinishInstanceLoads(const std::vector<CMonitorNode*>& objects,
                             std::vector<TmsCallResult>& results);
    // Fetches the labels of the state metrics of the records of `replies` (sent back to back
    // when more than one). Returns how many leading replies got all of theirs; a failed call
    // or reply is traced and ends the count at its reply.
    std::size_t FetchLabels(std::span<ChildReply<CInstanceNode>* const> replies);
    // Merges a prepared instance reply under `object` and queues what the merge asks for.
    int MergeInstances(ChildReply<CInstanceNode>& reply, CMonitorNode* object);
    // The host's batch call, or its single call for one command (the same conversation as
    // before batches at depth 1).
    void CallAll(const std::vector<std::string>& commands, std::vector<TmsCallResult>& results);
    std::int32_t AutoExpand();
    void Queue(const Commands& commands);
    // Traces the nodes the last merge under `parent` (null: the groups) added or moved.
    void TraceMerge(const CMonitorNode* parent);
    void OfferComplianceEvent();

    ITreeLoadHost& host_;
    CNodeStore& store_;
    std::optional<std::int32_t> autoExpand_;
    std::atomic<std::int32_t> overallSeverity_{0};
    std::atomic<std::int32_t> overallEventSeverity_{0};
    std::vector<EventRecord> openEvents_;
    mutable std::mutex offeredMutex_;
    std::set<std::int32_t> offeredEvents_;  // under offeredMutex_
    // The records of the last reply of each level, reused by the next one.
    CRecordBuffer<CGroupNode> groups_;
    ChildReply<CDeviceNode> devices_;
    ChildReply<CObjectNode> objects_;
    ChildReply<CInstanceNode> instances_;
    bool skipUnchanged_ = true;
    // The state metrics whose labels came since the last group load began a round: the
    // refresh that ends the round fetches only the others, so a metric's labels are fetched
    // once a round, not once by its load and again by every refresh after it.
    std::unordered_set<std::string> labelledThisRound_;
    std::vector<CMonitorNode*> toMerge_;
    std::vector<MergeOutcome> outcomes_;
};

}  // namespace torvin
