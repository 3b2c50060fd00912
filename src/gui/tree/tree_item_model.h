// The tree window's Qt model: a mirror of the shared tree view model's items, built only from
// the change lists the connection thread sends (keys, texts, icon indexes; never node pointers).
// Tooltips are made from an item's details when the view asks: the lists' own are not kept.
// Runs on the UI thread.
//
// A large installation puts a hundred thousand items here, so they are kept compactly: one
// array of items addressed by slot number (a model index carries the slot), each with its own
// row among its siblings and, when it has children, their slots in order; the labels share
// one UTF-8 buffer (as the lists carry them), the details another (a few bytes of numbers and
// the texts each, unpacked when asked for); keys find their slots through a table of slot
// numbers. Rows are renumbered lazily from the first place a parent's children changed, so a
// parent finds its row in constant time and loading many children under one item costs what
// it adds.
#pragma once

#include <QAbstractItemModel>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tree/chunked_array.h"
#include "tree/slot_index.h"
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
    // The item's details; none for a placeholder.
    std::optional<PackedDetails> DetailsAt(const QModelIndex& index) const;
    // What a filter reads of every item, without making its details: their numbers and flags
    // (no texts) and the name (valid until the model changes). False for a placeholder.
    bool NumbersAt(const QModelIndex& index, PackedDetails& numbers, std::string_view& name) const;
    // The label the tree shows (made from its UTF-8 text: the filter reads it for every item).
    QString TextAt(const QModelIndex& index) const;
    // The item's place for a ticket: the names from its group down to it joined by " / "
    // (a metric by its description, as the tree names it). Empty for an unknown key.
    QString QualifiedPath(NodeKey key) const;
    bool IsExpanded(NodeKey key) const;
    // The user expanded or collapsed an item in the view: remembered for rebuilds.
    void NoteExpanded(const QModelIndex& index, bool expanded);
    std::size_t ItemCount() const { return byKey_.Size(); }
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
    using Slot = std::uint32_t;
    static constexpr Slot kRoot = 0;  // the invisible root; items start at 1

    // An item's children (most items have none, and pay one pointer).
    struct Children {
        std::vector<Slot> slots;
        // The children's rows below this are right (a change of the list lowers it).
        mutable std::int32_t rowsValid = 0;
    };
    // Where an item's bytes are in one of the shared buffers.
    struct Span {
        std::uint32_t at = 0;
        std::uint32_t length = 0;
    };
    // Bytes of many items one after another; `garbage` counts those no item uses any more.
    struct Buffer {
        std::vector<char> bytes;
        std::size_t garbage = 0;
    };
    struct Item {
        NodeKey key = kNoNodeKey;
        std::unique_ptr<Children> children;
        Span label;    // in labels_
        Span details;  // in details_: the tooltip and the menus unpack them when asked
        Slot parent = kRoot;
        // The item's row among its siblings; right when it is below its parent's rowsValid.
        mutable std::int32_t row = 0;
        std::int32_t icon = 0;
        bool used = false;
        bool placeholder = false;
        bool expanded = false;
    };

    Item& At(Slot s) { return items_[s]; }
    const Item& At(Slot s) const { return items_[s]; }
    Slot SlotOf(const QModelIndex& index) const;
    Slot Find(NodeKey key) const;
    auto KeyOfSlot() const {
        return [this](SlotIndex<NodeKey>::Slot s) { return items_[s].key; };
    }
    int RowOf(Slot s) const;
    QModelIndex IndexFor(Slot s) const;
    const std::vector<Slot>& ChildrenOf(Slot s) const;
    std::string_view Label(const Item& item) const;
    QString LabelText(const Item& item) const;
    PackedDetails Details(const Item& item) const;
    void SetLabel(Item& item, std::string_view text);
    void SetDetails(Item& item, const PackedDetails& details);
    void Store(Buffer& buffer, Span Item::*span, Item& item, std::string_view bytes);
    void Compact(Buffer& buffer, Span Item::*span);
    void CompactIfWasteful(Buffer& buffer, Span Item::*span);
    int InsertRow(Slot parent, const TreeChange& c) const;
    Slot NewItem();
    void ApplyOne(const TreeChange& c, bool quiet);
    // How many changes from `first` insert items under one parent one after another, from
    // `row` on (0 when `first` inserts nothing).
    std::size_t InsertRun(const std::vector<TreeChange>& changes, std::size_t first, Slot& parent,
                          int& row) const;
    void Forget(Slot s);
    void SortRoots(bool quiet);
    void Reset();

    const CImageList* images_;
    ChunkedArray<Item> items_;  // slot 0 is the root
    std::vector<Slot> free_;
    SlotIndex<NodeKey> byKey_;
    Buffer labels_;   // UTF-8
    Buffer details_;  // as packed by SetDetails
    std::string scratch_;
    std::uint64_t lastSerial_ = 0;
};

}  // namespace torvin
