// The connection thread's host on Qt Widgets. Every IConnectionHost call arrives on the
// connection thread and is queued to the UI thread, where the desktop frame handles it; the
// connection thread never touches a widget and never waits for the UI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection/host.h"

namespace torvin {

// What the frame does with the connection thread's calls, on the UI thread.
class IDesktopFrame {
  public:
    virtual ~IDesktopFrame() = default;
    virtual void OnTrayIcon(IConnectionHost::TrayImage image, int alertLevel) = 0;
    virtual void OnTrayTip(const std::string& tip) = 0;
    virtual void OnNotification(const HostMessage& message) = 0;
    virtual void OnMessageRequest(std::shared_ptr<CMessageRequest> request) = 0;
    virtual void OnLoginRequest(std::shared_ptr<CLoginRequest> request) = 0;
    virtual void OnChangePasswordRequest(std::shared_ptr<CChangePasswordRequest> request) = 0;
    virtual void OnProblem(const ConnectionProblem& problem) = 0;
    virtual void OnAuthenticated(bool authenticated) = 0;
    virtual void OnTreeChanges(std::shared_ptr<const TreeChangeList> changes) = 0;
    virtual void OnCloseTreeWindow() = 0;
    virtual void OnShowTreeWindow(bool show) = 0;
    virtual void OnApplicationsChanged(const std::vector<AppEntry>& apps) = 0;
    virtual void OnOfferPasswordChange() = 0;
    virtual void OnComplianceEvent(const EventRecord& event, ComplianceDialogKind dialog,
                                   NodeKey instance, const TreeItemDetails& details) = 0;
    virtual void OnReloadChart(const std::string& key) = 0;
    virtual void OnCloseChart(const std::string& key) = 0;
    virtual void OnPlaySound(const std::string& file) = 0;
    virtual void OnStartUpdateCheck() = 0;
    virtual void OnOpenSettings() = 0;
    virtual void OnCleanUpShortcuts() = 0;
};

class CQtConnectionHost : public QObject, public IConnectionHost {
    Q_OBJECT
  public:
    // Created on the UI thread; `frame` must outlive the host or be detached first.
    explicit CQtConnectionHost(IDesktopFrame& frame, QObject* parent = nullptr);
    ~CQtConnectionHost() override;

    // UI thread: calls already queued are dropped from now on (the frame is going away).
    void Detach();
    // UI thread: cancels every request the thread posted that is still open.
    void CancelOpenRequests();

    void SetTrayIcon(TrayImage image, int alertLevel) override;
    void SetTrayTip(const std::string& tip) override;
    void ShowNotification(const HostMessage& message) override;
    void PostMessageRequest(std::shared_ptr<CMessageRequest> request) override;
    void PostLoginRequest(std::shared_ptr<CLoginRequest> request) override;
    void PostChangePasswordRequest(std::shared_ptr<CChangePasswordRequest> request) override;
    void ReportProblem(const ConnectionProblem& problem) override;
    void SetAuthenticated(bool authenticated) override;
    void ApplyTreeChanges(std::shared_ptr<const TreeChangeList> changes) override;
    void CloseTreeWindow() override;
    void ShowTreeWindow(bool show) override;
    void ApplicationsChanged(const std::vector<AppEntry>& apps) override;
    void OfferPasswordChange() override;
    void ShowComplianceEvent(const EventRecord& event, ComplianceDialogKind dialog,
                             NodeKey instance, const TreeItemDetails& details) override;
    void ReloadChart(const std::string& key) override;
    void CloseChart(const std::string& key) override;
    void PlaySound(const std::string& file) override;
    void StartUpdateCheck() override;
    void OpenSettings() override;
    void CleanUpShortcuts() override;

  private:
    // Queues `f` for the UI thread. The calls wait in a queue of our own, under our own mutex,
    // and one queued Qt call drains it: the hand-over is visible to the thread sanitizer, and a
    // burst of calls costs one event.
    void Post(std::function<void(IDesktopFrame&)> f);
    void Drain();
    void Track(const std::shared_ptr<CHostRequest>& request);

    IDesktopFrame* frame_;
    std::mutex mu_;
    std::deque<std::function<void(IDesktopFrame&)>> pending_;
    bool drainQueued_ = false;
    // Requests posted and not yet known to be closed (UI thread only).
    std::vector<std::weak_ptr<CHostRequest>> requests_;
};

}  // namespace torvin
