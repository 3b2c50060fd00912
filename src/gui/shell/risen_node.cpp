/*
 * Finds and selects the tree item that a rising alarm tier points at. FindRisenNode searches
 * depth-first for the first item at the tier, then descends through children at the same tier
 * until none remains. CRisenNodeReveal keeps the wanted tier and named item, and it retries
 * whenever the model reports rows, a reset or changed data. The wish ends when the item is shown
 * or the single-shot expiry timer fires.
 */
#include "gui/shell/risen_node.h"

#include <QTreeView>

#include "gui/tree/torvin_dialog.h"
#include "gui/tree/tree_item_model.h"

namespace torvin {

namespace {

// An item with no details never matches a tier.
bool AtTier(const CTreeItemModel& model, const QModelIndex& index, AlertTier tier) {
    const std::optional<PackedDetails> details = model.DetailsAt(index);
    return details && TierForAlert(details->eventSeverity, details->alarmLevel) == tier;
}

// The first item at `tier` below `parent` in the order the tree shows them.
QModelIndex FirstAt(const CTreeItemModel& model, const QModelIndex& parent, AlertTier tier) {
    const int rows = model.rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (AtTier(model, index, tier)) return index;
        // The order is pre-order: a parent is checked before its children, and its whole subtree
        // before the next sibling.
        const QModelIndex below = FirstAt(model, index, tier);
        if (below.isValid()) return below;
    }
    return {};
}

}  // namespace

NodeKey FindRisenNode(const CTreeItemModel& model, AlertTier tier) {
    if (tier == AlertTier::None) return kNoNodeKey;
    QModelIndex found = FirstAt(model, {}, tier);
    if (!found.isValid()) return kNoNodeKey;
    // A group or device carries the level of what is below it: the item itself is further down.
    for (;;) {
        QModelIndex next;
        const int rows = model.rowCount(found);
        // Only direct children are looked at, and the first one at the tier wins. Example: a group
        // at the tier has a device child at the tier, which has no child at the tier, so the
        // device's key is returned.
        for (int row = 0; row < rows && !next.isValid(); ++row) {
            const QModelIndex index = model.index(row, 0, found);
            if (AtTier(model, index, tier)) next = index;
        }
        if (!next.isValid()) return model.KeyAt(found);
        found = next;
    }
}

CRisenNodeReveal::CRisenNodeReveal(CTorvinDialog& tree, QObject* parent)
    : QObject(parent), tree_(tree) {
    expiry_.setSingleShot(true);
    expiry_.setInterval(kWaitMs);
    connect(&expiry_, &QTimer::timeout, this, [this] { tier_ = AlertTier::None; });
    // Model signals come in bursts; queued_ turns a burst into one zero-delay retry. Nothing is
    // queued once the wish has been cleared.
    auto queue = [this] {
        if (tier_ == AlertTier::None || queued_) return;
        queued_ = true;
        QTimer::singleShot(0, this, [this] {
            queued_ = false;
            TryReveal();
        });
    };
    CTreeItemModel* model = &tree_.Model();
    connect(model, &QAbstractItemModel::rowsInserted, this, queue);
    connect(model, &QAbstractItemModel::modelReset, this, queue);
    connect(model, &QAbstractItemModel::dataChanged, this, queue);
}

void CRisenNodeReveal::Reveal(AlertTier tier, NodeKey named) {
    tier_ = tier;
    named_ = named;
    if (tier_ == AlertTier::None) return;
    expiry_.start();
    TryReveal();
}

void CRisenNodeReveal::TryReveal() {
    // While the window is hidden, the wish stays until a later model change finds the window
    // visible or the expiry timer clears it.
    if (tier_ == AlertTier::None || !tree_.isVisible()) return;
    const NodeKey key = named_ != kNoNodeKey && tree_.Model().IndexOf(named_).isValid()
                            ? named_
                            : FindRisenNode(tree_.Model(), tier_);
    if (key == kNoNodeKey) return;  // not in the window's tree yet
    QModelIndex index = tree_.ViewIndexOf(key);
    if (!index.isValid()) {
        // The filter text hides it: the user asked to see it.
        tree_.SetFilterText(QString());
        tree_.ApplyFilter();
        index = tree_.ViewIndexOf(key);
        if (!index.isValid()) return;
    }
    // The wish is cleared before the item is selected, so later model changes do not select it
    // again and move the user's selection.
    tier_ = AlertTier::None;
    expiry_.stop();
    tree_.View()->setCurrentIndex(index);
    tree_.View()->scrollTo(index);  // opens the branches above it
}

}  // namespace torvin
