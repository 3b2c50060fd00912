#include "gui/tree/tree_item_model.h"

#include <QStringList>
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "gui/tree/image_list.h"

namespace torvin {

namespace {

constexpr SlotIndex<NodeKey>::Slot kAbsent = SlotIndex<NodeKey>::kAbsent;
// The label buffer is compacted once this many units are unused and they outnumber the rest.
constexpr std::size_t kCompactAfter = 1 << 16;

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// Tooltips are written with Windows line ends; a Qt tooltip wants plain ones.
QString TooltipText(const std::string& s) {
    QString t = Text(s);
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return t;
}

bool SortsBefore(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

const std::vector<std::uint32_t> kNoChildren;

}  // namespace

CTreeItemModel::CTreeItemModel(const CImageList* images, QObject* parent)
    : QAbstractItemModel(parent), images_(images) {
    Reset();
}

CTreeItemModel::~CTreeItemModel() = default;

void CTreeItemModel::Reset() {
    items_.clear();
    items_.emplace_back().used = true;  // the root
    std::vector<Slot>().swap(free_);
    byKey_.Clear();
    std::vector<char>().swap(texts_);
    garbage_ = 0;
}

CTreeItemModel::Slot CTreeItemModel::SlotOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Slot>(index.internalId()) : kRoot;
}

CTreeItemModel::Slot CTreeItemModel::Find(NodeKey key) const {
    if (key == kNoNodeKey) return kAbsent;
    return byKey_.Find(key, KeyOfSlot());
}

const std::vector<CTreeItemModel::Slot>& CTreeItemModel::ChildrenOf(Slot s) const {
    const Item& item = At(s);
    return item.children ? item.children->slots : kNoChildren;
}

int CTreeItemModel::RowOf(Slot s) const {
    const Item& item = At(s);
    const Children& siblings = *At(item.parent).children;
    if (item.row < siblings.rowsValid) return item.row;
    // Renumber the siblings from the first place their list changed.
    const auto n = static_cast<std::int32_t>(siblings.slots.size());
    for (std::int32_t r = siblings.rowsValid; r < n; ++r)
        At(siblings.slots[static_cast<std::size_t>(r)]).row = r;
    siblings.rowsValid = n;
    return item.row;
}

QModelIndex CTreeItemModel::IndexFor(Slot s) const {
    if (s == kAbsent || s == kRoot) return {};
    return createIndex(RowOf(s), 0, static_cast<quintptr>(s));
}

std::string_view CTreeItemModel::Label(const Item& item) const {
    return {texts_.data() + item.textAt, item.textLength};
}

QString CTreeItemModel::LabelText(const Item& item) const {
    return QString::fromUtf8(texts_.data() + item.textAt, static_cast<qsizetype>(item.textLength));
}

void CTreeItemModel::SetLabel(Item& item, std::string_view text) {
    const auto length = static_cast<std::uint32_t>(text.size());
    if (length <= item.textLength) {
        // In place: what the shorter label leaves over is unused.
        std::copy(text.begin(), text.end(), texts_.begin() + item.textAt);
        garbage_ += item.textLength - length;
    } else {
        garbage_ += item.textLength;
        if (texts_.size() + length > 0xffffffffU) CompactTexts();
        item.textAt = static_cast<std::uint32_t>(texts_.size());
        // Grown by an eighth, not doubled: a large tree's labels are megabytes, and a doubled
        // buffer would hold a third of that unused.
        if (texts_.size() + length > texts_.capacity())
            texts_.reserve(texts_.size() + length + std::max<std::size_t>(4096, texts_.size() / 8));
        texts_.insert(texts_.end(), text.begin(), text.end());
    }
    item.textLength = length;
    if (garbage_ > kCompactAfter && garbage_ * 2 > texts_.size()) CompactTexts();
}

void CTreeItemModel::CompactTexts() {
    std::vector<char> packed;
    packed.reserve(texts_.size() - garbage_);
    for (std::size_t s = 1; s < items_.size(); ++s) {
        Item& item = At(static_cast<Slot>(s));
        if (!item.used) continue;
        const auto at = static_cast<std::uint32_t>(packed.size());
        packed.insert(packed.end(), texts_.begin() + item.textAt,
                      texts_.begin() + item.textAt + item.textLength);
        item.textAt = at;
    }
    texts_ = std::move(packed);
    garbage_ = 0;
}

int CTreeItemModel::InsertRow(Slot parent, const TreeChange& c) const {
    const std::vector<Slot>& siblings = ChildrenOf(parent);
    switch (c.where) {
        case TreeChange::Where::First:
            return 0;
        case TreeChange::Where::After: {
            const Slot after = Find(c.after);
            if (after != kAbsent && At(after).parent == parent) return RowOf(after) + 1;
            return static_cast<int>(siblings.size());
        }
        case TreeChange::Where::Sorted: {
            auto it = std::upper_bound(
                siblings.begin(), siblings.end(), Text(c.text),
                [this](const QString& t, Slot s) { return SortsBefore(t, LabelText(At(s))); });
            return static_cast<int>(it - siblings.begin());
        }
        case TreeChange::Where::Last:
            break;
    }
    return static_cast<int>(siblings.size());
}

CTreeItemModel::Slot CTreeItemModel::NewItem() {
    if (!free_.empty()) {
        const Slot s = free_.back();
        free_.pop_back();
        return s;
    }
    items_.emplace_back();
    return static_cast<Slot>(items_.size() - 1);
}

void CTreeItemModel::Forget(Slot s) {
    Item& item = At(s);
    if (item.children)
        for (const Slot child : item.children->slots) Forget(child);
    byKey_.Erase(item.key, KeyOfSlot());
    garbage_ += item.textLength;
    item = Item{};
    free_.push_back(s);
}

void CTreeItemModel::SortRoots(bool quiet) {
    if (!At(kRoot).children) return;
    Children& roots = *At(kRoot).children;
    // The root level holds groups: a few hundred at most, their labels converted once.
    std::vector<std::pair<QString, Slot>> named;
    named.reserve(roots.slots.size());
    for (const Slot s : roots.slots) named.emplace_back(LabelText(At(s)), s);
    const auto before = [](const auto& a, const auto& b) { return SortsBefore(a.first, b.first); };
    if (std::is_sorted(named.begin(), named.end(), before)) return;
    const auto sort = [&] {
        std::stable_sort(named.begin(), named.end(), before);
        for (std::size_t r = 0; r < named.size(); ++r) roots.slots[r] = named[r].second;
        roots.rowsValid = 0;
    };
    if (quiet) {
        sort();
        return;
    }
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList old = persistentIndexList();
    sort();
    QModelIndexList now;
    now.reserve(old.size());
    for (const QModelIndex& i : old) {
        const auto s = static_cast<Slot>(i.internalId());
        now.push_back(createIndex(RowOf(s), i.column(), static_cast<quintptr>(s)));
    }
    changePersistentIndexList(old, now);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void CTreeItemModel::ApplyOne(const TreeChange& c, bool quiet) {
    switch (c.type) {
        case TreeChange::Type::Insert: {
            if (c.key == kNoNodeKey || Find(c.key) != kAbsent) return;  // nothing to add
            const Slot parent = c.parent == kNoNodeKey ? kRoot : Find(c.parent);
            if (parent == kAbsent) return;
            const int row = InsertRow(parent, c);
            if (!quiet) beginInsertRows(IndexFor(parent), row, row);
            const Slot s = NewItem();
            Item& item = At(s);
            item.used = true;
            item.key = c.key;
            item.parent = parent;
            item.row = row;
            item.icon = c.icon;
            item.placeholder = c.placeholder;
            item.expanded = c.expanded;
            item.details = c.details;
            SetLabel(item, c.text);
            Item& p = At(parent);
            if (!p.children) p.children = std::make_unique<Children>();
            Children& siblings = *p.children;
            const auto size = static_cast<std::int32_t>(siblings.slots.size());
            siblings.slots.insert(siblings.slots.begin() + row, s);
            // Appending to a list whose rows are right keeps them right.
            siblings.rowsValid = row == size && siblings.rowsValid == size
                                     ? size + 1
                                     : std::min(siblings.rowsValid, row);
            byKey_.Insert(s, KeyOfSlot());
            if (!quiet) {
                endInsertRows();
                if (c.expanded) Q_EMIT expansionRequested(IndexFor(s), true);
            }
            return;
        }
        case TreeChange::Type::Update: {
            const Slot s = Find(c.key);
            if (s == kAbsent) return;
            Item& item = At(s);
            SetLabel(item, c.text);
            item.icon = c.icon;
            item.details = c.details;
            if (!quiet) {
                const QModelIndex i = IndexFor(s);
                Q_EMIT dataChanged(i, i);
            }
            return;
        }
        case TreeChange::Type::Remove: {
            const Slot s = Find(c.key);
            if (s == kAbsent) return;
            const Slot parent = At(s).parent;
            const int row = RowOf(s);
            if (!quiet) beginRemoveRows(IndexFor(parent), row, row);
            Forget(s);
            Children& siblings = *At(parent).children;
            siblings.slots.erase(siblings.slots.begin() + row);
            siblings.rowsValid = std::min(siblings.rowsValid, row);
            if (siblings.slots.empty()) At(parent).children.reset();
            if (garbage_ > kCompactAfter && garbage_ * 2 > texts_.size()) CompactTexts();
            if (!quiet) endRemoveRows();
            return;
        }
        case TreeChange::Type::SetExpanded: {
            const Slot s = Find(c.key);
            if (s == kAbsent) return;
            At(s).expanded = c.expanded;
            if (!quiet) Q_EMIT expansionRequested(IndexFor(s), c.expanded);
            return;
        }
        case TreeChange::Type::SortRoots:
            SortRoots(quiet);
            return;
        case TreeChange::Type::Clear:
            if (!quiet) beginResetModel();
            Reset();
            if (!quiet) endResetModel();
            return;
    }
}

std::size_t CTreeItemModel::InsertRun(const std::vector<TreeChange>& changes, std::size_t first,
                                      Slot& parent, int& row) const {
    const TreeChange& c0 = changes[first];
    if (c0.type != TreeChange::Type::Insert || c0.key == kNoNodeKey || Find(c0.key) != kAbsent)
        return 0;
    parent = c0.parent == kNoNodeKey ? kRoot : Find(c0.parent);
    if (parent == kAbsent) return 0;
    row = InsertRow(parent, c0);
    const bool atEnd = static_cast<std::size_t>(row) == ChildrenOf(parent).size();
    std::unordered_set<NodeKey> keys{c0.key};
    std::size_t n = 1;
    for (std::size_t j = first + 1; j < changes.size(); ++j, ++n) {
        const TreeChange& c = changes[j];
        const bool next = (c.where == TreeChange::Where::After && c.after == changes[j - 1].key) ||
                          (c.where == TreeChange::Where::Last && atEnd);
        if (c.type != TreeChange::Type::Insert || c.parent != c0.parent || !next ||
            c.key == kNoNodeKey || Find(c.key) != kAbsent || !keys.insert(c.key).second)
            break;
    }
    return n;
}

void CTreeItemModel::Apply(const TreeChangeList& changes) {
    lastSerial_ = changes.serial;
    if (changes.changes.empty()) return;
    const bool reset = changes.snapshot || changes.changes.size() > kResetThreshold;
    if (reset) {
        beginResetModel();
        for (const TreeChange& c : changes.changes) ApplyOne(c, true);
        endResetModel();
        Q_EMIT rebuilt();
        return;
    }
    const std::vector<TreeChange>& list = changes.changes;
    for (std::size_t i = 0; i < list.size();) {
        // Siblings inserted one after another (a level as it loads) go in as one range: the
        // view and the filter handle a row at a time in time that grows with the siblings.
        Slot parent = kRoot;
        int row = 0;
        const std::size_t run = InsertRun(list, i, parent, row);
        if (run < 2) {
            ApplyOne(list[i++], false);
            continue;
        }
        beginInsertRows(IndexFor(parent), row, row + static_cast<int>(run) - 1);
        for (std::size_t j = i; j < i + run; ++j) ApplyOne(list[j], true);
        endInsertRows();
        for (std::size_t j = i; j < i + run; ++j)
            if (list[j].expanded) Q_EMIT expansionRequested(IndexOf(list[j].key), true);
        i += run;
    }
}

QModelIndex CTreeItemModel::IndexOf(NodeKey key) const {
    return IndexFor(Find(key));
}

NodeKey CTreeItemModel::KeyAt(const QModelIndex& index) const {
    if (!index.isValid()) return kNoNodeKey;
    return At(SlotOf(index)).key;
}

const PackedDetails* CTreeItemModel::DetailsAt(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    const Item& item = At(SlotOf(index));
    return item.placeholder ? nullptr : &item.details;
}

QString CTreeItemModel::TextAt(const QModelIndex& index) const {
    if (!index.isValid()) return {};
    return LabelText(At(SlotOf(index)));
}

QString CTreeItemModel::QualifiedPath(NodeKey key) const {
    QStringList names;
    for (Slot s = Find(key); s != kAbsent && s != kRoot; s = At(s).parent) {
        const Item& item = At(s);
        const PackedDetails& d = item.details;
        // As the tree and a path of torvinctl name them: a metric by its description (its name
        // is an identifier nobody reads), an object by its description when it has one.
        const std::string_view name =
            d.kind == NodeKind::Instance || (d.kind == NodeKind::Object && !d.Description().empty())
                ? d.Description()
                : d.Name();
        names.prepend(name.empty()
                          ? LabelText(item)
                          : QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    }
    return names.join(QStringLiteral(" / "));
}

bool CTreeItemModel::IsExpanded(NodeKey key) const {
    const Slot s = Find(key);
    return s != kAbsent && At(s).expanded;
}

void CTreeItemModel::NoteExpanded(const QModelIndex& index, bool expanded) {
    if (index.isValid()) At(SlotOf(index)).expanded = expanded;
}

QModelIndex CTreeItemModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0 || parent.column() > 0) return {};
    const std::vector<Slot>& children = ChildrenOf(SlotOf(parent));
    if (static_cast<std::size_t>(row) >= children.size()) return {};
    return createIndex(row, 0, static_cast<quintptr>(children[static_cast<std::size_t>(row)]));
}

QModelIndex CTreeItemModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    return IndexFor(At(SlotOf(child)).parent);
}

int CTreeItemModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    return static_cast<int>(ChildrenOf(SlotOf(parent)).size());
}

int CTreeItemModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool CTreeItemModel::hasChildren(const QModelIndex& parent) const {
    return rowCount(parent) > 0;
}

QVariant CTreeItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Item& item = At(SlotOf(index));
    switch (role) {
        case Qt::DisplayRole:
            return LabelText(item);
        case Qt::ToolTipRole: {
            if (item.placeholder) return {};
            const QString tip = TooltipText(TooltipTextOf(item.details));
            return tip.isEmpty() ? QVariant() : QVariant(tip);
        }
        case Qt::DecorationRole:
            return images_ ? QVariant(images_->Icon(item.icon)) : QVariant();
        case KeyRole:
            return QVariant::fromValue<qulonglong>(item.key);
        case IconIndexRole:
            return item.icon;
        case PlaceholderRole:
            return item.placeholder;
        case ExpandedRole:
            return item.expanded;
        default:
            return {};
    }
}

Qt::ItemFlags CTreeItemModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    if (At(SlotOf(index)).placeholder) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace torvin
