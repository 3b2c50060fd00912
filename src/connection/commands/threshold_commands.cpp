// The threshold editor's load and save, and the chart options.
#include "chart/chart_window_logic.h"
#include "connection/commands/user_commands.h"
#include "connection/connection_thread.h"

namespace torvin {
namespace {
using C = ConnectionCommand;
using R = CommandOutcome::Result;
}  // namespace

void CTorvinConnectionThread::HandleEditThreshold() {
    QueuePrevious();
    CMonitorNode* node = CurrentNode();
    // Thresholds exist for metric instances only. Any other kind, or no node, sends nothing.
    if (!node || node->GetKind() != NodeKind::Instance)
        return FinishCommand(R::NothingSent, "no metric instance");
    const std::string key = node->id;
    // NodeCommandRequest always returns a GETTHRESHOLD line for EDITTHRESHOLD, so the dereference
    // has a value.
    if (!UserCall(*NodeCommandRequest(C::EDITTHRESHOLD, FactsOf(*node))))
        return UserCallFailed(Ending::P, nullptr);
    // The editor is opened with the server's raw reply, under the queue entry's key and the
    // instance id.
    host_.ShowThresholdEditor(current_.key, key, lastReply_);
    FinishCommand(R::Done, lastReply_);
}

void CTorvinConnectionThread::HandleSetThreshold() {
    QueuePrevious();
    CMonitorNode* node = CurrentNode();
    auto* p = dynamic_cast<ThresholdParam*>(current_.param.get());
    if (!node || !p || node->GetKind() != NodeKind::Instance)
        return FinishCommand(R::NothingSent, "no metric instance or no thresholds");
    const std::string key = node->id;
    if (!UserCall(SetThresholdText(key, p->thresholds))) return UserCallFailed(Ending::P, nullptr);
    // Thresholds are saved whether or not a chart is open. Only an open chart of this instance is
    // reloaded to show them.
    if (HasChartWindow(key)) host_.ReloadChart(key);
    FinishCommand(R::Done, lastReply_);
}

void CTorvinConnectionThread::HandleSetChartingOptions() {
    QueuePrevious();
    CMonitorNode* node = CurrentNode();
    auto* p = dynamic_cast<ChartOptionsParam*>(current_.param.get());
    // The options belong to an open chart: without one nothing is sent.
    if (!node || !p || !HasChartWindow(node->id))
        return FinishCommand(R::NothingSent, "no chart is open for the item");
    const std::string key = node->id;
    if (!UserCall(SetChartingOptionsText(key, p->options)))
        return UserCallFailed(Ending::P, nullptr);
    // The check above already required an open chart, so the reload is unconditional here.
    host_.ReloadChart(key);
    FinishCommand(R::Done, lastReply_);
}

}  // namespace torvin
