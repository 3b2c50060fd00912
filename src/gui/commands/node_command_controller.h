// The tree's node commands on the desktop: the context menu of an item (built from the shared
// command table), what each item does (confirm and queue, open a provider page, copy the path,
// open a chart), a double click or Return on an item, and acknowledging several selected items
// with one question. Runs on the UI thread; only node keys go to the connection thread.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <functional>
#include <set>
#include <vector>

#include "connection/commands/node_commands.h"
#include "connection/connection_control.h"

class QMenu;
class QWidget;

namespace torvin {

class CTorvinDialog;
class CTreeItemModel;
class IConfirmation;
class IUrlOpener;

// The node and the items above it as the tree window shows them; the chain's node kind is None
// when `key` names no item (or a placeholder).
NodeChain ChainOf(const CTreeItemModel& model, NodeKey key);

class CNodeCommandController : public QObject {
    Q_OBJECT
  public:
    // How long a command's line stays in the status line before the connection's returns.
    static constexpr int kStatusMs = 15000;

    CNodeCommandController(CTorvinDialog& tree, IConfirmation& confirmation, IUrlOpener& opener,
                           QObject* parent = nullptr);

    void SetControl(IConnectionControl* control) { control_ = control; }

    // A window another feature owns (the chart window, the event journal, the sticky-note
    // list, the threshold editor): until its feature says it is there, the items that would
    // open it are shown greyed. `command` names the queued command whose answer opens the
    // window (EDITTHRESHOLD, EDIT_LAST_EVENT, SHOW_STICKYNOTES).
    void SetWindowAvailable(ConnectionCommand command, bool available);
    // Opens the chart of an instance item with a span code (0 today ... 50 date range). Unset:
    // the chart items are greyed.
    std::function<void(NodeKey, std::int32_t span)> openChart;

    // The menu of the item `key` (with the selection when it holds several items and `key`
    // among them), shown at `globalPos`.
    void ShowMenu(NodeKey key, const QPoint& globalPos);
    // The menu without showing it (tests and screenshots); the caller owns it.
    QMenu* BuildMenu(NodeKey key, QWidget* parent);
    // Runs item `id` on `key` as if the user picked it.
    void Trigger(NodeCommandId id, NodeKey key);
    // A double click or Return on `key`.
    void Activate(NodeKey key);
    // Acknowledges the alarms of every item of `keys` the user may acknowledge, after one
    // question that lists them.
    void AcknowledgeSeveral(const std::vector<NodeKey>& keys);

    // Opens the provider page `path` through the sign-in address; false when it could not.
    bool OpenPage(const std::string& path);

    // What the rules read about the user (from the connection thread's settings).
    MenuContext Context() const;

  Q_SIGNALS:
    // A command went to the connection thread (tests wait on it).
    void commandQueued(ConnectionCommand command, NodeKey key, CommandToken token);

  private:
    // Whether an item's window exists, so that the item may be enabled.
    bool CanRun(const NodeAction& action) const;
    void Run(const QString& label, const NodeChain& chain, const NodeAction& action, NodeKey key);
    void QueueFor(ConnectionCommand command, NodeKey key, const NodeChain& chain,
                  const QString& label);
    void Status(const QString& text);

    CTorvinDialog& tree_;
    IConfirmation& confirmation_;
    IUrlOpener& opener_;
    IConnectionControl* control_ = nullptr;
    std::set<ConnectionCommand> missingWindows_{ConnectionCommand::EDITTHRESHOLD,
                                                ConnectionCommand::EDIT_LAST_EVENT,
                                                ConnectionCommand::SHOW_STICKYNOTES};
};

}  // namespace torvin
