/*
 * Flattens the model's loaded rows depth first into AlarmCandidates, with a parallel vector of
 * node keys at the same indexes. FindAlarmSource then picks one, and its qualified path goes into
 * the text.
 */
#include "gui/shell/alarm_source.h"

#include <vector>

#include "gui/shell/alarm_notice.h"
#include "gui/tree/tree_item_model.h"

namespace torvin {

namespace {

// Pre-order recursion keeps tree order, which the tie rule of FindAlarmSource relies on; a row
// without details is skipped together with all its children.
void Collect(const CTreeItemModel& model, const QModelIndex& parent, int depth,
             std::vector<AlarmCandidate>& out, std::vector<NodeKey>& keys) {
    const int rows = model.rowCount(parent);
    for (int r = 0; r < rows; ++r) {
        const QModelIndex index = model.index(r, 0, parent);
        const std::optional<PackedDetails> details = model.DetailsAt(index);
        if (!details) continue;  // a placeholder
        AlarmCandidate c;
        c.eventSeverity = details->eventSeverity;
        c.alarmLevel = details->alarmLevel;
        c.depth = depth;
        out.push_back(std::move(c));
        // Pushed in the same step as the candidate, so index i names the same row in both vectors.
        keys.push_back(model.KeyAt(index));
        Collect(model, index, depth + 1, out, keys);
    }
}

}  // namespace

AlarmNotice AlarmRoseNotice(const CTreeItemModel& model, std::int32_t eventSeverity,
                            std::int32_t alarmLevel) {
    std::vector<AlarmCandidate> items;
    std::vector<NodeKey> keys;
    Collect(model, {}, 0, items, keys);
    const int found = FindAlarmSource(items, eventSeverity, alarmLevel);
    // No match becomes kNoNodeKey and an empty path, so AlarmRoseText words the text without an
    // item.
    const NodeKey item = found < 0 ? kNoNodeKey : keys[static_cast<std::size_t>(found)];
    const std::string path =
        item == kNoNodeKey ? std::string() : model.QualifiedPath(item).toStdString();
    return {QString::fromStdString(AlarmRoseText(eventSeverity, alarmLevel, path)), item};
}

}  // namespace torvin
