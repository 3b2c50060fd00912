// The notification of a rising alarm, with the item that rose looked up in the tree window's
// model (the items loaded so far). UI thread only.
#pragma once

#include <QString>
#include <cstdint>

namespace torvin {

class CTreeItemModel;

QString AlarmRoseNotice(const CTreeItemModel& model, std::int32_t eventSeverity,
                        std::int32_t alarmLevel);

}  // namespace torvin
