// Which item of the tree a rising alarm level is about: the first item of that level in the
// order the tree shows them, and below it, as deep as the tree holds items of that level (a
// group or device carries the level of what is below it).
#pragma once

#include "gui/shell/tray_blink.h"
#include "tree/tree_view_model.h"

namespace torvin {

class CTreeItemModel;

// kNoNodeKey when no item stands at `tier`.
NodeKey FindRisenNode(const CTreeItemModel& model, AlertTier tier);

}  // namespace torvin
