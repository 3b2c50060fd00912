// The tree loads: the handlers run CTreeLoader on the queue entry's node.
#include "connection/connection_thread.h"

namespace torvin {

void CTorvinConnectionThread::HandleLoadGroups() {
    loader_.LoadGroups();
}

void CTorvinConnectionThread::HandleLoadDevices() {
    LoadLevel();
}

void CTorvinConnectionThread::HandleLoadObjects() {
    LoadLevel();
}

void CTorvinConnectionThread::HandleLoadInstances() {
    LoadLevel();
}

void CTorvinConnectionThread::LoadLevel() {
    const ConnectionCommand kind = current_.command;
    std::vector<CMonitorNode*> nodes{CurrentNode()};
    // Pipelined, the loads of the same kind queued right behind this one go with it: taken
    // from the head of the queue only, so everything is run in the order it was queued.
    if (link_->PipelineDepth() > 1) {
        std::vector<QueuedCommand> more;
        {
            std::lock_guard lock(queueMutex_);
            while (more.size() + 1 < kMaxLoadBatch) {
                std::optional<QueuedCommand> next = queue_.TakeIfNext(kind);
                if (!next) break;
                more.push_back(std::move(*next));
            }
        }
        for (QueuedCommand& e : more) {
            current_ = std::move(e);
            nodes.push_back(CurrentNode());
        }
    }
    loader_.LoadLevel(kind, nodes);
    NoteLoadProgress(kind, nodes.size());
}

void CTorvinConnectionThread::NoteLoadProgress(ConnectionCommand kind, std::size_t loaded) {
    const NodeKind level = kind == ConnectionCommand::LOADDEVICES   ? NodeKind::Group
                           : kind == ConnectionCommand::LOADOBJECTS ? NodeKind::Device
                                                                    : NodeKind::Object;
    if (progress_.level != level) progress_ = TreeLoadProgress{level, 0, 0};
    progress_.loaded += loaded;
    std::size_t waiting;
    {
        std::lock_guard lock(queueMutex_);
        waiting = queue_.CountOf(kind);
    }
    progress_.asked = progress_.loaded + waiting;
    // A few times a second: one request at a time, a level of 10,000 would post as often.
    const auto now = Clock::now();
    if (waiting != 0 && now - progressShown_ < kProgressEvery) return;
    progressShown_ = now;
    host_.ShowLoadProgress(progress_);
}

void CTorvinConnectionThread::EndLoadProgress() {
    if (progress_.asked == 0) return;
    progress_ = TreeLoadProgress{};
    host_.ShowLoadProgress(progress_);
}

void CTorvinConnectionThread::HandleRefreshTree() {
    // Every load queues a refresh; while more loads wait (a burst of expansions, a reload
    // going down the levels) it goes behind them, so the burst ends in one refresh instead of
    // one per load.
    if (TreeLoadsPending()) {
        QueueCommand(ConnectionCommand::REFRESHTREE);
        return;
    }
    EndLoadProgress();
    const std::uint64_t recoveries = recoveriesStarted_;
    loader_.RefreshTree();
    // A session that loaded its tree and reloaded it (a minute later) without a failure is
    // healthy: the next failure starts a new run of recoveries, with the shortest wait. One
    // load is not enough: a server that fails every session a little later would be met by
    // reconnects at the shortest wait for ever.
    if (recoveries != recoveriesStarted_) return;
    if (++healthyRefreshes_ >= 2) {
        std::lock_guard lock(queueMutex_);
        recoveryCount_ = 0;
    }
}

}  // namespace torvin
