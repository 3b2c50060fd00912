// The chart windows' section of the connection thread's host, on the UI thread: reload, close
// and open a chart by instance key, a reply of the chart-data sequence, the threshold editor.
#pragma once

#include <memory>
#include <string>

#include "connection/host.h"

namespace torvin {

class IChartHostHandler {
  public:
    virtual ~IChartHostHandler() = default;
    virtual void OnReloadChart(const std::string& key) = 0;
    virtual void OnCloseChart(const std::string& key) = 0;
    // A reply for the window registered under reply->key (the host passes only replies for
    // keys a window registered with CQtConnectionHost::SetChartReplyKey).
    virtual void OnChartReply(std::shared_ptr<const ChartReply> reply) = 0;
    virtual void OnOpenChart(const std::string& key, NodeKey node, const std::string& day) = 0;
    virtual void OnThresholdEditor(NodeKey node, const std::string& instanceKey,
                                   const std::string& reply) = 0;
};

}  // namespace torvin
