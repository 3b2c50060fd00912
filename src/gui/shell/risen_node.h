// Which item of the tree a rising alarm level is about: the first item of that level in the
// order the tree shows them, and below it, as deep as the tree holds items of that level (a
// group or device carries the level of what is below it). A click on the level's notification
// shows that item in the tree window.
#pragma once

#include <QObject>
#include <QTimer>

#include "gui/shell/tray_blink.h"
#include "tree/tree_view_model.h"

namespace torvin {

class CTorvinDialog;
class CTreeItemModel;

// kNoNodeKey when no item stands at `tier`.
NodeKey FindRisenNode(const CTreeItemModel& model, AlertTier tier);

// Selects the item of a level in the tree window once the open window's tree holds it: at
// once, or when the tree the window asked for on opening comes (for a while; then it gives up).
class CRisenNodeReveal : public QObject {
    Q_OBJECT
  public:
    static constexpr int kWaitMs = 15000;

    explicit CRisenNodeReveal(CTorvinDialog& tree, QObject* parent = nullptr);
    // `named`: the item the notification named, shown when the tree still holds it; otherwise
    // the first item at `tier`.
    void Reveal(AlertTier tier, NodeKey named = kNoNodeKey);

  private:
    void TryReveal();

    CTorvinDialog& tree_;
    AlertTier tier_ = AlertTier::None;  // None: nothing to show
    NodeKey named_ = kNoNodeKey;
    bool queued_ = false;
    QTimer expiry_;
};

}  // namespace torvin
