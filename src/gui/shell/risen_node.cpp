#include "gui/shell/risen_node.h"

#include "gui/tree/tree_item_model.h"

namespace torvin {

namespace {

bool AtTier(const CTreeItemModel& model, const QModelIndex& index, AlertTier tier) {
    const TreeItemDetails* details = model.DetailsAt(index);
    return details && TierForAlert(details->eventSeverity, details->alarmLevel) == tier;
}

// The first item at `tier` below `parent` in the order the tree shows them.
QModelIndex FirstAt(const CTreeItemModel& model, const QModelIndex& parent, AlertTier tier) {
    const int rows = model.rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (AtTier(model, index, tier)) return index;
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
        for (int row = 0; row < rows && !next.isValid(); ++row) {
            const QModelIndex index = model.index(row, 0, found);
            if (AtTier(model, index, tier)) next = index;
        }
        if (!next.isValid()) return model.KeyAt(found);
        found = next;
    }
}

}  // namespace torvin
