// The notification of a rising alarm, with the item that rose looked up in the tree window's
// model (the items loaded so far). UI thread only.
#pragma once

#include <QString>
#include <cstdint>

#include "tree/tree_view_model.h"

namespace torvin {

class CTreeItemModel;

struct AlarmNotice {
    QString text;
    NodeKey item = kNoNodeKey;  // the item the text names; kNoNodeKey when it names none
};

AlarmNotice AlarmRoseNotice(const CTreeItemModel& model, std::int32_t eventSeverity,
                            std::int32_t alarmLevel);

}  // namespace torvin
