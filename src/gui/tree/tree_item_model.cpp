#include "gui/tree/tree_item_model.h"

#include <QStringList>
#include <algorithm>

#include "gui/tree/image_list.h"

namespace torvin {

namespace {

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

}  // namespace

CTreeItemModel::CTreeItemModel(const CImageList* images, QObject* parent)
    : QAbstractItemModel(parent), images_(images) {}

CTreeItemModel::~CTreeItemModel() = default;

CTreeItemModel::Item* CTreeItemModel::Find(NodeKey key) const {
    auto it = byKey_.find(key);
    return it == byKey_.end() ? nullptr : it->second;
}

int CTreeItemModel::RowOf(const Item* item) const {
    const auto& siblings = item->parent->children;
    for (std::size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == item) return static_cast<int>(i);
    return -1;
}

QModelIndex CTreeItemModel::IndexFor(const Item* item) const {
    if (!item || item == &root_) return {};
    return createIndex(RowOf(item), 0, const_cast<Item*>(item));
}

int CTreeItemModel::InsertRow(const Item* parent, const TreeChange& c) const {
    const auto& siblings = parent->children;
    switch (c.where) {
        case TreeChange::Where::First:
            return 0;
        case TreeChange::Where::After: {
            const Item* after = Find(c.after);
            if (after && after->parent == parent) return RowOf(after) + 1;
            return static_cast<int>(siblings.size());
        }
        case TreeChange::Where::Sorted: {
            const QString text = Text(c.text);
            auto it = std::upper_bound(siblings.begin(), siblings.end(), text,
                                       [](const QString& t, const std::unique_ptr<Item>& s) {
                                           return SortsBefore(t, s->text);
                                       });
            return static_cast<int>(it - siblings.begin());
        }
        case TreeChange::Where::Last:
            break;
    }
    return static_cast<int>(siblings.size());
}

void CTreeItemModel::Forget(Item* item) {
    for (auto& child : item->children) Forget(child.get());
    byKey_.erase(item->key);
}

void CTreeItemModel::SortRoots(bool quiet) {
    auto& roots = root_.children;
    if (std::is_sorted(roots.begin(), roots.end(),
                       [](const auto& a, const auto& b) { return SortsBefore(a->text, b->text); }))
        return;
    if (quiet) {
        std::stable_sort(roots.begin(), roots.end(), [](const auto& a, const auto& b) {
            return SortsBefore(a->text, b->text);
        });
        return;
    }
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<Item*> items;
    items.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex& i : before) items.push_back(static_cast<Item*>(i.internalPointer()));
    std::stable_sort(roots.begin(), roots.end(),
                     [](const auto& a, const auto& b) { return SortsBefore(a->text, b->text); });
    QModelIndexList after;
    after.reserve(before.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        after.push_back(
            createIndex(RowOf(items[i]), before[static_cast<int>(i)].column(), items[i]));
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void CTreeItemModel::ApplyOne(const TreeChange& c, bool quiet) {
    switch (c.type) {
        case TreeChange::Type::Insert: {
            if (Find(c.key)) return;  // already there: nothing to add
            Item* parent = c.parent == kNoNodeKey ? &root_ : Find(c.parent);
            if (!parent) return;
            auto item = std::make_unique<Item>();
            item->key = c.key;
            item->parent = parent;
            item->text = Text(c.text);
            item->icon = c.icon;
            item->placeholder = c.placeholder;
            item->expanded = c.expanded;
            item->details = c.details;
            const int row = InsertRow(parent, c);
            Item* raw = item.get();
            if (!quiet) beginInsertRows(IndexFor(parent), row, row);
            parent->children.insert(parent->children.begin() + row, std::move(item));
            byKey_.emplace(c.key, raw);
            if (!quiet) {
                endInsertRows();
                if (c.expanded) Q_EMIT expansionRequested(IndexFor(raw), true);
            }
            return;
        }
        case TreeChange::Type::Update: {
            Item* item = Find(c.key);
            if (!item) return;
            item->text = Text(c.text);
            item->icon = c.icon;
            item->details = c.details;
            if (!quiet) {
                const QModelIndex i = IndexFor(item);
                Q_EMIT dataChanged(i, i);
            }
            return;
        }
        case TreeChange::Type::Remove: {
            Item* item = Find(c.key);
            if (!item) return;
            Item* parent = item->parent;
            const int row = RowOf(item);
            if (!quiet) beginRemoveRows(IndexFor(parent), row, row);
            Forget(item);
            parent->children.erase(parent->children.begin() + row);
            if (!quiet) endRemoveRows();
            return;
        }
        case TreeChange::Type::SetExpanded: {
            Item* item = Find(c.key);
            if (!item) return;
            item->expanded = c.expanded;
            if (!quiet) Q_EMIT expansionRequested(IndexFor(item), c.expanded);
            return;
        }
        case TreeChange::Type::SortRoots:
            SortRoots(quiet);
            return;
        case TreeChange::Type::Clear:
            if (!quiet) beginResetModel();
            root_.children.clear();
            byKey_.clear();
            if (!quiet) endResetModel();
            return;
    }
}

void CTreeItemModel::Apply(const TreeChangeList& changes) {
    lastSerial_ = changes.serial;
    if (changes.changes.empty()) return;
    const bool reset = changes.snapshot || changes.changes.size() > kResetThreshold;
    if (reset) beginResetModel();
    for (const TreeChange& c : changes.changes) ApplyOne(c, reset);
    if (reset) {
        endResetModel();
        Q_EMIT rebuilt();
    }
}

QModelIndex CTreeItemModel::IndexOf(NodeKey key) const {
    return IndexFor(Find(key));
}

NodeKey CTreeItemModel::KeyAt(const QModelIndex& index) const {
    if (!index.isValid()) return kNoNodeKey;
    return static_cast<const Item*>(index.internalPointer())->key;
}

const PackedDetails* CTreeItemModel::DetailsAt(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    const Item* item = static_cast<const Item*>(index.internalPointer());
    return item->placeholder ? nullptr : &item->details;
}

const QString& CTreeItemModel::TextAt(const QModelIndex& index) const {
    static const QString kNone;
    if (!index.isValid()) return kNone;
    return static_cast<const Item*>(index.internalPointer())->text;
}

QString CTreeItemModel::QualifiedPath(NodeKey key) const {
    QStringList names;
    for (const Item* item = Find(key); item && item != &root_; item = item->parent) {
        const PackedDetails& d = item->details;
        // As the tree and a path of torvinctl name them: a metric by its description (its name
        // is an identifier nobody reads), an object by its description when it has one.
        const std::string_view name =
            d.kind == NodeKind::Instance || (d.kind == NodeKind::Object && !d.Description().empty())
                ? d.Description()
                : d.Name();
        names.prepend(name.empty()
                          ? item->text
                          : QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    }
    return names.join(QStringLiteral(" / "));
}

bool CTreeItemModel::IsExpanded(NodeKey key) const {
    const Item* item = Find(key);
    return item && item->expanded;
}

void CTreeItemModel::NoteExpanded(const QModelIndex& index, bool expanded) {
    if (index.isValid()) static_cast<Item*>(index.internalPointer())->expanded = expanded;
}

QModelIndex CTreeItemModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    const Item* p = parent.isValid() ? static_cast<const Item*>(parent.internalPointer()) : &root_;
    if (static_cast<std::size_t>(row) >= p->children.size()) return {};
    return createIndex(row, 0, p->children[static_cast<std::size_t>(row)].get());
}

QModelIndex CTreeItemModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    const Item* item = static_cast<const Item*>(child.internalPointer());
    return IndexFor(item->parent);
}

int CTreeItemModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    const Item* p = parent.isValid() ? static_cast<const Item*>(parent.internalPointer()) : &root_;
    return static_cast<int>(p->children.size());
}

int CTreeItemModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool CTreeItemModel::hasChildren(const QModelIndex& parent) const {
    return rowCount(parent) > 0;
}

QVariant CTreeItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Item* item = static_cast<const Item*>(index.internalPointer());
    switch (role) {
        case Qt::DisplayRole:
            return item->text;
        case Qt::ToolTipRole: {
            if (item->placeholder) return {};
            const QString tip = TooltipText(TooltipTextOf(item->details));
            return tip.isEmpty() ? QVariant() : QVariant(tip);
        }
        case Qt::DecorationRole:
            return images_ ? QVariant(images_->Icon(item->icon)) : QVariant();
        case KeyRole:
            return QVariant::fromValue<qulonglong>(item->key);
        case IconIndexRole:
            return item->icon;
        case PlaceholderRole:
            return item->placeholder;
        case ExpandedRole:
            return item->expanded;
        default:
            return {};
    }
}

Qt::ItemFlags CTreeItemModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const Item* item = static_cast<const Item*>(index.internalPointer());
    if (item->placeholder) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace torvin
