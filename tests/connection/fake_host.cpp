#include "fake_host.h"

#include <algorithm>

namespace torvin::test {

void FakeHost::AddLoginAnswer(std::optional<LoginPrompt> answer) {
    std::lock_guard lock(mu_);
    loginAnswers_.push_back(std::move(answer));
}

void FakeHost::AddChangeAnswer(std::optional<std::string> newPassword) {
    std::lock_guard lock(mu_);
    changeAnswers_.push_back(std::move(newPassword));
}

std::vector<std::string> FakeHost::Events() const {
    std::lock_guard lock(mu_);
    return events_;
}

std::vector<std::string> FakeHost::Messages() const {
    std::lock_guard lock(mu_);
    return messages_;
}

std::vector<ILegacyConnectionHost::LoginPrompt> FakeHost::LoginPrompts() const {
    std::lock_guard lock(mu_);
    return loginPrompts_;
}

std::vector<std::string> FakeHost::ChangePrompts() const {
    std::lock_guard lock(mu_);
    return changePrompts_;
}

std::vector<AppEntry> FakeHost::Apps() const {
    std::lock_guard lock(mu_);
    return apps_;
}

std::map<int, std::chrono::milliseconds> FakeHost::RunningTimers() const {
    std::lock_guard lock(mu_);
    return timers_;
}

int FakeHost::CountEvents(const std::string& prefix) const {
    std::lock_guard lock(mu_);
    return static_cast<int>(
        std::count_if(events_.begin(), events_.end(),
                      [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
}

ILegacyConnectionHost::TrayImage FakeHost::LastTray() const {
    std::lock_guard lock(mu_);
    return tray_;
}

void FakeHost::Record(std::string event) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
}

void FakeHost::SetTrayIcon(TrayImage image, int alertLevel) {
    std::lock_guard lock(mu_);
    tray_ = image;
    events_.push_back("tray:" + std::to_string(static_cast<int>(image)) + ":" +
                      std::to_string(alertLevel));
}

void FakeHost::SetTrayTip(const std::string& tip) {
    Record("tip:" + tip);
}

ILegacyConnectionHost::MessageAnswer FakeHost::ShowMessage(const Message& message) {
    std::lock_guard lock(mu_);
    messages_.push_back(message.text);
    events_.push_back("message:" + message.text);
    return message.buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
}

bool FakeHost::PromptLogin(LoginPrompt& prompt) {
    std::lock_guard lock(mu_);
    loginPrompts_.push_back(prompt);
    events_.push_back("login-prompt:" + prompt.message);
    if (loginAnswers_.empty()) return false;
    std::optional<LoginPrompt> answer = std::move(loginAnswers_.front());
    loginAnswers_.pop_front();
    if (!answer) return false;
    prompt = *answer;
    return true;
}

std::optional<std::string> FakeHost::PromptChangePassword(const std::string& message,
                                                          const LoginSettings& policy,
                                                          const std::string& login) {
    (void)policy;
    (void)login;
    std::lock_guard lock(mu_);
    changePrompts_.push_back(message);
    events_.push_back("change-prompt:" + message);
    if (changeAnswers_.empty()) return std::nullopt;
    std::optional<std::string> answer = std::move(changeAnswers_.front());
    changeAnswers_.pop_front();
    return answer;
}

void FakeHost::SetAuthenticated(bool) {}
bool FakeHost::RefreshTree() {
    Record("refresh-tree");
    return false;
}
void FakeHost::ClearTreeView() {
    Record("clear-tree");
}
void FakeHost::CloseTreeWindow() {
    Record("close-tree");
}
void FakeHost::ShowTreeWindow(bool show) {
    Record(show ? "show-tree" : "hide-tree");
}
void FakeHost::ApplicationsChanged(const std::vector<AppEntry>& apps) {
    std::lock_guard lock(mu_);
    apps_ = apps;
    events_.push_back("apps:" + std::to_string(apps.size()));
}
void FakeHost::OfferPasswordChange() {
    Record("offer-change");
}
bool FakeHost::IsComplianceWindowShowing() {
    return false;
}
void FakeHost::ShowComplianceEvent(const EventRecord& event, ComplianceDialogKind, CInstanceNode*) {
    Record("compliance-event:" + std::to_string(event.eventId));
}
void FakeHost::ReloadChart(const std::string& key) {
    Record("reload-chart:" + key);
}
void FakeHost::CloseChart(const std::string& key) {
    Record("close-chart:" + key);
}
void FakeHost::StartTimer(int id, std::chrono::milliseconds period) {
    std::lock_guard lock(mu_);
    timers_[id] = period;
    events_.push_back("timer-start:" + std::to_string(id) + ":" + std::to_string(period.count()));
}
void FakeHost::StopTimer(int id) {
    std::lock_guard lock(mu_);
    timers_.erase(id);
    events_.push_back("timer-stop:" + std::to_string(id));
}
void FakeHost::PlaySound(const std::string& file) {
    Record("sound:" + file);
}
void FakeHost::StartUpdateCheck() {
    Record("update-check");
}
void FakeHost::OpenSettings() {
    Record("open-settings");
}
void FakeHost::CleanUpShortcuts() {
    Record("cleanup-shortcuts");
}

}  // namespace torvin::test
