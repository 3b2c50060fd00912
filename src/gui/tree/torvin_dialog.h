// The tree window: the live tree of the installation with its icons, labels and tooltips.
// It applies the connection thread's change lists to its model and sends the user's
// expansions back by item key. While a filter (text and "Alarms only") is on, the view shows
// the model through it; otherwise the model itself, as the filter's mapping of a large expanded
// tree costs megabytes. A view index is mapped to the model before it names an item.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <vector>

#include "gui/shell/window_placement.h"
#include "gui/tree/image_list.h"
#include "gui/tree/tree_filter_proxy.h"
#include "gui/tree/tree_item_model.h"
#include "platform/settings_store.h"

class QAction;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;
class QTreeView;

namespace torvin {

class IConnectionControl;

class CTorvinDialog : public QMainWindow {
    Q_OBJECT
  public:
    CTorvinDialog(CRegistryKey settings, QWidget* parent = nullptr);
    ~CTorvinDialog() override;

    void SetControl(IConnectionControl* control) { control_ = control; }
    // The menus the frame shares with the tray: a File menu of `fileActions` (none: the frame
    // made its own) and the window's View menu.
    void AddMenuActions(const QList<QAction*>& fileActions);

    // Applies a change list from the connection thread (UI thread).
    void Apply(const TreeChangeList& changes);
    // Shows the window (placed on its first showing), in front.
    void OpenWindow();
    // Closing only hides the window; with `minimizeOnClose` it minimizes instead (no tray to
    // bring it back from).
    void SetMinimizeOnClose(bool minimize) { minimizeOnClose_ = minimize; }
    void SetStatusText(const QString& text);
    // How far the tree loads have come ("Loading 1,400 of 10,000 objects"); empty: none runs.
    void SetProgressText(const QString& text);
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

    // The selected items in the order the tree shows them (Ctrl and Shift select several).
    std::vector<NodeKey> SelectedKeys() const;
    // The item with the keyboard focus; kNoNodeKey when none (or a placeholder).
    NodeKey CurrentKey() const;
    // The item's names from its group down, joined by " / " (for "Copy Path").
    QString QualifiedPath(NodeKey key) const { return model_.QualifiedPath(key); }
    // Puts the paths of `keys`, one a line, on the clipboard; how many there were.
    int CopyPaths(const std::vector<NodeKey>& keys) const;

    // The filter box's text and the "Alarms only" toggle take effect together; typing waits
    // for a pause (kFilterDelayMs) before the tree is filtered.
    static constexpr int kFilterDelayMs = 150;
    void SetFilterText(const QString& text);
    void SetAlarmsOnly(bool on);
    // Filters at once with what the box and the toggle say (a pending pause ends).
    void ApplyFilter();
    bool FilterActive() const { return proxy_.IsActive(); }
    // What the status line says in full: while a filter is on, how many items match, then the
    // connection's state.
    QString StatusLine() const;

    CTreeItemModel& Model() { return model_; }
    // The filter over Model(); the view shows it only while it is on.
    CTreeFilterProxy& Filter() { return proxy_; }
    // The model the view shows: Model() or, while a filter is on, Filter().
    QAbstractItemModel& ViewModel() const;
    QTreeView* View() const { return view_; }
    // The view's index of an item; invalid while the filter hides it.
    QModelIndex ViewIndexOf(NodeKey key) const { return ToView(model_.IndexOf(key)); }
    NodeKey KeyAtView(const QModelIndex& viewIndex) const {
        return model_.KeyAt(ToModel(viewIndex));
    }
    QLineEdit* FilterBox() const { return filterBox_; }
    QAction* AlarmsOnlyAction() const { return alarmsOnly_; }

    // Called when the window closes (placement saved, items kept or dropped).
    std::function<void()> onClosed;

  Q_SIGNALS:
    // Hooks for the node commands. Activation: a double click or Return on an item, once each
    // (an item with children also opens or folds). The context menu: a right click names the
    // item under the mouse, the Menu key and Shift+F10 the current item, at its place; the
    // menu acts on SelectedKeys() when several are selected.
    void itemActivated(NodeKey key);
    void itemContextMenu(NodeKey key, const QPoint& globalPos);
    // The window came on screen or went (closed, hidden or minimized).
    void shownChanged(bool shown);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* MakeFilterBar();
    void OnActivated(const QModelIndex& viewIndex);
    void OpenKeyboardMenu();
    bool IsPlaceholder(const QModelIndex& viewIndex) const;
    void OnUserExpanded(const QModelIndex& viewIndex, bool expanded);
    void FollowModelExpansion(const QModelIndex& index, bool expanded);
    void RestoreExpansions(const QModelIndex& parent);
    // "Expand All" after a change list: opens what it brought (or everything, see the body).
    void ExpandArrived(const TreeChangeList& changes);
    void ExpandBelow(const QModelIndex& parent);
    void ExpandMatches(const QModelIndex& viewParent);
    void FollowModelExpansionsBelow(const QModelIndex& viewParent);
    void ShowMatchCount();
    void ShowStatusLine();
    // The view shows the filter, not the model itself.
    bool Filtered() const;
    QModelIndex ToView(const QModelIndex& modelIndex) const;
    QModelIndex ToModel(const QModelIndex& viewIndex) const;
    // Puts the filter between the model and the view, or takes it away; the selection and the
    // current item stay by key.
    void ShowThroughFilter(bool filtered);

    CRegistryKey settings_;
    IConnectionControl* control_ = nullptr;
    CImageList images_;
    CTreeItemModel model_;
    CTreeFilterProxy proxy_;
    QTreeView* view_;
    QLineEdit* filterBox_;
    QToolButton* alarmsButton_;
    QAction* findAction_;
    QAction* alarmsOnly_;
    QTimer* filterTimer_;
    QTimer* countTimer_;
    QLabel* status_;
    QString statusText_;
    QString matchText_;
    QString progressText_;
    QLabel* countdown_;
    bool applying_ = false;
    bool busy_ = false;
    bool placed_ = false;
    bool minimizeOnClose_ = false;
    bool expandAll_ = false;
    bool expandPending_ = false;  // an "Expand All" walk is owed (refused while logged out)
};

}  // namespace torvin
