#include "gui/settings/update_service.h"

#include <QMetaObject>
#include <mutex>

#include "app/update_checker.h"

namespace torvin {

// What the worker thread owns: one checker for the program's life (it remembers the last
// automatic check), used by one check at a time.
struct CUpdateService::Worker : IUpdateNotifier {
    explicit Worker(std::string version) : updater(*this, std::move(version)), checker(updater) {}
    void NotifyUpdateAvailable(const UpdateOffer& o) override { offer = o; }

    std::mutex mu;
    std::optional<UpdateOffer> offer;
    CUpdateFileUpdater updater;
    CUpdateChecker checker;
};

CUpdateService::CUpdateService(Endpoint endpoint, std::string runningVersion, QObject* parent)
    : QObject(parent),
      endpoint_(std::move(endpoint)),
      worker_(std::make_shared<Worker>(std::move(runningVersion))) {
    pool_.setMaxThreadCount(1);
}

CUpdateService::~CUpdateService() {
    pool_.waitForDone();
}

void CUpdateService::ForcedCheck() {
    Run(true);
}

void CUpdateService::AutomaticCheck() {
    Run(false);
}

void CUpdateService::Run(bool forced) {
    std::optional<HvWeb::HvServiceEndpoint> server = endpoint_ ? endpoint_() : std::nullopt;
    std::shared_ptr<Worker> worker = worker_;
    pool_.start([this, worker, server, forced] {
        UpdateNotice notice;
        notice.forced = forced;
        {
            std::lock_guard lock(worker->mu);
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
        // dropped with it.
        QMetaObject::invokeMethod(
            this,
            [this, notice] {
                if (onNotice) onNotice(notice);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace torvin
