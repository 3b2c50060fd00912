// The update check on the desktop: "Check for Updates" and the daily automatic check run on a
// worker thread of their own (the web calls may take their time-out), and what they found comes
// back to the UI thread as a notice. Nothing is downloaded or run.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hvlib/web/hv_service.h"

namespace torvin {

struct UpdateNotice {
    enum class Kind {
        Newer,         // a newer version is offered: `version`, `url`, `notes`
        UpToDate,      // the offered version is not newer
        NotAvailable,  // no update server, or it said it is not available
        Failed,        // the update file could not be read: `error`
    };
    Kind kind = Kind::NotAvailable;
    bool forced = false;  // the user asked ("Check for Updates")
    std::string version, url, notes, error;
};

class CUpdateService : public QObject {
    Q_OBJECT
  public:
    using Endpoint = std::function<std::optional<HvWeb::HvServiceEndpoint>()>;

    // `endpoint` (UI thread) names the update server at each check; nullopt: none known.
    CUpdateService(Endpoint endpoint, std::string runningVersion, QObject* parent = nullptr);
    // Ends a check under way (its transfer is cancelled, so this takes no time-out).
    ~CUpdateService() override;

    // "Check for Updates": a notice whatever the outcome.
    void ForcedCheck();
    // At most once a day; a notice only when a newer version is offered.
    void AutomaticCheck();
    // The program quits: a check under way ends at once and none starts any more; its notice
    // is not delivered.
    void Cancel();

    // Called on the UI thread with what a check found.
    std::function<void(const UpdateNotice&)> onNotice;

  private:
    struct Worker;
    void Run(bool forced);

    // A check under way or finished and not yet joined.
    struct Check {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void JoinFinished();
    // UI thread: hands the notices the checks left to `onNotice`.
    Q_INVOKABLE void DeliverNotices();

    Endpoint endpoint_;
    std::shared_ptr<Worker> worker_;
    std::vector<Check> checks_;
    std::mutex noticesMu_;
    std::vector<UpdateNotice> notices_;  // under noticesMu_
};

}  // namespace torvin
