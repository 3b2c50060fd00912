/*
 * Fills the chart palette from a sparse table of index and colour pairs and looks colours up by
 * index. The constructor writes each listed colour at its index and leaves the rest black, then in
 * grey mode turns every entry into its luma.
 */
#include "chart/chart_palette.h"

#include <cmath>

namespace torvin {

namespace {

struct Defined {
    int index;
    PaletteColour c;
};

// Indices need not be contiguous, since 35 to 50 are absent; each must stay below kPaletteSize
// because the constructor indexes without a check.
constexpr Defined kDefined[] = {
    {0, {0, 0, 0}},        {1, {255, 0, 0}},      {2, {127, 0, 0}},      {3, {0, 255, 0}},
    {4, {0, 127, 0}},      {5, {0, 175, 0}},      {6, {0, 0, 255}},      {7, {0, 0, 128}},
    {8, {0, 255, 255}},    {9, {255, 0, 255}},    {10, {255, 255, 0}},   {11, {255, 255, 175}},
    {12, {255, 127, 0}},   {13, {255, 200, 0}},   {14, {127, 63, 0}},    {15, {132, 0, 0}},
    {16, {150, 100, 0}},   {17, {100, 50, 0}},    {18, {127, 63, 127}},  {19, {56, 56, 56}},
    {20, {136, 136, 136}}, {21, {218, 218, 218}}, {22, {248, 248, 248}}, {23, {255, 255, 220}},
    {24, {200, 150, 200}}, {25, {180, 255, 180}}, {26, {175, 255, 255}}, {27, {255, 150, 30}},
    {28, {200, 255, 255}}, {29, {35, 35, 127}},   {30, {0, 0, 200}},     {31, {100, 100, 255}},
    {32, {153, 170, 255}}, {33, {214, 234, 255}}, {34, {224, 244, 224}}, {51, {255, 255, 255}},
};

}  // namespace

ChartPalette::ChartPalette(bool grey) : grey_(grey) {
    // Entries the chart does not use stay black.
    for (const Defined& d : kDefined) entries_[static_cast<std::size_t>(d.index)] = d.c;
    if (grey)
        for (PaletteColour& c : entries_) {
            // The weights sum to 1, so the result fits a byte. For example, 255,0,0 gives 76.245,
            // stored as 76.
            const auto y =
                static_cast<std::uint8_t>(std::lround(0.299 * c.r + 0.587 * c.g + 0.114 * c.b));
            c = {y, y, y};
        }
}

PaletteColour ChartPalette::operator[](int index) const {
    if (index < 0 || index >= kPaletteSize) return {};
    return entries_[static_cast<std::size_t>(index)];
}

}  // namespace torvin
