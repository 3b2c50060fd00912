// Where the tree window opens: the saved rectangle when it fits the virtual screen, otherwise a
// default column near the right edge. Plain logic so the rules can be checked without a screen.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/settings_store.h"

namespace torvin {

struct PlacementRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool operator==(const PlacementRect&) const = default;
};

// The area covering every screen; x and y are 0 on a single screen.
struct VirtualScreen {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The saved rectangle is kept only when its edges lie within the virtual screen and at least
// 365 pixels of its width show; an inverted or empty rectangle is refused too (it would open
// a window nobody can see). Otherwise: width-385..width-20 by 25..575, the bottom at most 50
// pixels above the screen's and the left edge not left of it.
PlacementRect ChoosePlacement(const PlacementRect& saved, const VirtualScreen& screen);

// Reads "TorvinDialog top/left/bottom/right", each defaulting to `current`'s edge.
PlacementRect ReadPlacement(const CRegistryKey& key, const PlacementRect& current);
void WritePlacement(CRegistryKey& key, const PlacementRect& rect);

}  // namespace torvin
