// The tree window's Qt model: a mirror of the shared tree view model's items, built only from
// the change lists the connection thread sends (keys, texts, icon indexes; never node pointers).
// Tooltips are made from an item's details when the view asks: the lists' own are not kept.
// Runs on the UI thread.
#pragma once

#include <QAbstractItemModel>
#include <memory>
#include <unordered_map>
#include <vector>

#include "tree/tree_view_model.h"

namespace torvin {

class CImageList;

class CTreeItemModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    // Roles beside the standard ones.
    enum Role { KeyRole = Qt::UserRole + 1, IconIndexRole, PlaceholderRole, ExpandedRole };
    // A list longer than this rebuilds the model in one reset instead of row by row: cheaper
    // for the view, and the expansion state is restored from the items.
    static constexpr std::size_t kResetThreshold = 2000;

    explicit CTreeItemModel(const CImageList* images = nullptr, QObject* parent = nullptr);
    ~CTreeItemModel() override;

    // Applies one list in order. A change naming an unknown key is skipped (the list that
    // inserted it was applied before a Clear, say); nothing else is lost.
    void Apply(const TreeChangeList& changes);

    QModelIndex IndexOf(NodeKey key) const;
    NodeKey KeyAt(const QModelIndex& index) const;
    // The item's details; null for a placeholder.
    const PackedDetails* DetailsAt(const QModelIndex& index) const;
    // The label the tree shows (no copy: the filter reads it for every item).
    const QString& TextAt(const QModelIndex& index) const;
    // The item's place for a ticket: the names from its group down to it joined by " / "
    // (a metric by its description, as the tree names it). Empty for an unknown key.
    QString QualifiedPath(NodeKey key) const;
    bool IsExpanded(NodeKey key) const;
    // The user expanded or collapsed an item in the view: remembered for rebuilds.
    void NoteExpanded(const QModelIndex& index, bool expanded);
    std::size_t ItemCount() const { return byKey_.size(); }
    std::uint64_t LastSerial() const { return lastSerial_; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;

  Q_SIGNALS:
    // The connection thread set an item's expanded state (after an insert or a SetExpanded);
    // the view follows it.
    void expansionRequested(const QModelIndex& index, bool expanded);
    // The model was rebuilt; the view restores the expansions from ExpandedRole.
    void rebuilt();

  private:
    struct Item {
        NodeKey key = kNoNodeKey;
        Item* parent = nullptr;
        std::vector<std::unique_ptr<Item>> children;
        QString text;
        std::int32_t icon = 0;
        bool placeholder = false;
        bool expanded = false;
        // Packed, and the tooltip is made from them when asked: a large tree holds them for
        // every item.
        PackedDetails details;
    };

    Item* Find(NodeKey key) const;
    int RowOf(const Item* item) const;
    QModelIndex IndexFor(const Item* item) const;
    int InsertRow(const Item* parent, const TreeChange& c) const;
    void ApplyOne(const TreeChange& c, bool quiet);
    void Forget(Item* item);
    void SortRoots(bool quiet);

    const CImageList* images_;
    Item root_;
    std::unordered_map<NodeKey, Item*> byKey_;
    std::uint64_t lastSerial_ = 0;
};

}  // namespace torvin
