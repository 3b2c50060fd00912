// The tree window's filter: shows the loaded items that match a text and/or stand in alarm,
// with their ancestors, over the item model that the connection thread's change lists keep
// applying to untouched. UI thread only.
#pragma once

#include <QSortFilterProxyModel>
#include <cstddef>

#include "gui/tree/tree_item_model.h"

namespace torvin {

class CTreeFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    explicit CTreeFilterProxy(CTreeItemModel* source, QObject* parent = nullptr);

    // Above normal: an alarm level or an open event ("unavailable", level 10, counts). An item
    // taken out of service was set aside on purpose and does not count, whatever its level.
    static bool IsAlarmed(const PackedDetails& details);

    // Both take effect at the next Refilter(), so that a burst of keystrokes costs one pass.
    // The model itself is never rebuilt: the change lists go on applying to it meanwhile.
    void SetText(const QString& text);
    void SetAlarmsOnly(bool on);
    void Refilter();

    bool IsActive() const { return !text_.isEmpty() || alarmsOnly_; }
    const QString& Text() const { return text_; }
    bool AlarmsOnly() const { return alarmsOnly_; }
    // Whether a source item matches by itself (an ancestor kept for a match does not).
    bool Matches(const QModelIndex& sourceIndex) const;
    // The items of the whole model that match by themselves.
    std::size_t CountMatches() const;

    CTreeItemModel* Source() const { return source_; }
    NodeKey KeyAt(const QModelIndex& proxyIndex) const;
    QModelIndex IndexOf(NodeKey key) const;

  protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

  private:
    std::size_t CountBelow(const QModelIndex& sourceParent) const;

    CTreeItemModel* source_;
    QString text_;
    bool alarmsOnly_ = false;
};

}  // namespace torvin
