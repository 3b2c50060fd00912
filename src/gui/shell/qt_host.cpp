#include "gui/shell/qt_host.h"

#include <QMetaObject>
#include <algorithm>

namespace torvin {

CQtConnectionHost::CQtConnectionHost(IDesktopFrame& frame, QObject* parent)
    : QObject(parent), frame_(&frame) {}

CQtConnectionHost::~CQtConnectionHost() = default;

void CQtConnectionHost::Post(std::function<void(IDesktopFrame&)> f) {
    {
        std::lock_guard lock(mu_);
        pending_.push_back(std::move(f));
        if (drainQueued_) return;
        drainQueued_ = true;
    }
    // `this` is the context: a drain queued before the host is destroyed is dropped with it.
    QMetaObject::invokeMethod(this, &CQtConnectionHost::Drain, Qt::QueuedConnection);
}

void CQtConnectionHost::Drain() {
    std::deque<std::function<void(IDesktopFrame&)>> calls;
    {
        std::lock_guard lock(mu_);
        calls.swap(pending_);
        drainQueued_ = false;
    }
    for (auto& call : calls) {
        // A call may detach the frame (the frame quits): the rest are dropped.
        if (!frame_) break;
        call(*frame_);
    }
}

void CQtConnectionHost::Detach() {
    frame_ = nullptr;
    std::lock_guard lock(mu_);
    pending_.clear();
}

void CQtConnectionHost::Track(const std::shared_ptr<CHostRequest>& request) {
    requests_.erase(std::remove_if(requests_.begin(), requests_.end(),
                                   [](const std::weak_ptr<CHostRequest>& w) {
                                       auto r = w.lock();
                                       return !r || !r->IsOpen();
                                   }),
                    requests_.end());
    requests_.push_back(request);
}

void CQtConnectionHost::CancelOpenRequests() {
    for (auto& w : requests_)
        if (auto r = w.lock()) r->Cancel();
    requests_.clear();
}

void CQtConnectionHost::SetTrayIcon(TrayImage image, int alertLevel) {
    Post([image, alertLevel](IDesktopFrame& f) { f.OnTrayIcon(image, alertLevel); });
}

void CQtConnectionHost::SetTrayTip(const std::string& tip) {
    Post([tip](IDesktopFrame& f) { f.OnTrayTip(tip); });
}

void CQtConnectionHost::ShowNotification(const HostMessage& message) {
    Post([message](IDesktopFrame& f) { f.OnNotification(message); });
}

void CQtConnectionHost::PostMessageRequest(std::shared_ptr<CMessageRequest> request) {
    Post([this, request](IDesktopFrame& f) {
        Track(request);
        f.OnMessageRequest(request);
    });
}

void CQtConnectionHost::PostLoginRequest(std::shared_ptr<CLoginRequest> request) {
    Post([this, request](IDesktopFrame& f) {
        Track(request);
        f.OnLoginRequest(request);
    });
}

void CQtConnectionHost::PostChangePasswordRequest(std::shared_ptr<CChangePasswordRequest> request) {
    Post([this, request](IDesktopFrame& f) {
        Track(request);
        f.OnChangePasswordRequest(request);
    });
}

void CQtConnectionHost::ReportProblem(const ConnectionProblem& problem) {
    Post([problem](IDesktopFrame& f) { f.OnProblem(problem); });
}

void CQtConnectionHost::SetAuthenticated(bool authenticated) {
    Post([authenticated](IDesktopFrame& f) { f.OnAuthenticated(authenticated); });
}

void CQtConnectionHost::ApplyTreeChanges(std::shared_ptr<const TreeChangeList> changes) {
    Post([changes = std::move(changes)](IDesktopFrame& f) { f.OnTreeChanges(changes); });
}

void CQtConnectionHost::CloseTreeWindow() {
    Post([](IDesktopFrame& f) { f.OnCloseTreeWindow(); });
}

void CQtConnectionHost::ShowTreeWindow(bool show) {
    Post([show](IDesktopFrame& f) { f.OnShowTreeWindow(show); });
}

void CQtConnectionHost::ApplicationsChanged(const std::vector<AppEntry>& apps) {
    Post([apps](IDesktopFrame& f) { f.OnApplicationsChanged(apps); });
}

void CQtConnectionHost::OfferPasswordChange() {
    Post([](IDesktopFrame& f) { f.OnOfferPasswordChange(); });
}

void CQtConnectionHost::ShowComplianceEvent(const EventRecord& event, ComplianceDialogKind dialog,
                                            NodeKey instance, const TreeItemDetails& details) {
    Post([event, dialog, instance, details](IDesktopFrame& f) {
        f.OnComplianceEvent(event, dialog, instance, details);
    });
}

void CQtConnectionHost::ReloadChart(const std::string& key) {
    Post([key](IDesktopFrame& f) { f.OnReloadChart(key); });
}

void CQtConnectionHost::CloseChart(const std::string& key) {
    Post([key](IDesktopFrame& f) { f.OnCloseChart(key); });
}

void CQtConnectionHost::PlaySound(const std::string& file) {
    Post([file](IDesktopFrame& f) { f.OnPlaySound(file); });
}

void CQtConnectionHost::StartUpdateCheck() {
    Post([](IDesktopFrame& f) { f.OnStartUpdateCheck(); });
}

void CQtConnectionHost::OpenSettings() {
    Post([](IDesktopFrame& f) { f.OnOpenSettings(); });
}

void CQtConnectionHost::CleanUpShortcuts() {
    Post([](IDesktopFrame& f) { f.OnCleanUpShortcuts(); });
}

}  // namespace torvin
