#include "gui/tree/torvin_dialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "connection/connection_control.h"
#include "gui/shell/tray_icon.h"

namespace torvin {

namespace {

VirtualScreen CurrentVirtualScreen(const QWidget* w) {
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) return {0, 0, 1024, 768};
    const QRect r = screen->virtualGeometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

// The tree view with the keyboard's ways to an item's menu. X11 turns the Menu key into a
// context-menu event and then delivers the key as well; Windows delivers the key first and
// the context-menu event after it (for Shift+F10 too); other platforms and synthesized input
// deliver only the key. Whichever comes first opens the menu, and the other of the same press
// is dropped.
class CNodeTreeView : public QTreeView {
  public:
    using QTreeView::QTreeView;
    std::function<void()> onKeyboardMenu;
    // Many expansions in a row: lay the items out once afterwards instead of once each.
    void DeferLayout() { scheduleDelayedItemsLayout(); }

    // Type-ahead over the items shown, from the current one on and round, as tree views do it;
    // a placeholder ("No Device") is no item to land on and is passed over.
    void keyboardSearch(const QString& search) override {
        if (search.isEmpty() || !model() || model()->rowCount(rootIndex()) == 0) {
            typed_.clear();
            return;
        }
        const bool fresh =
            !typedAt_.isValid() || typedAt_.elapsed() > QApplication::keyboardInputInterval();
        typedAt_.start();
        typed_ = fresh ? search : typed_ + search;
        // One key again and again steps through the items that start with it.
        const bool sameKey = typed_.size() > 1 && typed_.count(typed_.front()) == typed_.size();
        const QString wanted = sameKey ? QString(typed_.front()) : typed_;
        // A new search, or the same key again, begins below the current item; more letters
        // of the same search may still match the current item itself.
        const QModelIndex current = currentIndex();
        const QModelIndex start = !current.isValid() ? model()->index(0, 0, rootIndex())
                                  : fresh || sameKey ? Below(current)
                                                     : current;
        QModelIndex i = start;
        do {
            if (!i.data(CTreeItemModel::PlaceholderRole).toBool() &&
                i.data().toString().startsWith(wanted, Qt::CaseInsensitive)) {
                setCurrentIndex(i);
                return;
            }
            i = Below(i);
        } while (i.isValid() && i != start);
    }

