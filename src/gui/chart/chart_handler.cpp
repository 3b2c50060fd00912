#include "gui/chart/chart_handler.h"

#include "common/trace.h"

namespace torvin {

void CChartHandler::OnReloadChart(const std::string& key) {
    // Only registered chart windows are reloaded, and none registers here.
    TraceF("No chart window to reload for %s", key.c_str());
}

void CChartHandler::OnCloseChart(const std::string& key) {
    TraceF("No chart window to close for %s", key.c_str());
}

void CChartHandler::OnChartReply(std::shared_ptr<const ChartReply>) {
    // The host passes replies only for registered keys, and none registers here.
}

void CChartHandler::OnOpenChart(const std::string&, NodeKey, const std::string& day) {
    tell_(QStringLiteral("The chart of this event (%1) cannot be shown: this program has no "
                         "chart window yet.")
              .arg(QString::fromStdString(day)));
}

void CChartHandler::OnThresholdEditor(NodeKey, const std::string&, const std::string&) {
    tell_(
        QStringLiteral("The thresholds were read, but this program has no threshold editor "
                       "yet."));
}

}  // namespace torvin
