// A scripted host for the connection thread: records what the thread shows and answers its
// dialogs from queues filled by the test. Thread-safe, so the thread may run on its own.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connection/legacy_host.h"

namespace torvin::test {

class FakeHost : public ILegacyConnectionHost {
  public:
    // --- Script ------------------------------------------------------------------------------
    // Answers of the login dialog in order; nullopt (or an empty script) means Cancel.
    void AddLoginAnswer(std::optional<LoginPrompt> answer);
    // Answers of the change-password dialog in order; nullopt (or none left) means Cancel.
    void AddChangeAnswer(std::optional<std::string> newPassword);

    // --- What happened -----------------------------------------------------------------------
    std::vector<std::string> Events() const;  // "tip:...", "message:...", "timer-start:133:60000"
    std::vector<std::string> Messages() const;
    std::vector<LoginPrompt> LoginPrompts() const;   // as shown
    std::vector<std::string> ChangePrompts() const;  // the messages shown
    std::vector<AppEntry> Apps() const;
    std::map<int, std::chrono::milliseconds> RunningTimers() const;
    int CountEvents(const std::string& prefix) const;
    TrayImage LastTray() const;

    // --- ILegacyConnectionHost
    // ---------------------------------------------------------------------
    void SetTrayIcon(TrayImage image, int alertLevel) override;
    void SetTrayTip(const std::string& tip) override;
    MessageAnswer ShowMessage(const Message& message) override;
    bool PromptLogin(LoginPrompt& prompt) override;
    std::optional<std::string> PromptChangePassword(const std::string& message,
                                                    const LoginSettings& policy,
                                                    const std::string& login) override;
    void SetAuthenticated(bool authenticated) override;
    bool RefreshTree() override;
    void ClearTreeView() override;
    void CloseTreeWindow() override;
    void ShowTreeWindow(bool show) override;
    void ApplicationsChanged(const std::vector<AppEntry>& apps) override;
    void OfferPasswordChange() override;
    bool IsComplianceWindowShowing() override;
    void ShowComplianceEvent(const EventRecord& event, ComplianceDialogKind dialog,
                             CInstanceNode* instance) override;
    void ReloadChart(const std::string& key) override;
    void CloseChart(const std::string& key) override;
    void StartTimer(int id, std::chrono::milliseconds period) override;
    void StopTimer(int id) override;
    void PlaySound(const std::string& file) override;
    void StartUpdateCheck() override;
    void OpenSettings() override;
    void CleanUpShortcuts() override;

  private:
    void Record(std::string event);

    mutable std::mutex mu_;
    std::deque<std::optional<LoginPrompt>> loginAnswers_;
    std::deque<std::optional<std::string>> changeAnswers_;
    std::vector<std::string> events_;
    std::vector<std::string> messages_;
    std::vector<LoginPrompt> loginPrompts_;
    std::vector<std::string> changePrompts_;
    std::vector<AppEntry> apps_;
    std::map<int, std::chrono::milliseconds> timers_;
    TrayImage tray_ = TrayImage::NotConnected;
};

}  // namespace torvin::test