  protected:
    bool event(QEvent* e) override {
        // A right click reaches the view through its viewport, not here: this one is the
        // keyboard's.
        if (e->type() == QEvent::ContextMenu &&
            static_cast<QContextMenuEvent*>(e)->reason() == QContextMenuEvent::Keyboard) {
            if (keyOpened_) {
                keyOpened_ = false;
            } else {
                eventOpened_ = true;
                if (onKeyboardMenu) onKeyboardMenu();
            }
            e->accept();
            return true;
        }
        return QTreeView::event(e);
    }
    void keyPressEvent(QKeyEvent* e) override {
        const bool menuKey = e->key() == Qt::Key_Menu ||
                             (e->key() == Qt::Key_F10 &&
                              (e->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier);
        if (!menuKey) {
            keyOpened_ = eventOpened_ = false;
            QTreeView::keyPressEvent(e);
            return;
        }
        if (eventOpened_) {
            eventOpened_ = false;
        } else {
            keyOpened_ = true;
            if (onKeyboardMenu) onKeyboardMenu();
        }
        e->accept();
    }

  private:
    // The item shown below `i`, or the first after the last.
    QModelIndex Below(const QModelIndex& i) const {
        const QModelIndex below = indexBelow(i);
        return below.isValid() ? below : model()->index(0, 0, rootIndex());
    }

    QString typed_;
    QElapsedTimer typedAt_;
    bool keyOpened_ = false;    // the key opened the menu; its context-menu event is dropped
    bool eventOpened_ = false;  // the context-menu event did; its key is dropped
};

}  // namespace

CTorvinDialog::CTorvinDialog(CRegistryKey settings, QWidget* parent)
    : QMainWindow(parent), settings_(std::move(settings)), model_(&images_), proxy_(&model_) {
    setWindowTitle(QStringLiteral("Torvin™"));
    setWindowIcon(ProgramIcon());
    setObjectName(QStringLiteral("TorvinDialog"));

    auto* view = new CNodeTreeView(this);
    view_ = view;
    view_->setObjectName(QStringLiteral("tree"));
    // Unfiltered, the view shows the model itself: the filter lets go of it until it is on.
    proxy_.setSourceModel(nullptr);
    view_->setModel(&model_);
    view_->setHeaderHidden(true);
    view_->setUniformRowHeights(true);  // keeps a tree of 100,000 items quick to lay out
    view_->setAnimated(false);
    view_->setIconSize(QSize(16, 16));
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Activation opens and folds (double click and Return alike); Qt's own double-click
    // expansion would fold again what activation opened.
    view_->setExpandsOnDoubleClick(false);
    // One stretched column: sizing it to its contents would measure every row on each change.
    view_->header()->setStretchLastSection(true);
    view_->setTextElideMode(Qt::ElideMiddle);
    view_->setStyleSheet(
        QStringLiteral("QTreeView { border: none; }"
                       "QTreeView::item { padding: 2px 0px; }"));
    view->onKeyboardMenu = [this] { OpenKeyboardMenu(); };

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(MakeFilterBar());
    layout->addWidget(view_, 1);
    setCentralWidget(central);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    // The line takes the room the countdown leaves and shortens its text to fit, rather than
    // widening the window.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->installEventFilter(this);
    countdown_ = new QLabel(this);
    countdown_->setObjectName(QStringLiteral("countdown"));
    statusBar()->addWidget(status_, 1);
    statusBar()->addPermanentWidget(countdown_);
    statusBar()->setSizeGripEnabled(true);

    connect(view_, &QTreeView::expanded, this,
            [this](const QModelIndex& i) { OnUserExpanded(i, true); });
    connect(view_, &QTreeView::collapsed, this,
            [this](const QModelIndex& i) { OnUserExpanded(i, false); });
    connect(&model_, &CTreeItemModel::expansionRequested, this,
            &CTorvinDialog::FollowModelExpansion);
    connect(&model_, &CTreeItemModel::rebuilt, this, [this] {
        applying_ = true;
        RestoreExpansions({});
        if (proxy_.IsActive()) ExpandMatches({});
        applying_ = false;
    });
    connect(view_, &QAbstractItemView::activated, this, &CTorvinDialog::OnActivated);
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex i = view_->indexAt(pos);
        if (!i.isValid() || IsPlaceholder(i)) return;
        Q_EMIT itemContextMenu(KeyAtView(i), view_->viewport()->mapToGlobal(pos));
    });
    resize(365, 550);
}

CTorvinDialog::~CTorvinDialog() = default;

QWidget* CTorvinDialog::MakeFilterBar() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(4);

    filterBox_ = new QLineEdit(bar);
    filterBox_->setObjectName(QStringLiteral("filter"));
    filterBox_->setPlaceholderText(QStringLiteral("Filter (Ctrl+F)"));
    filterBox_->setClearButtonEnabled(true);
    filterBox_->setToolTip(
        QStringLiteral("Shows the loaded items whose label or name holds the text, with the "
                       "items above them. Escape clears it."));
    filterBox_->installEventFilter(this);
    row->addWidget(filterBox_, 1);

    alarmsOnly_ = new QAction(QStringLiteral("Alarms &Only"), this);
    alarmsOnly_->setObjectName(QStringLiteral("alarmsOnlyAction"));
    alarmsOnly_->setCheckable(true);
    // A button of its own rather than one made from the action: only then does the button's
    // text keep its access key (Alt+O).
    alarmsButton_ = new QToolButton(bar);
    alarmsButton_->setObjectName(QStringLiteral("alarmsOnly"));
    alarmsButton_->setText(QStringLiteral("Alarms &Only"));
    alarmsButton_->setCheckable(true);
    alarmsButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // A switched-on filter must be seen at a glance: a sunken button alone is easy to miss.
    alarmsButton_->setStyleSheet(
        QStringLiteral("QToolButton:checked { background-color: palette(highlight); "
                       "color: palette(highlighted-text); border: 1px solid palette(dark); "
                       "border-radius: 3px; padding: 3px 6px; }"));
    alarmsButton_->setToolTip(
        QStringLiteral("Shows only the items in alarm or with an open event, with the items "
                       "above them"));
    row->addWidget(alarmsButton_);
    connect(alarmsButton_, &QToolButton::toggled, alarmsOnly_, &QAction::setChecked);
    connect(alarmsOnly_, &QAction::toggled, this, [this](bool on) {
        alarmsButton_->setChecked(on);
        ApplyFilter();
    });

    findAction_ = new QAction(QStringLiteral("&Filter"), this);
    findAction_->setShortcut(QKeySequence::Find);
    connect(findAction_, &QAction::triggered, this, [this] {
        filterBox_->setFocus(Qt::ShortcutFocusReason);
        filterBox_->selectAll();
    });
    addAction(findAction_);

    filterTimer_ = new QTimer(this);
    filterTimer_->setSingleShot(true);
    filterTimer_->setInterval(kFilterDelayMs);
    connect(filterTimer_, &QTimer::timeout, this, &CTorvinDialog::ApplyFilter);
    connect(filterBox_, &QLineEdit::textChanged, filterTimer_, qOverload<>(&QTimer::start));
    // The count walks the whole model: once after a burst of change lists, not after each.
    countTimer_ = new QTimer(this);
    countTimer_->setSingleShot(true);
    countTimer_->setInterval(kFilterDelayMs);
    connect(countTimer_, &QTimer::timeout, this, &CTorvinDialog::ShowMatchCount);
    return bar;
}

