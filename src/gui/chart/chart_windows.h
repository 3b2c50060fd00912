// The chart windows of the desktop (UI thread): one window per instance key, opened from the
// tree (double click, Return, the span items) or for an event, raised when opened again,
// registered with the connection thread and the host so that the replies of its data sequence
// reach it, and closed with the tree window and on logout. Also opens the threshold editor the
// tree's "&Thresholds" asks for.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <string>

#include "gui/chart/chart_host_handler.h"
#include "gui/chart/torvin_chart_dialog.h"

namespace torvin {

class CTorvinDialog;
class CThresholdEditorDialog;

class CChartWindows : public QObject, public IChartHostHandler {
    Q_OBJECT
  public:
    // `tree` gives the items' details; `replyKey` tells the host which keys take replies
    // (CQtConnectionHost::SetChartReplyKey); `services` are handed to every window (its control
    // is set with SetControl); `tell` writes the tree's status line.
    CChartWindows(CTorvinDialog& tree, std::function<void(const std::string&, bool)> replyKey,
                  ChartWindowServices services, std::function<void(const QString&)> tell,
                  QObject* parent = nullptr);
    ~CChartWindows() override;

    void SetControl(IConnectionControl* control);

    // Opens (or raises) the chart of the tree item `node` with a span code (0 today ... 40 365
    // days, 50 asks for the date range first). False when the item is no metric.
    bool Open(NodeKey node, std::int32_t span);
    // The open window of an instance key, or null.
    CTorvinChartDialog* Window(const std::string& key) const;
    std::size_t Count() const { return windows_.size(); }
    // Closes every chart window (the tree window closed, logout, quit).
    void CloseAll();
    // How a chart's plot menu creates a sticky note (see ChartWindowServices).
    void SetStickyNoteCreator(std::function<void(NodeKey, const QString&, QWidget*)> create) {
        services_.createStickyNote = std::move(create);
    }
    // A sticky note on `node` was saved: its open charts read their markers again.
    void ReloadNotesOf(NodeKey node);
    // The open threshold editor of an instance key, or null.
    CThresholdEditorDialog* ThresholdEditor(const std::string& key) const;

    // IChartHostHandler
    void OnReloadChart(const std::string& key) override;
    void OnCloseChart(const std::string& key) override;
    void OnChartReply(std::shared_ptr<const ChartReply> reply) override;
    void OnOpenChart(const std::string& key, NodeKey node, const std::string& day) override;
    void OnThresholdEditor(NodeKey node, const std::string& instanceKey,
                           const std::string& reply) override;

  Q_SIGNALS:
    void windowOpened(const std::string& key);
    void thresholdEditorOpened(const std::string& key);
    // The editor sent new thresholds (tests wait on the command's outcome with `token`).
    void thresholdsSent(const std::string& key, CommandToken token);

  private:
    CTorvinChartDialog* OpenWindow(ChartInstance instance, NodeKey node, ChartPeriod period,
                                   std::int32_t offset);
    void Forget(const std::string& key);

    CTorvinDialog& tree_;
    std::function<void(const std::string&, bool)> replyKey_;
    ChartWindowServices services_;
    std::function<void(const QString&)> tell_;
    std::map<std::string, QPointer<CTorvinChartDialog>> windows_;
    std::map<std::string, QPointer<CThresholdEditorDialog>> editors_;
};

}  // namespace torvin
