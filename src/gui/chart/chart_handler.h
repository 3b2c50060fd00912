// The chart windows' handler on the desktop (UI thread). This program has no chart window: no
// key is registered for chart replies (so the data sequence stops at its first reply), and a
// request to open a chart or the threshold editor is answered in the tree window's status line.
#pragma once

#include <QString>
#include <functional>

#include "gui/chart/chart_host_handler.h"

namespace torvin {

class CChartHandler : public IChartHostHandler {
  public:
    // `tell` shows a line in the tree window's status line.
    explicit CChartHandler(std::function<void(const QString&)> tell) : tell_(std::move(tell)) {}

    void OnReloadChart(const std::string& key) override;
    void OnCloseChart(const std::string& key) override;
    void OnChartReply(std::shared_ptr<const ChartReply> reply) override;
    void OnOpenChart(const std::string& key, NodeKey node, const std::string& day) override;
    void OnThresholdEditor(NodeKey node, const std::string& instanceKey,
                           const std::string& reply) override;

  private:
    std::function<void(const QString&)> tell_;
};

}  // namespace torvin
