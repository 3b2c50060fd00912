#include "gui/tree/torvin_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTreeView>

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

}  // namespace

CTorvinDialog::CTorvinDialog(CRegistryKey settings, QWidget* parent)
    : QMainWindow(parent), settings_(std::move(settings)), model_(&images_) {
    setWindowTitle(QStringLiteral("Torvin™"));
    setWindowIcon(ProgramIcon());
    setObjectName(QStringLiteral("TorvinDialog"));

    view_ = new QTreeView(this);
    view_->setObjectName(QStringLiteral("tree"));
    view_->setModel(&model_);
    view_->setHeaderHidden(true);
    view_->setUniformRowHeights(true);  // keeps a tree of 100,000 items quick to lay out
    view_->setAnimated(false);
    view_->setIconSize(QSize(16, 16));
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    view_->setExpandsOnDoubleClick(true);
    // One stretched column: sizing it to its contents would measure every row on each change.
    view_->header()->setStretchLastSection(true);
    view_->setTextElideMode(Qt::ElideMiddle);
    view_->setStyleSheet(
        QStringLiteral("QTreeView { border: none; }"
                       "QTreeView::item { padding: 2px 0px; }"));
    setCentralWidget(view_);

    status_ = new QLabel(this);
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
        applying_ = false;
    });
    connect(view_, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
        if (NodeKey key = model_.KeyAt(i);
            key != kNoNodeKey && !model_.data(i, CTreeItemModel::PlaceholderRole).toBool())
            Q_EMIT itemActivated(key);
    });
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex i = view_->indexAt(pos);
        if (!i.isValid() || model_.data(i, CTreeItemModel::PlaceholderRole).toBool()) return;
        Q_EMIT itemContextMenu(model_.KeyAt(i), view_->viewport()->mapToGlobal(pos));
    });
    resize(365, 550);
}

CTorvinDialog::~CTorvinDialog() = default;

void CTorvinDialog::AddMenuActions(const QList<QAction*>& fileActions) {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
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
}

void CTorvinDialog::Apply(const TreeChangeList& changes) {
    applying_ = true;
    model_.Apply(changes);
    applying_ = false;
    SetBusy(changes.loadsPending);
    if (expandAll_) ExpandBelow({});
}

void CTorvinDialog::ExpandAll() {
    expandAll_ = true;
    ExpandBelow({});
}

void CTorvinDialog::ExpandBelow(const QModelIndex& parent) {
    // Refused while not logged in: asking again at every change would only bounce.
    if (!control_ || !control_->IsAuthenticated()) return;
    const int rows = model_.rowCount(parent);
    for (int r = 0; r < rows; ++r) {
        const QModelIndex i = model_.index(r, 0, parent);
        if (model_.rowCount(i) == 0) continue;
        if (!view_->isExpanded(i)) view_->expand(i);  // as if the user did: the loads follow
        ExpandBelow(i);
    }
}

void CTorvinDialog::OnUserExpanded(const QModelIndex& index, bool expanded) {
    if (applying_) return;
    if (!expanded) expandAll_ = false;
    model_.NoteExpanded(index, expanded);
    if (control_) control_->SetItemExpanded(model_.KeyAt(index), expanded);
    if (expanded) SetBusy(true);
}

void CTorvinDialog::FollowModelExpansion(const QModelIndex& index, bool expanded) {
    if (!index.isValid() || view_->isExpanded(index) == expanded) return;
    const bool was = applying_;
    applying_ = true;
    view_->setExpanded(index, expanded);
    applying_ = was;
}

void CTorvinDialog::RestoreExpansions(const QModelIndex& parent) {
    const int rows = model_.rowCount(parent);
    for (int r = 0; r < rows; ++r) {
        const QModelIndex i = model_.index(r, 0, parent);
        if (!model_.data(i, CTreeItemModel::ExpandedRole).toBool()) continue;
        view_->setExpanded(i, true);
        RestoreExpansions(i);
    }
}

void CTorvinDialog::SetStatusText(const QString& text) {
    status_->setText(text);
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
                if (view_->isExpanded(i)) control_->SetItemExpanded(model_.KeyAt(i), false);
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
