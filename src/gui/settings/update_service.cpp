#include "gui/settings/update_service.h"

#include <QMetaObject>
#include <mutex>

#include "app/update_checker.h"

namespace torvin {

// What the worker thread owns: one checker for the program's life (it remembers the last
// automatic check), used by one check at a time.
struct CUpdateService::Worker : IUpdateNotifier {
    explicit Worker(std::string version) : updater(*this, std::move(version)), checker(updater) {
        updater.SetCancelFlag(&cancel);
    }
    void NotifyUpdateAvailable(const UpdateOffer& o) override { offer = o; }

    // Set on the UI thread when the program quits: the web calls under way end at once.
    std::atomic<bool> cancel{false};
    std::mutex mu;
    std::optional<UpdateOffer> offer;
    CUpdateFileUpdater updater;
    CUpdateChecker checker;
};

CUpdateService::CUpdateService(Endpoint endpoint, std::string runningVersion, QObject* parent)
    : QObject(parent),
      endpoint_(std::move(endpoint)),
      worker_(std::make_shared<Worker>(std::move(runningVersion))) {}

CUpdateService::~CUpdateService() {
    Cancel();
    for (Check& c : checks_) c.thread.join();
}

void CUpdateService::Cancel() {
    worker_->cancel = true;
}

void CUpdateService::JoinFinished() {
    for (auto it = checks_.begin(); it != checks_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = checks_.erase(it);
        } else {
            ++it;
        }
    }
}

void CUpdateService::ForcedCheck() {
    Run(true);
}

void CUpdateService::AutomaticCheck() {
    Run(false);
}

void CUpdateService::Run(bool forced) {
    if (worker_->cancel) return;
    std::optional<HvWeb::HvServiceEndpoint> server = endpoint_ ? endpoint_() : std::nullopt;
    if (server) server->cancel = &worker_->cancel;
    std::shared_ptr<Worker> worker = worker_;
    JoinFinished();
    // A plain thread per check (one runs at a time: they share the worker's lock); its start
    // and its join are what hands the check over, which the thread sanitizer follows.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, worker, server, forced, done] {
        UpdateNotice notice;
        notice.forced = forced;
        {
            std::lock_guard lock(worker->mu);
            if (worker->cancel) {
                *done = true;
                return;
            }
            worker->offer.reset();
            worker->checker.SetServer(server.value_or(HvWeb::HvServiceEndpoint{}));
            const bool called =
                forced ? worker->checker.ForcedCheck() : worker->checker.AutomaticCheck();
            if (!called) {
                notice.kind = UpdateNotice::Kind::NotAvailable;
            } else {
                switch (worker->updater.LastOutcome()) {
                    case CUpdateFileUpdater::Outcome::NewerVersion:
                        notice.kind = UpdateNotice::Kind::Newer;
                        if (worker->offer) {
                            notice.version = worker->offer->version;
                            notice.url = worker->offer->url;
                            notice.notes = worker->offer->notes;
                        }
                        break;
                    case CUpdateFileUpdater::Outcome::UpToDate:
                        notice.kind = UpdateNotice::Kind::UpToDate;
                        break;
                    default:
                        notice.kind = UpdateNotice::Kind::Failed;
                        notice.error = worker->updater.LastError();
                        break;
                }
            }
        }
        // The service waits for its checks before it goes, and a notice still queued then is
        // dropped with it; a cancelled check has nothing to tell.
        if (worker->cancel) {
            *done = true;
            return;
        }
        {
            std::lock_guard lock(noticesMu_);
            notices_.push_back(std::move(notice));
        }
        // Called by name: the queued call is made and freed inside Qt alone, and the notice
        // crosses under our own lock.
        QMetaObject::invokeMethod(this, "DeliverNotices", Qt::QueuedConnection);
        *done = true;
    });
    checks_.push_back({std::move(thread), std::move(done)});
}

void CUpdateService::DeliverNotices() {
    std::vector<UpdateNotice> notices;
    {
        std::lock_guard lock(noticesMu_);
        notices.swap(notices_);
    }
    for (const UpdateNotice& notice : notices)
        if (onNotice) onNotice(notice);
}

}  // namespace torvin
