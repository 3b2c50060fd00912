#include "gui/tree/tree_filter_proxy.h"

namespace torvin {

CTreeFilterProxy::CTreeFilterProxy(CTreeItemModel* source, QObject* parent)
    : QSortFilterProxyModel(parent), source_(source) {
    // An item is kept when it or any item below it matches: the ancestors of a match stay.
    setRecursiveFilteringEnabled(true);
    // The source's order is the tree's order; the proxy never sorts.
    setDynamicSortFilter(true);
    setSourceModel(source);
}

bool CTreeFilterProxy::IsAlarmed(const PackedDetails& d) {
    if (d.outOfService) return false;
    return d.alarmLevel > 0 || d.eventSeverity > 0;
}

void CTreeFilterProxy::SetText(const QString& text) {
    text_ = text.trimmed();
}

void CTreeFilterProxy::SetAlarmsOnly(bool on) {
    alarmsOnly_ = on;
}

void CTreeFilterProxy::Refilter() {
    // One layout change instead of invalidateFilter()'s removals and insertions range by
    // range, which the view lays out one at a time: filtering a large tree down to a few items
    // costs a tenth (bench/gui). The view's expansions and selection are persistent indexes
    // and survive it.
    invalidate();
}

bool CTreeFilterProxy::Matches(const QModelIndex& i) const {
    PackedDetails d;
    std::string_view name;
    // A placeholder stands for children not loaded: nothing to match.
    if (!source_->NumbersAt(i, d, name)) return false;
    if (alarmsOnly_ && !IsAlarmed(d)) return false;
    if (text_.isEmpty()) return true;
    if (source_->TextAt(i).contains(text_, Qt::CaseInsensitive)) return true;
    // The name often differs from the label (an object shows its description).
    return !name.empty() && QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))
                                .contains(text_, Qt::CaseInsensitive);
}

bool CTreeFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (!IsActive()) return true;
    return Matches(source_->index(sourceRow, 0, sourceParent));
}

std::size_t CTreeFilterProxy::CountBelow(const QModelIndex& parent) const {
    std::size_t n = 0;
    const int rows = source_->rowCount(parent);
    for (int r = 0; r < rows; ++r) {
        const QModelIndex i = source_->index(r, 0, parent);
        if (Matches(i)) ++n;
        n += CountBelow(i);
    }
    return n;
}

std::size_t CTreeFilterProxy::CountMatches() const {
    return IsActive() ? CountBelow({}) : source_->ItemCount();
}

NodeKey CTreeFilterProxy::KeyAt(const QModelIndex& proxyIndex) const {
    return source_->KeyAt(mapToSource(proxyIndex));
}

QModelIndex CTreeFilterProxy::IndexOf(NodeKey key) const {
    return mapFromSource(source_->IndexOf(key));
}

}  // namespace torvin