void CTorvinDialog::AddMenuActions(const QList<QAction*>& fileActions) {
    // Without actions the File menu is the frame's own, already in the bar.
    QMenu* file = fileActions.isEmpty() ? nullptr : menuBar()->addMenu(QStringLiteral("&File"));
    for (QAction* a : fileActions) {
        if (a)
            file->addAction(a);
        else
            file->addSeparator();
    }
    // The shortcuts work while the window has the focus.
    for (QAction* a : fileActions)
        if (a) addAction(a);
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->addAction(QStringLiteral("Expand &All"), this, &CTorvinDialog::ExpandAll);
    view->addSeparator();
    view->addAction(findAction_);
    view->addAction(alarmsOnly_);
}

void CTorvinDialog::Apply(const TreeChangeList& changes) {
    applying_ = true;
    model_.Apply(changes);
    applying_ = false;
    SetBusy(changes.loadsPending);
    if (expandAll_) ExpandArrived(changes);
    if (proxy_.IsActive() && !changes.Empty()) countTimer_->start();
}

std::vector<NodeKey> CTorvinDialog::SelectedKeys() const {
    // Sorted by the rows from the root down: the order the tree shows them in.
    std::vector<std::pair<std::vector<int>, NodeKey>> rows;
    for (const QModelIndex& i : view_->selectionModel()->selectedRows()) {
        if (IsPlaceholder(i)) continue;
        std::vector<int> path;
        for (QModelIndex p = i; p.isValid(); p = p.parent()) path.push_back(p.row());
        std::reverse(path.begin(), path.end());
        rows.emplace_back(std::move(path), KeyAtView(i));
    }
    std::sort(rows.begin(), rows.end());
    std::vector<NodeKey> keys;
    keys.reserve(rows.size());
    for (auto& r : rows) keys.push_back(r.second);
    return keys;
}

NodeKey CTorvinDialog::CurrentKey() const {
    const QModelIndex i = view_->currentIndex();
    return !i.isValid() || IsPlaceholder(i) ? kNoNodeKey : KeyAtView(i);
}

int CTorvinDialog::CopyPaths(const std::vector<NodeKey>& keys) const {
    QStringList paths;
    for (NodeKey k : keys)
        if (QString p = model_.QualifiedPath(k); !p.isEmpty()) paths << p;
    if (!paths.isEmpty()) QGuiApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
    return static_cast<int>(paths.size());
}

bool CTorvinDialog::IsPlaceholder(const QModelIndex& viewIndex) const {
    return viewIndex.data(CTreeItemModel::PlaceholderRole).toBool();
}

void CTorvinDialog::OnActivated(const QModelIndex& i) {
    if (!i.isValid() || IsPlaceholder(i)) return;
    const NodeKey key = KeyAtView(i);
    // As the user's own expansion: the children load follows.
    if (ViewModel().hasChildren(i)) view_->setExpanded(i, !view_->isExpanded(i));
    Q_EMIT itemActivated(key);
}

