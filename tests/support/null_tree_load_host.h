/*
 * Answers each hook it overrides with a fixed result: calls fail, settings are default-built,
 * checks report false and the rest do nothing, so the tree loader runs without a UI or server
 * behind it.
 */
#pragma once
// A tree-load host that answers nothing and ignores everything, for driving the loader alone.
#include <cstdint>
#include <string>

#include "connection/tree_load.h"

namespace torvin {

class NullTreeLoadHost : public ITreeLoadHost {
  public:
    // Returning false makes every call look failed and leaves the reply untouched.
    bool Call(const std::string&, std::string&) override { return false; }
    void QueueCommand(ConnectionCommand, CMonitorNode*) override {}
    void RecoverFromTMSError() override {}
    TreeLoadSettings Settings() override { return {}; }
    void SetTrayLoggedIn() override {}
    void PlayAlertSound(const std::string&) override {}
    void StartUpdateCheck() override {}
    bool IsComplianceWindowShowing() override { return false; }
    void ShowComplianceEvent(const EventRecord&, ComplianceDialogKind, CInstanceNode*) override {}
    bool RefreshTreeView() override { return false; }
    void SetChartRefreshCounter(std::int32_t) override {}
    void SetRefreshCountdown(std::int32_t) override {}
};

}  // namespace torvin
