// The chart's 236-entry colour palette, addressed by index, with a grey mode.
#pragma once

#include <array>
#include <cstdint>

namespace torvin {

struct PaletteColour {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const PaletteColour&) const = default;
};

inline constexpr int kPaletteSize = 236;

enum PaletteIndex : int {
    kPalBlack = 0,
    kPalRed = 1,
    kPalGreen = 5,
    kPalBlue = 6,
    kPalYellow = 13,
    kPalTarget = 20,
    kPalGrid = 21,
    kPalPlot = 22,
    kPalWeekend = 23,
    kPalWhite = 51,
};

class ChartPalette {
  public:
    explicit ChartPalette(bool grey = false);
    // Index outside the palette: black.
    PaletteColour operator[](int index) const;
    bool Grey() const { return grey_; }
    const std::array<PaletteColour, kPaletteSize>& Entries() const { return entries_; }

  private:
    std::array<PaletteColour, kPaletteSize> entries_{};
    bool grey_;
};

}  // namespace torvin