void CTorvinDialog::OpenKeyboardMenu() {
    const QModelIndex i = view_->currentIndex();
    if (!i.isValid() || IsPlaceholder(i)) return;
    view_->scrollTo(i);
    // Beside the icon on the item's last line: the menu opens below the item and leaves its
    // name readable.
    const QRect r = view_->visualRect(i);
    const QPoint at(r.left() + std::min(r.width() / 2, view_->iconSize().width() + 8), r.bottom());
    Q_EMIT itemContextMenu(KeyAtView(i), view_->viewport()->mapToGlobal(at));
}

bool CTorvinDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == status_ && event->type() == QEvent::Resize) ShowStatusLine();
    if (watched == filterBox_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
            filterBox_->clear();
            ApplyFilter();
            view_->setFocus(Qt::ShortcutFocusReason);
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Down) {
            // Done typing: filter now and go to the matches.
            ApplyFilter();
            view_->setFocus(Qt::ShortcutFocusReason);
            if (!view_->currentIndex().isValid() && ViewModel().rowCount() > 0)
                view_->setCurrentIndex(ViewModel().index(0, 0));
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void CTorvinDialog::SetFilterText(const QString& text) {
    filterBox_->setText(text);  // filters after the pause
}

void CTorvinDialog::SetAlarmsOnly(bool on) {
    alarmsOnly_->setChecked(on);
}

void CTorvinDialog::ApplyFilter() {
    filterTimer_->stop();
    const QString text = filterBox_->text().trimmed();
    const bool alarms = alarmsOnly_->isChecked();
    if (text == proxy_.Text() && alarms == proxy_.AlarmsOnly()) return;
    proxy_.SetText(text);
    proxy_.SetAlarmsOnly(alarms);
    const bool was = applying_;
    applying_ = true;  // the view's expansions below are for showing, not the user's
    const bool cleared = !proxy_.IsActive() && Filtered();
    if (proxy_.IsActive() != Filtered())
        ShowThroughFilter(proxy_.IsActive());
    else if (Filtered())
        proxy_.Refilter();
    if (proxy_.IsActive()) {
        ExpandMatches({});
    } else {
        FollowModelExpansionsBelow({});
        // Back in the whole tree, the item the user was on is where the eye goes, not the top.
        if (cleared && view_->currentIndex().isValid())
            view_->scrollTo(view_->currentIndex(), QAbstractItemView::PositionAtCenter);
    }
    applying_ = was;
    countTimer_->stop();
    ShowMatchCount();
}

void CTorvinDialog::ExpandMatches(const QModelIndex& viewParent) {
    if (!viewParent.isValid()) static_cast<CNodeTreeView*>(view_)->DeferLayout();
    const int rows = proxy_.rowCount(viewParent);
    for (int r = 0; r < rows; ++r) {
        const QModelIndex i = proxy_.index(r, 0, viewParent);
        if (proxy_.rowCount(i) == 0) continue;
        // Deepest first: an item inside a folded one is only noted, so nothing is laid out
        // more than once.
        ExpandMatches(i);
        view_->expand(i);
    }
}

void CTorvinDialog::FollowModelExpansionsBelow(const QModelIndex& viewParent) {
    if (!viewParent.isValid()) static_cast<CNodeTreeView*>(view_)->DeferLayout();
    const QAbstractItemModel& shown = ViewModel();
    const int rows = shown.rowCount(viewParent);
    for (int r = 0; r < rows; ++r) {
        const QModelIndex i = shown.index(r, 0, viewParent);
        const bool want = shown.data(i, CTreeItemModel::ExpandedRole).toBool();
        const bool is = view_->isExpanded(i);
        if (is != want) view_->setExpanded(i, want);
        // Below an item opened only to show matches, what was opened with it folds too.
        if (want || is) FollowModelExpansionsBelow(i);
    }
}

void CTorvinDialog::ShowMatchCount() {
    if (!proxy_.IsActive()) {
        matchText_.clear();
    } else {
        const std::size_t n = proxy_.CountMatches();
        matchText_ = n == 0   ? QStringLiteral("No item matches")
                     : n == 1 ? QStringLiteral("1 item matches")
                              : QStringLiteral("%1 items match").arg(n);
    }
    ShowStatusLine();
}

QAbstractItemModel& CTorvinDialog::ViewModel() const {
    return *view_->model();
}

bool CTorvinDialog::Filtered() const {
    return view_->model() == &proxy_;
}

QModelIndex CTorvinDialog::ToView(const QModelIndex& modelIndex) const {
    return Filtered() ? proxy_.mapFromSource(modelIndex) : modelIndex;
}

QModelIndex CTorvinDialog::ToModel(const QModelIndex& viewIndex) const {
    return Filtered() ? proxy_.mapToSource(viewIndex) : viewIndex;
}

void CTorvinDialog::ShowThroughFilter(bool filtered) {
    const std::vector<NodeKey> selected = SelectedKeys();
    const NodeKey current = KeyAtView(view_->currentIndex());
    // The view makes a selection model for each model it is given and leaves the old one.
    QItemSelectionModel* old = view_->selectionModel();
    if (filtered) proxy_.setSourceModel(&model_);
    view_->setModel(filtered ? static_cast<QAbstractItemModel*>(&proxy_) : &model_);
    if (!filtered) proxy_.setSourceModel(nullptr);  // its mapping goes with it
    delete old;
    QItemSelectionModel* selection = view_->selectionModel();
    if (const QModelIndex c = ViewIndexOf(current); c.isValid())
        selection->setCurrentIndex(c, QItemSelectionModel::NoUpdate);
    QItemSelection items;
    for (const NodeKey k : selected)
        if (const QModelIndex i = ViewIndexOf(k); i.isValid()) items.select(i, i);
    if (!items.isEmpty()) selection->select(items, QItemSelectionModel::Select);
}

QString CTorvinDialog::StatusLine() const {
    // The count, then the loads' progress, then the connection's state.
    QString line;
    for (const QString* part : {&matchText_, &progressText_, &statusText_}) {
        if (part->isEmpty()) continue;
        if (!line.isEmpty()) line += QStringLiteral(" · ");
        line += *part;
    }
    return line;
}

void CTorvinDialog::ShowStatusLine() {
    // The count comes first: it answers what the user just typed.
    const QString line = StatusLine();
    status_->setText(status_->fontMetrics().elidedText(line, Qt::ElideRight, status_->width()));
    status_->setToolTip(status_->text() == line ? QString() : line);
}

void CTorvinDialog::ExpandAll() {
    expandAll_ = true;
    expandPending_ = true;  // everything there is now
    ExpandArrived({});
}

void CTorvinDialog::ExpandArrived(const TreeChangeList& changes) {
    // Not while logged out (the connection would refuse each, and asking again at every change
    // would only bounce): the lists of the next session's loads ask again. A load or command
    // running now is no reason to wait, as its list may be the last one for a while.
    if (!control_ || !control_->IsLoggedIn()) {
        expandPending_ = true;
        return;
    }
    // What a refusal closed again, a rebuilt model and a filter that hid items need the walk
    // over the whole tree; otherwise only the items this list inserted can want opening (a walk
    // per list would make a large load quadratic).
    bool whole = expandPending_ || changes.snapshot || proxy_.IsActive();
    for (const TreeChange& c : changes.changes)
        whole = whole || (c.type == TreeChange::Type::SetExpanded && !c.expanded);
    expandPending_ = false;
    if (whole) {
        ExpandBelow({});
        return;
    }
    static_cast<CNodeTreeView*>(view_)->DeferLayout();
    for (const TreeChange& c : changes.changes) {
        if (c.type != TreeChange::Type::Insert || c.placeholder || c.expanded) continue;
        const QModelIndex i = model_.IndexOf(c.key);
        if (!i.isValid() || model_.rowCount(i) == 0) continue;
        const QModelIndex v = ToView(i);
        if (v.isValid() && !view_->isExpanded(v)) view_->expand(v);  // the loads follow
    }
}

void CTorvinDialog::ExpandBelow(const QModelIndex& parent) {
    const int rows = model_.rowCount(parent);
    for (int r = 0; r < rows; ++r) {
        const QModelIndex i = model_.index(r, 0, parent);
        if (model_.rowCount(i) == 0) continue;
        // An item the filter hides opens with a later change, once it shows.
        const QModelIndex v = ToView(i);
        if (!v.isValid()) continue;
        if (!view_->isExpanded(v)) view_->expand(v);  // as if the user did: the loads follow
        ExpandBelow(i);
    }
}

void CTorvinDialog::OnUserExpanded(const QModelIndex& viewIndex, bool expanded) {
    if (applying_) return;
    if (!expanded) expandAll_ = false;
    const QModelIndex i = ToModel(viewIndex);
    model_.NoteExpanded(i, expanded);
    if (control_) control_->SetItemExpanded(model_.KeyAt(i), expanded);
    if (expanded) SetBusy(true);
}

void CTorvinDialog::FollowModelExpansion(const QModelIndex& index, bool expanded) {
    const QModelIndex v = ToView(index);
    if (!v.isValid() || view_->isExpanded(v) == expanded) return;
    const bool was = applying_;
    applying_ = true;
    view_->setExpanded(v, expanded);
    applying_ = was;
}

void CTorvinDialog::RestoreExpansions(const QModelIndex& parent) {
    const int rows = model_.rowCount(parent);
    for (int r = 0; r < rows; ++r) {
        const QModelIndex i = model_.index(r, 0, parent);
        if (!model_.data(i, CTreeItemModel::ExpandedRole).toBool()) continue;
        if (const QModelIndex v = ToView(i); v.isValid()) view_->setExpanded(v, true);
        RestoreExpansions(i);
    }
}

void CTorvinDialog::SetStatusText(const QString& text) {
    statusText_ = text;
    ShowStatusLine();
}
void CTorvinDialog::SetProgressText(const QString& text) {
    if (text == progressText_) return;
    progressText_ = text;
    ShowStatusLine();
}
void CTorvinDialog::SetCountdownText(const QString& text) {
    countdown_->setText(text);
}

void CTorvinDialog::SetBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    if (busy)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

void CTorvinDialog::ClearItems() {
    TreeChangeList clear;
    TreeChange c;
    c.type = TreeChange::Type::Clear;
    clear.changes.push_back(std::move(c));
    Apply(clear);
}

void CTorvinDialog::OpenWindow() {
    if (!placed_) RestoreWindowPlacement();
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void CTorvinDialog::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (control_) {
        // While closed the window heard of nothing new: it starts again from a snapshot.
        control_->SetTreeWindowOpen(true);
        control_->RequestTreeSnapshot();
    }
    Q_EMIT shownChanged(true);
}

void CTorvinDialog::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    Q_EMIT shownChanged(false);
}

