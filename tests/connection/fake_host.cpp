#include "fake_host.h"

#include <algorithm>

#include "connection/chart_window.h"
#include "connection/tree_load.h"

namespace torvin::test {

// Answers are consumed front first by PostLoginRequest, one per request that is not held, so queue
// them in the order the prompts will arrive.
void FakeHost::AddLoginAnswer(std::optional<LoginPrompt> answer) {
    std::lock_guard lock(mu_);
    loginAnswers_.push_back(std::move(answer));
}

void FakeHost::AddChangeAnswer(std::optional<std::string> newPassword) {
    std::lock_guard lock(mu_);
    changeAnswers_.push_back(std::move(newPassword));
}

// While this is on, PostLoginRequest consumes no scripted answer; answers queued earlier wait for
// the first request made after holding stops.
void FakeHost::HoldLoginRequests(bool hold) {
    std::lock_guard lock(mu_);
    holdLogin_ = hold;
}

// Overrides the thread taken from the first recorded call; set it before the connection thread
// starts, or that first call fixes the expectation.
void FakeHost::ExpectThread(std::thread::id id) {
    std::lock_guard lock(mu_);
    expected_ = id;
}

// Returns a copy made under the lock, so later calls on the connection thread do not change a
// vector the test is iterating.
std::vector<std::string> FakeHost::Events() const {
    std::lock_guard lock(mu_);
    return events_;
}

std::vector<std::string> FakeHost::Messages() const {
    std::lock_guard lock(mu_);
    return messages_;
}

std::vector<LoginPrompt> FakeHost::LoginPrompts() const {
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

std::vector<ConnectionProblem> FakeHost::Problems() const {
    std::lock_guard lock(mu_);
    return problems_;
}

// rfind(prefix, 0) only matches at position 0, making this a starts-with test; "tip:" counts every
// SetTrayTip event, and an empty prefix counts them all.
int FakeHost::CountEvents(const std::string& prefix) const {
    std::lock_guard lock(mu_);
    return static_cast<int>(
        std::count_if(events_.begin(), events_.end(),
                      [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
}

IConnectionHost::TrayImage FakeHost::LastTray() const {
    std::lock_guard lock(mu_);
    return tray_;
}

std::vector<std::shared_ptr<CLoginRequest>> FakeHost::HeldLoginRequests() const {
    std::lock_guard lock(mu_);
    return held_;
}

CTreeViewState FakeHost::View() const {
    std::lock_guard lock(mu_);
    return view_;
}

bool FakeHost::ViewConsistent() const {
    std::lock_guard lock(mu_);
    return viewConsistent_;
}

int FakeHost::TreeLists() const {
    std::lock_guard lock(mu_);
    return treeLists_;
}

std::vector<std::string> FakeHost::WrongThreadCalls() const {
    std::lock_guard lock(mu_);
    return wrongThread_;
}

// The first call ever recorded fixes the expected thread when ExpectThread was not used, so a
// later call from any other thread lands in wrongThread_. The thread check still runs when event
// is empty; it just leaves no entry in events_.
void FakeHost::RecordLocked(const char* method, std::string event) {
    const std::thread::id self = std::this_thread::get_id();
    if (!expected_) expected_ = self;
    if (*expected_ != self) wrongThread_.push_back(method);
    if (!event.empty()) events_.push_back(std::move(event));
}

void FakeHost::Record(const char* method, std::string event) {
    std::lock_guard lock(mu_);
    RecordLocked(method, std::move(event));
}

// The image is logged as its enum's integer: image value 2 with alert level 3 gives "tray:2:3".
void FakeHost::SetTrayIcon(TrayImage image, int alertLevel) {
    std::lock_guard lock(mu_);
    tray_ = image;
    RecordLocked("SetTrayIcon", "tray:" + std::to_string(static_cast<int>(image)) + ":" +
                                    std::to_string(alertLevel));
}

void FakeHost::SetTrayTip(const std::string& tip) {
    Record("SetTrayTip", "tip:" + tip);
}

void FakeHost::ShowNotification(const HostMessage& message) {
    std::lock_guard lock(mu_);
    messages_.push_back(message.text);
    RecordLocked("ShowNotification", "message:" + message.text);
}

// The lock is released before Answer, so nothing Answer runs happens while mu_ is held by this
// thread.
void FakeHost::PostMessageRequest(std::shared_ptr<CMessageRequest> request) {
    {
        std::lock_guard lock(mu_);
        messages_.push_back(request->Message().text);
        RecordLocked("PostMessageRequest", "message:" + request->Message().text);
    }
    // A Yes/No message is always answered Yes and any other kind Ok, so tests cover the path where
    // the user agrees.
    request->Answer(request->Message().buttons == MessageButtons::YesNo ? MessageAnswer::Yes
                                                                        : MessageAnswer::Ok);
}

// The prompt is logged and stored even when the request is held, so LoginPrompts counts every
// prompt shown.
void FakeHost::PostLoginRequest(std::shared_ptr<CLoginRequest> request) {
    std::optional<LoginPrompt> answer;
    {
        std::lock_guard lock(mu_);
        loginPrompts_.push_back(request->Prompt());
        RecordLocked("PostLoginRequest", "login-prompt:" + request->Prompt().message);
        // A held request is returned unanswered; the test finishes it through HeldLoginRequests.
        if (holdLogin_) {
            held_.push_back(request);
            return;
        }
        if (!loginAnswers_.empty()) {
            answer = std::move(loginAnswers_.front());
            loginAnswers_.pop_front();
        }
    }
    // A scripted nullopt and an empty script both cancel, exactly like a user closing the dialog.
    if (answer)
        request->Answer(*answer);
    else
        request->Cancel();
}

// Unlike login, there is no hold switch: each request is answered or cancelled before this
// returns.
void FakeHost::PostChangePasswordRequest(std::shared_ptr<CChangePasswordRequest> request) {
    std::optional<std::string> answer;
    {
        std::lock_guard lock(mu_);
        changePrompts_.push_back(request->Message());
        RecordLocked("PostChangePasswordRequest", "change-prompt:" + request->Message());
        if (!changeAnswers_.empty()) {
            answer = std::move(changeAnswers_.front());
            changeAnswers_.pop_front();
        }
    }
    if (answer)
        request->Answer(*answer);
    else
        request->Cancel();
}

void FakeHost::ReportProblem(const ConnectionProblem& problem) {
    std::lock_guard lock(mu_);
    problems_.push_back(problem);
    // The kind is logged as its enum's integer, so kind 2 with text "timeout" gives
    // "problem:2:timeout".
    RecordLocked("ReportProblem",
                 "problem:" + std::to_string(static_cast<int>(problem.kind)) + ":" + problem.text);
}

// Only the thread check counts here: the empty event adds nothing to events_.
void FakeHost::SetAuthenticated(bool) {
    Record("SetAuthenticated", {});
}

// treeLists_ counts every list, including one that fails to apply.
void FakeHost::ApplyTreeChanges(std::shared_ptr<const TreeChangeList> changes) {
    std::lock_guard lock(mu_);
    RecordLocked("ApplyTreeChanges", "tree-changes:" + std::to_string(changes->changes.size()));
    ++treeLists_;
    // Once a list does not fit the view, viewConsistent_ stays false for the rest of the test,
    // since nothing here sets it back.
    if (!view_.Apply(*changes)) viewConsistent_ = false;
}

void FakeHost::CloseTreeWindow() {
    Record("CloseTreeWindow", "close-tree");
}
void FakeHost::ShowTreeWindow(bool show) {
    Record("ShowTreeWindow", show ? "show-tree" : "hide-tree");
}
void FakeHost::ApplicationsChanged(const std::vector<AppEntry>& apps) {
    std::lock_guard lock(mu_);
    apps_ = apps;
    RecordLocked("ApplicationsChanged", "apps:" + std::to_string(apps.size()));
}
void FakeHost::OfferPasswordChange() {
    Record("OfferPasswordChange", "offer-change");
}
void FakeHost::ShowComplianceEvent(const EventRecord& event, ComplianceDialogKind, NodeKey,
                                   const TreeItemDetails&) {
    std::lock_guard lock(mu_);
    RecordLocked("ShowComplianceEvent", "compliance-event:" + std::to_string(event.eventId));
    complianceEvents_.push_back(event);
}
void FakeHost::ReloadChart(const std::string& key) {
    std::lock_guard lock(mu_);
    RecordLocked("ReloadChart", "reload-chart:" + key);
    reloadedCharts_.push_back(key);
}
void FakeHost::CloseChart(const std::string& key) {
    Record("CloseChart", "close-chart:" + key);
}
void FakeHost::PlaySound(const std::string& file) {
    Record("PlaySound", "sound:" + file);
}
void FakeHost::StartUpdateCheck() {
    Record("StartUpdateCheck", "update-check");
}
void FakeHost::OpenSettings() {
    Record("OpenSettings", "open-settings");
}
void FakeHost::CleanUpShortcuts() {
    Record("CleanUpShortcuts", "cleanup-shortcuts");
}

void FakeHost::AddCommandAnswer(std::optional<std::string> command) {
    std::lock_guard lock(mu_);
    commandAnswers_.push_back(std::move(command));
}

std::vector<CommandOutcome> FakeHost::Outcomes() const {
    std::lock_guard lock(mu_);
    return outcomes_;
}

std::vector<std::string> FakeHost::CommandDialogReplies() const {
    std::lock_guard lock(mu_);
    return commandDialogs_;
}

std::vector<std::string> FakeHost::ThresholdEditors() const {
    std::lock_guard lock(mu_);
    return thresholdEditors_;
}

std::vector<std::vector<StickyNoteRecord>> FakeHost::StickyNoteLists() const {
    std::lock_guard lock(mu_);
    return stickyLists_;
}

std::vector<SiteMapPairs> FakeHost::SiteMaps() const {
    std::lock_guard lock(mu_);
    return siteMaps_;
}

// Always returns true, so the connection thread sees every chart reply as taken by an open window.
bool FakeHost::UpdateChart(std::shared_ptr<const ChartReply> reply) {
    std::lock_guard lock(mu_);
    RecordLocked("UpdateChart", "update-chart:" + reply->key);
    chartUpdates_.push_back(reply->key + ":" + std::to_string(reply->requestCode));
    return true;
}

// The node is ignored; only the key and the day are kept, as "key@day".
void FakeHost::OpenChart(const std::string& key, NodeKey node, const std::string& day) {
    (void)node;
    std::lock_guard lock(mu_);
    RecordLocked("OpenChart", "open-chart:" + key);
    openedCharts_.push_back(key + "@" + day);
}

std::vector<std::string> FakeHost::OpenedCharts() const {
    std::lock_guard lock(mu_);
    return openedCharts_;
}

std::vector<std::string> FakeHost::ChartUpdates() const {
    std::lock_guard lock(mu_);
    return chartUpdates_;
}

std::vector<std::string> FakeHost::ReloadedCharts() const {
    std::lock_guard lock(mu_);
    return reloadedCharts_;
}

std::vector<EventRecord> FakeHost::ComplianceEvents() const {
    std::lock_guard lock(mu_);
    return complianceEvents_;
}

// The dialog's ServerReply is logged before an answer is chosen, so it is recorded even when the
// script is empty.
void FakeHost::PostCommandRequest(std::shared_ptr<CCommandRequest> request) {
    std::optional<std::string> answer;
    {
        std::lock_guard lock(mu_);
        RecordLocked("PostCommandRequest", "command-dialog:" + request->ServerReply());
        commandDialogs_.push_back(request->ServerReply());
        if (!commandAnswers_.empty()) {
            // The answer is copied out under the lock, because the thread started below must not
            // touch the deque.
            answer = commandAnswers_.front();
            commandAnswers_.pop_front();
        }
    }
    // Answered from another thread, as a dialog would be.
    std::thread([request, answer] {
        if (answer)
            request->Answer(*answer);
        else
            request->Cancel();
    }).detach();
}

void FakeHost::ShowThresholdEditor(NodeKey, const std::string& instanceKey,
                                   const std::string& reply) {
    std::lock_guard lock(mu_);
    RecordLocked("ShowThresholdEditor", "threshold-editor:" + instanceKey);
    // Stored as "instanceKey|reply"; the node key is not kept.
    thresholdEditors_.push_back(instanceKey + "|" + reply);
}

void FakeHost::ShowStickyNotes(NodeKey, StickyNoteTarget,
                               const std::vector<StickyNoteRecord>& notes) {
    std::lock_guard lock(mu_);
    RecordLocked("ShowStickyNotes", "sticky-notes:" + std::to_string(notes.size()));
    stickyLists_.push_back(notes);
}

void FakeHost::ShowSiteMap(const std::string& deviceId, const SiteMapPairs& pairs) {
    std::lock_guard lock(mu_);
    RecordLocked("ShowSiteMap", "site-map:" + deviceId);
    siteMaps_.push_back(pairs);
}

void FakeHost::CommandFinished(const CommandOutcome& outcome) {
    std::lock_guard lock(mu_);
    // The command is logged by its name from ConnectionCommandName, not its number, and the whole
    // outcome is kept for Outcomes.
    RecordLocked("CommandFinished",
                 "finished:" + std::string(ConnectionCommandName(outcome.command)));
    outcomes_.push_back(outcome);
}

std::vector<std::pair<bool, std::string>> FakeHost::Journals() const {
    std::lock_guard lock(mu_);
    return journals_;
}

// The journal and compliance interface methods in the header both arrive here; only the event id
// is logged, while the ok flag and text go into journals_.
void FakeHost::ShowEventJournal(const EventRecord& event, bool ok, const std::string& text) {
    std::lock_guard lock(mu_);
    RecordLocked("ShowEventJournal", "journal:" + std::to_string(event.eventId));
    journals_.emplace_back(ok, text);
}

}  // namespace torvin::test
