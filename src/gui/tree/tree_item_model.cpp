/*
 * Keeps the tree window's items in one vector addressed by slot, each QModelIndex carrying its
 * slot as internal id, with an index from node keys to slots and a list of child slots per parent.
 * Labels and packed details live in two shared byte buffers that items point into by offset and
 * length; rewrites that no longer fit are appended, and a buffer is compacted once enough of it
 * goes unused. Apply takes a change list: a snapshot or a long list goes in silently inside one
 * reset, and otherwise each change sends its own signals, with a run of sibling inserts sharing
 * one. Rows are cached and renumbered lazily.
 */
#include "gui/tree/tree_item_model.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "gui/text.h"
#include "gui/tree/image_list.h"

namespace torvin {

namespace {

// Find's answer for a key with no item; IndexFor turns it into the invalid index.
constexpr SlotIndex<NodeKey>::Slot kAbsent = SlotIndex<NodeKey>::kAbsent;
// The label buffer is compacted once this many units are unused and they outnumber the rest.
constexpr std::size_t kCompactAfter = 1 << 16;

// Tooltips are written with Windows line ends; a Qt tooltip wants plain ones.
QString TooltipText(const std::string& s) {
    QString t = Text(s);
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return t;
}

// Case-insensitive, so "beta" and "Beta" compare equal and neither sorts before the other.
bool SortsBefore(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

// The shared empty list that ChildrenOf returns for an item without children, so it can always
// return a reference.
const std::vector<std::uint32_t> kNoChildren;

// An item's details as the model keeps them (most of their numbers are 0, most texts absent or
// short): the kind, the data type, a byte of flags, a byte saying which numbers differ from
// their default and those numbers, then which texts there are, their lengths and the texts.
// The numbers are variable-length integers, signed ones zigzagged.
void PutNumber(std::string& out, std::uint64_t v) {
    // Seven bits a byte, lowest first, with the high bit set on every byte but the last: 300
    // becomes 0xAC 0x02.
    while (v >= 0x80) {
        out.push_back(static_cast<char>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

void PutSigned(std::string& out, std::int64_t v) {
    // Zigzag: 0, -1, 1, -2 become 0, 1, 2, 3, so small negative numbers also take one byte.
    PutNumber(out, (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
}

// Reads what PutNumber wrote and moves `at` past it: 0xAC 0x02 gives 0x2C + (2 << 7) = 300.
std::uint64_t TakeNumber(const char*& at) {
    std::uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*at++);
        v |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80)) return v;
    }
}

// Undoes the zigzag: 1 gives 0 ^ -1 = -1, and 2 gives 1.
std::int64_t TakeSigned(const char*& at) {
    const std::uint64_t v = TakeNumber(at);
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

const PackedDetails kDefaultDetails;

// The numbers of the details beside their defaults, in the packed order.
template <typename D>
auto Numbers(D& d) {
    // An entry's position here is its bit in the differ byte, so PackDetails and UnpackDetails
    // must share this list; eight entries fill the byte.
    return std::array{&d.alarmLevel, &d.eventSeverity, &d.state,       &d.rt,
                      &d.nodeClass,  &d.nodeState,     &d.deviceCount, &d.instanceId};
}

template <typename D>
auto Flags(D& d) {
    return std::array{&d.outOfService,     &d.canAck,          &d.canEditEvent, &d.canEditThreshold,
                      &d.canDisableMetric, &d.commandsEnabled, &d.isDynamic};
}

void PackDetails(const PackedDetails& d, std::string& out) {
    out.clear();
    // kind and dataType are always written, even at their defaults, so every packed entry has at
    // least five bytes.
    PutSigned(out, static_cast<std::int64_t>(d.kind));
    PutSigned(out, static_cast<std::int64_t>(d.dataType));
    unsigned flags = 0;
    unsigned bit = 1;
    for (const bool* f : Flags(d)) {
        if (*f) flags |= bit;
        bit <<= 1;
    }
    out.push_back(static_cast<char>(flags));
    const auto numbers = Numbers(d);
    const auto defaults = Numbers(kDefaultDetails);
    // If only alarmLevel and deviceCount differ from the defaults, differ is 0b1000001 (bits 0 and
    // 6) and just those two numbers follow, alarmLevel first.
    unsigned differ = 0;
    for (std::size_t i = 0; i < numbers.size(); ++i)
        if (*numbers[i] != *defaults[i]) differ |= 1u << i;
    out.push_back(static_cast<char>(differ));
    for (std::size_t i = 0; i < numbers.size(); ++i)
        if (differ & (1u << i)) PutSigned(out, *numbers[i]);
    std::string_view texts[PackedDetails::kTextCount];
    d.GetTexts(texts);
    unsigned present = 0;
    for (int i = 0; i < PackedDetails::kTextCount; ++i)
        if (!texts[i].empty()) present |= 1u << i;
    // A bitmask of the non-empty texts, then one length for each of them in order, then their
    // bytes back to back: an empty text costs nothing.
    PutNumber(out, present);
    for (const std::string_view t : texts)
        if (!t.empty()) PutNumber(out, t.size());
    for (const std::string_view t : texts) out.append(t);
}

// The numbers into `d` (its texts untouched) and the texts into `texts`, views into `packed`.
void UnpackDetails(std::string_view packed, PackedDetails& d,
                   std::string_view (&texts)[PackedDetails::kTextCount]) {
    // An item whose details were never stored, such as the root, has no bytes: d and texts stay as
    // the caller set them.
    if (packed.empty()) return;
    const char* at = packed.data();
    d.kind = static_cast<NodeKind>(TakeSigned(at));
    d.dataType = static_cast<MetricDataType>(TakeSigned(at));
    const auto flags = static_cast<unsigned char>(*at++);
    unsigned bit = 1;
    for (bool* f : Flags(d)) {
        *f = (flags & bit) != 0;
        bit <<= 1;
    }
    const auto differ = static_cast<unsigned char>(*at++);
    const auto numbers = Numbers(d);
    for (std::size_t i = 0; i < numbers.size(); ++i)
        if (differ & (1u << i)) *numbers[i] = static_cast<std::int32_t>(TakeSigned(at));
    const auto present = static_cast<unsigned>(TakeNumber(at));
    std::size_t lengths[PackedDetails::kTextCount] = {};
    for (int i = 0; i < PackedDetails::kTextCount; ++i)
        if (present & (1u << i)) lengths[i] = static_cast<std::size_t>(TakeNumber(at));
    // Texts missing from the mask get length 0 and view the current position, so they read as
    // empty.
    for (int i = 0; i < PackedDetails::kTextCount; ++i) {
        texts[i] = {at, lengths[i]};
        at += lengths[i];
    }
}

}  // namespace

CTreeItemModel::CTreeItemModel(const CImageList* images, QObject* parent)
    : QAbstractItemModel(parent), images_(images) {
    Reset();
}

CTreeItemModel::~CTreeItemModel() = default;

// The root is the first item. Swapping with an empty vector releases free_'s memory as well as its
// contents, and both buffers start over empty.
void CTreeItemModel::Reset() {
    items_.clear();
    items_.emplace_back().used = true;  // the root
    std::vector<Slot>().swap(free_);
    byKey_.Clear();
    labels_ = {};
    details_ = {};
}

// The invalid index stands for the root, as Qt passes it as the parent of top-level rows.
CTreeItemModel::Slot CTreeItemModel::SlotOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Slot>(index.internalId()) : kRoot;
}

CTreeItemModel::Slot CTreeItemModel::Find(NodeKey key) const {
    // kNoNodeKey is never inserted, so it is answered without a lookup.
    if (key == kNoNodeKey) return kAbsent;
    return byKey_.Find(key, KeyOfSlot());
}

const std::vector<CTreeItemModel::Slot>& CTreeItemModel::ChildrenOf(Slot s) const {
    const Item& item = At(s);
    return item.children ? item.children->slots : kNoChildren;
}

// rowsValid counts the leading siblings whose cached row is right. With five siblings and
// rowsValid 2, asking for the fourth renumbers rows 2 to 4 and sets rowsValid to 5, so later calls
// on any of them return at once. Never called for the root.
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
    // Both the root and a missing item become the invalid index.
    if (s == kAbsent || s == kRoot) return {};
    return createIndex(RowOf(s), 0, static_cast<quintptr>(s));
}

std::string_view CTreeItemModel::Label(const Item& item) const {
    return {labels_.bytes.data() + item.label.at, item.label.length};
}

QString CTreeItemModel::LabelText(const Item& item) const {
    const std::string_view label = Label(item);
    return QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
}

PackedDetails CTreeItemModel::Details(const Item& item) const {
    PackedDetails d;
    std::string_view texts[PackedDetails::kTextCount];
    UnpackDetails({details_.bytes.data() + item.details.at, item.details.length}, d, texts);
    d.SetTexts(texts);
    return d;
}

void CTreeItemModel::SetLabel(Item& item, std::string_view text) {
    Store(labels_, &Item::label, item, text);
}

void CTreeItemModel::SetDetails(Item& item, const PackedDetails& details) {
    // scratch_ is reused for each packing, and an unchanged item writes nothing, so it adds no
    // unused bytes.
    PackDetails(details, scratch_);
    // A refresh repeats most details unchanged.
    const std::string_view now(details_.bytes.data() + item.details.at, item.details.length);
    if (now != scratch_) Store(details_, &Item::details, item, scratch_);
}

// Example: a 20-byte label rewritten as 12 bytes stays in place, leaving 8 bytes unused; rewritten
// as 30 bytes it moves to the end, and its 20 old bytes become unused.
void CTreeItemModel::Store(Buffer& buffer, Span Item::*span, Item& item, std::string_view bytes) {
    Span& at = item.*span;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    if (length <= at.length) {
        // In place: what the shorter text leaves over is unused.
        std::copy(bytes.begin(), bytes.end(), buffer.bytes.begin() + at.at);
        buffer.garbage += at.length - length;
    } else {
        buffer.garbage += at.length;
        // Offsets and lengths are 32-bit: before the buffer would pass that, the unused bytes are
        // squeezed out first.
        if (buffer.bytes.size() + length > 0xffffffffU) Compact(buffer, span);
        at.at = static_cast<std::uint32_t>(buffer.bytes.size());
        // Grown by an eighth, not doubled: a large tree's labels and details are megabytes, and
        // a doubled buffer would hold a third of that unused.
        std::vector<char>& b = buffer.bytes;
        if (b.size() + length > b.capacity())
            b.reserve(b.size() + length + std::max<std::size_t>(4096, b.size() / 8));
        b.insert(b.end(), bytes.begin(), bytes.end());
    }
    at.length = length;
    // Runs once the span is final, so a compaction here carries the item's new bytes.
    CompactIfWasteful(buffer, span);
}

void CTreeItemModel::CompactIfWasteful(Buffer& buffer, Span Item::*span) {
    // Needs more than 65536 unused bytes and more unused than used: 200000 bytes with 120000
    // unused compact down to 80000, while 40000 unused never compact.
    if (buffer.garbage > kCompactAfter && buffer.garbage * 2 > buffer.bytes.size())
        Compact(buffer, span);
}

// Copies each used item's span, in slot order, into a fresh buffer and repoints it; cleared slots
// and the root are skipped. A string_view into the old buffer is left dangling.
void CTreeItemModel::Compact(Buffer& buffer, Span Item::*span) {
    std::vector<char> packed;
    packed.reserve(buffer.bytes.size() - buffer.garbage);
    for (std::size_t s = 1; s < items_.size(); ++s) {
        Item& item = At(static_cast<Slot>(s));
        if (!item.used) continue;
        Span& at = item.*span;
        const auto to = static_cast<std::uint32_t>(packed.size());
        packed.insert(packed.end(), buffer.bytes.begin() + at.at,
                      buffer.bytes.begin() + at.at + at.length);
        at.at = to;
    }
    buffer.bytes = std::move(packed);
    buffer.garbage = 0;
}

// After falls back to the end when the named sibling is missing or under another parent. Sorted
// assumes the siblings are already in label order and places the item after equal labels: with
// alpha, Beta, gamma, a new beta takes row 2.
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

// The slot freed most recently is reused first. A new slot may reallocate items_, so item
// references taken before this call can no longer be used.
CTreeItemModel::Slot CTreeItemModel::NewItem() {
    if (!free_.empty()) {
        const Slot s = free_.back();
        free_.pop_back();
        return s;
    }
    items_.emplace_back();
    return static_cast<Slot>(items_.size() - 1);
}

// Depth first over the subtree. The key is erased before the item is cleared because the erase
// needs it; the spans only count as unused bytes, and the parent's child list is left to the
// caller.
void CTreeItemModel::Forget(Slot s) {
    Item& item = At(s);
    if (item.children)
        for (const Slot child : item.children->slots) Forget(child);
    byKey_.Erase(item.key, KeyOfSlot());
    labels_.garbage += item.label.length;
    details_.garbage += item.details.length;
    item = Item{};
    free_.push_back(s);
}

// quiet means no layout signals, for use inside a reset. An already sorted top level returns
// without any signal.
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
        // stable_sort keeps labels that compare equal in their current order; rowsValid 0 makes
        // RowOf renumber the whole level.
        std::stable_sort(named.begin(), named.end(), before);
        for (std::size_t r = 0; r < named.size(); ++r) roots.slots[r] = named[r].second;
        roots.rowsValid = 0;
    };
    if (quiet) {
        sort();
        return;
    }
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes carry their slot as internal id, so each one is rebuilt at its slot's new
    // row; items below the top level keep their rows.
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
            // A parent of kNoNodeKey means the top level; an unknown parent key drops the insert.
            const Slot parent = c.parent == kNoNodeKey ? kRoot : Find(c.parent);
            if (parent == kAbsent) return;
            const int row = InsertRow(parent, c);
            // beginInsertRows must come before any change to the model, so the row is worked out
            // first.
            if (!quiet) beginInsertRows(IndexFor(parent), row, row);
            const Slot s = NewItem();
            Item& item = At(s);
            // used is set before the spans are stored, because a compaction started by Store
            // carries only items marked used. item and p are taken after NewItem, which can move
            // every item.
            item.used = true;
            item.key = c.key;
            item.parent = parent;
            item.row = row;
            item.icon = c.icon;
            item.placeholder = c.placeholder;
            item.expanded = c.expanded;
            SetDetails(item, c.details);
            SetLabel(item, c.text);
            Item& p = At(parent);
            if (!p.children) p.children = std::make_unique<Children>();
            Children& siblings = *p.children;
            const auto size = static_cast<std::int32_t>(siblings.slots.size());
            // Three siblings, all valid, appended at row 3 give rowsValid 4; inserted at row 1
            // instead, rowsValid drops to 1 and RowOf renumbers later.
            siblings.slots.insert(siblings.slots.begin() + row, s);
            // Appending to a list whose rows are right keeps them right.
            siblings.rowsValid = row == size && siblings.rowsValid == size
                                     ? size + 1
                                     : std::min(siblings.rowsValid, row);
            byKey_.Insert(s, KeyOfSlot());
            if (!quiet) {
                endInsertRows();
                // Asked after endInsertRows, so the view already has the row to expand.
                if (c.expanded) Q_EMIT expansionRequested(IndexFor(s), true);
            }
            return;
        }
        case TreeChange::Type::Update: {
            const Slot s = Find(c.key);
            if (s == kAbsent) return;
            // An update replaces the label, icon and details but keeps the row: a sorted level is
            // not re-sorted.
            Item& item = At(s);
            SetLabel(item, c.text);
            item.icon = c.icon;
            SetDetails(item, c.details);
            if (!quiet) {
                const QModelIndex i = IndexFor(s);
                Q_EMIT dataChanged(i, i);
            }
            return;
        }
        case TreeChange::Type::Remove: {
            const Slot s = Find(c.key);
            if (s == kAbsent) return;
            // The parent and row are read before Forget clears the item.
            const Slot parent = At(s).parent;
            const int row = RowOf(s);
            if (!quiet) beginRemoveRows(IndexFor(parent), row, row);
            Forget(s);
            Children& siblings = *At(parent).children;
            siblings.slots.erase(siblings.slots.begin() + row);
            siblings.rowsValid = std::min(siblings.rowsValid, row);
            // An emptied list is dropped, so hasChildren turns false and ChildrenOf returns the
            // shared empty list.
            if (siblings.slots.empty()) At(parent).children.reset();
            // Forget only counted the freed bytes as unused; this is where they can be reclaimed.
            CompactIfWasteful(labels_, &Item::label);
            CompactIfWasteful(details_, &Item::details);
            if (!quiet) endRemoveRows();
            return;
        }
        case TreeChange::Type::SetExpanded: {
            const Slot s = Find(c.key);
            if (s == kAbsent) return;
            // Stored even when quiet, so IsExpanded and ExpandedRole see it after a reset.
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

// Counts the changes from `first` that are inserts into consecutive rows under one parent, and
// gives that parent and the first row; 0 means the first change would not apply. A later insert
// joins when it goes After the previous change's key, or Last when the run began at the end; a key
// already present or repeated ends the run. With 4 children, "A Last, B After A, C Last" gives 3,
// for rows 4 to 6.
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
    // Above kResetThreshold, or for a snapshot, the views rebuild once. Quiet inserts send no
    // expansionRequested: expanded items only keep their flag.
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
        // One range for the whole run. The quiet inserts land in exactly these rows, because
        // InsertRow gives After and Last the rows that InsertRun assumed.
        beginInsertRows(IndexFor(parent), row, row + static_cast<int>(run) - 1);
        for (std::size_t j = i; j < i + run; ++j) ApplyOne(list[j], true);
        endInsertRows();
        // Asked only once the rows exist, by key, so the indexes reflect the final rows.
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

std::optional<PackedDetails> CTreeItemModel::DetailsAt(const QModelIndex& index) const {
    if (!index.isValid()) return std::nullopt;
    const Item& item = At(SlotOf(index));
    if (item.placeholder) return std::nullopt;
    return Details(item);
}

// Fills only the numbers, starting from defaults, plus the name. name views the details buffer and
// holds only until details are next stored or compacted. Returns false for the invalid index and
// for a placeholder.
bool CTreeItemModel::NumbersAt(const QModelIndex& index, PackedDetails& numbers,
                               std::string_view& name) const {
    if (!index.isValid()) return false;
    const Item& item = At(SlotOf(index));
    if (item.placeholder) return false;
    numbers = PackedDetails{};
    std::string_view texts[PackedDetails::kTextCount];
    UnpackDetails({details_.bytes.data() + item.details.at, item.details.length}, numbers, texts);
    name = texts[PackedDetails::kName];
    return true;
}

QString CTreeItemModel::TextAt(const QModelIndex& index) const {
    if (!index.isValid()) return {};
    return LabelText(At(SlotOf(index)));
}

// Joins the names from the top level down to `key`, three levels giving "A / B / C". An unknown
// key gives an empty string, and an item without the chosen text falls back to its label.
QString CTreeItemModel::QualifiedPath(NodeKey key) const {
    QStringList names;
    for (Slot s = Find(key); s != kAbsent && s != kRoot; s = At(s).parent) {
        const Item& item = At(s);
        const PackedDetails d = Details(item);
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

// Records the view's expansion so that IsExpanded and ExpandedRole follow it; the invalid index is
// ignored.
void CTreeItemModel::NoteExpanded(const QModelIndex& index, bool expanded) {
    if (index.isValid()) At(SlotOf(index)).expanded = expanded;
}

QModelIndex CTreeItemModel::index(int row, int column, const QModelIndex& parent) const {
    // One column, and only column-0 parents have children; a row past the end gives the invalid
    // index.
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

// A placeholder row counts, so a level not loaded yet still shows as having children.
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
            // An empty tooltip gives no value, so none is shown.
            const QString tip = TooltipText(TooltipTextOf(Details(item)));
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
    // A placeholder is enabled but cannot be selected.
    if (At(SlotOf(index)).placeholder) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace torvin