void CTorvinDialog::closeEvent(QCloseEvent* event) {
    if (minimizeOnClose_ && event->spontaneous()) {
        event->ignore();
        showMinimized();
        return;
    }
    SaveWindowPlacement();
    if (settings_.ReadNumber("RememberTree", 1) == 0) {
        // Rebuilt from the root next time: the expansions go too.
        if (control_) {
            for (int r = 0; r < model_.rowCount(); ++r) {
                const QModelIndex i = model_.index(r, 0);
                if (model_.data(i, CTreeItemModel::ExpandedRole).toBool())
                    control_->SetItemExpanded(model_.KeyAt(i), false);
            }
        }
        ClearItems();
    }
    if (control_) control_->SetTreeWindowOpen(false);
    QMainWindow::closeEvent(event);
    if (onClosed) onClosed();
}

void CTorvinDialog::SaveWindowPlacement() {
    if (!placed_) return;
    const QRect g = geometry();
    WritePlacement(settings_, {g.left(), g.top(), g.right() + 1, g.bottom() + 1});
}

void CTorvinDialog::RestoreWindowPlacement() {
    const QRect g = geometry();
    const PlacementRect current{g.left(), g.top(), g.right() + 1, g.bottom() + 1};
    // A window never placed before has no rectangle of its own yet (Qt puts it in the corner):
    // it takes the default place by the right edge.
    const PlacementRect saved =
        settings_.Exists("TorvinDialog left") ? ReadPlacement(settings_, current) : PlacementRect{};
    const PlacementRect r = ChoosePlacement(saved, CurrentVirtualScreen(this));
    setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
    placed_ = true;
}

}  // namespace torvin
