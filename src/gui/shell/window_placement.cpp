#include "gui/shell/window_placement.h"

#include <algorithm>

namespace torvin {

namespace {

// Room left below the default place for a panel or taskbar.
constexpr std::int64_t kDefaultBottomMargin = 50;

// Negative edges (a screen left of the primary one) are stored as their 32-bit pattern.
std::int32_t ReadEdge(const CRegistryKey& key, const char* name, std::int32_t def) {
    return static_cast<std::int32_t>(key.ReadNumber(name, static_cast<std::uint32_t>(def)));
}

}  // namespace

PlacementRect ChoosePlacement(const PlacementRect& saved, const VirtualScreen& screen) {
    const std::int64_t x0 = screen.x, x1 = std::int64_t{screen.x} + screen.width;
    const std::int64_t y0 = screen.y, y1 = std::int64_t{screen.y} + screen.height;
    auto inX = [&](std::int64_t v) { return v >= x0 && v <= x1; };
    auto inY = [&](std::int64_t v) { return v >= y0 && v <= y1; };
    const bool fits = inX(saved.left) && inX(saved.right) && inY(saved.top) && inY(saved.bottom) &&
                      std::int64_t{saved.left} + 365 <= x1 && saved.right > saved.left &&
                      saved.bottom > saved.top;
    if (fits) return saved;
    // The default column by the right edge, kept on a small screen (a laptop's at 200 % has
    // 500 logical pixels): the bottom stays clear of a panel, the left edge on the screen.
    const std::int32_t right = static_cast<std::int32_t>(x1);
    const std::int64_t bottom = std::min<std::int64_t>(y0 + 575, y1 - kDefaultBottomMargin);
    const std::int64_t left = std::max<std::int64_t>(x0, x1 - 385);
    const std::int64_t top = y0 + 25;
    return PlacementRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                         right - 20,
                         static_cast<std::int32_t>(std::max<std::int64_t>(bottom, top + 100))};
}

PlacementRect ReadPlacement(const CRegistryKey& key, const PlacementRect& current) {
    PlacementRect r;
    r.top = ReadEdge(key, "TorvinDialog top", current.top);
    r.left = ReadEdge(key, "TorvinDialog left", current.left);
    r.bottom = ReadEdge(key, "TorvinDialog bottom", current.bottom);
    r.right = ReadEdge(key, "TorvinDialog right", current.right);
    return r;
}

void WritePlacement(CRegistryKey& key, const PlacementRect& rect) {
    key.WriteNumber("TorvinDialog top", static_cast<std::uint32_t>(rect.top));
    key.WriteNumber("TorvinDialog left", static_cast<std::uint32_t>(rect.left));
    key.WriteNumber("TorvinDialog bottom", static_cast<std::uint32_t>(rect.bottom));
    key.WriteNumber("TorvinDialog right", static_cast<std::uint32_t>(rect.right));
}

}  // namespace torvin
