// The tree window: the live tree of the installation with its icons, labels and tooltips.
// It applies the connection thread's change lists to its model and sends the user's
// expansions back by item key.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>

#include "gui/shell/window_placement.h"
#include "gui/tree/image_list.h"
#include "gui/tree/tree_item_model.h"
#include "platform/settings_store.h"

class QLabel;
class QTreeView;

namespace torvin {

class IConnectionControl;

class CTorvinDialog : public QMainWindow {
    Q_OBJECT
  public:
    CTorvinDialog(CRegistryKey settings, QWidget* parent = nullptr);
    ~CTorvinDialog() override;

    void SetControl(IConnectionControl* control) { control_ = control; }
    // The menus the frame shares with the tray.
    void AddMenuActions(const QList<QAction*>& fileActions);

    // Applies a change list from the connection thread (UI thread).
    void Apply(const TreeChangeList& changes);
    // Shows the window (placed on its first showing), in front.
    void OpenWindow();
    // Closing only hides the window; with `minimizeOnClose` it minimizes instead (no tray to
    // bring it back from).
    void SetMinimizeOnClose(bool minimize) { minimizeOnClose_ = minimize; }
    void SetStatusText(const QString& text);
    void SetCountdownText(const QString& text);
    void SetBusy(bool busy);
    bool IsBusy() const { return busy_; }
    // Removes every item from the view (the next snapshot rebuilds it).
    void ClearItems();
    // "Expand All": every item opens, also the ones that arrive later, until the user folds
    // one.
    void ExpandAll();

    void SaveWindowPlacement();
    void RestoreWindowPlacement();

    CTreeItemModel& Model() { return model_; }
    QTreeView* View() const { return view_; }

    // Called when the window closes (placement saved, items kept or dropped).
    std::function<void()> onClosed;

  Q_SIGNALS:
    // Hooks for the node commands: a double-click and a context-menu request on an item.
    void itemActivated(NodeKey key);
    void itemContextMenu(NodeKey key, const QPoint& globalPos);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void OnUserExpanded(const QModelIndex& index, bool expanded);
    void FollowModelExpansion(const QModelIndex& index, bool expanded);
    void RestoreExpansions(const QModelIndex& parent);
    void ExpandBelow(const QModelIndex& parent);

    CRegistryKey settings_;
    IConnectionControl* control_ = nullptr;
    CImageList images_;
    CTreeItemModel model_;
    QTreeView* view_;
    QLabel* status_;
    QLabel* countdown_;
    bool applying_ = false;
    bool busy_ = false;
    bool placed_ = false;
    bool minimizeOnClose_ = false;
    bool expandAll_ = false;
};

}  // namespace torvin
