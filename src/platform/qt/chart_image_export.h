// Writing a chart to a file: PNG, BMP and JPEG through Qt, GIF through giflib from an exact
// palette image, CSV through the chart's own writer. Works without a display.
#pragma once

#include <QImage>
#include <string>

#include "chart/chart_export.h"
#include "chart/chart_model.h"
#include "chart/chart_palette.h"

namespace torvin {

// The chart as the window shows it (graph and overlays).
QImage RenderChartImage(ChartModel& model, int width, int height, bool antialias = true,
                        bool internalInstall = false);

// The image in a palette-indexed GIF: every pixel mapped to its palette entry (a colour outside
// the palette to the nearest entry). `strayPixels` counts those.
bool WriteGif(const QImage& image, const ChartPalette& palette, const std::string& path,
              std::string* error, long* strayPixels = nullptr);

// Renders the model and writes it in the format the extension names (.png, .bmp, .jpg, .gif,
// .csv). False with the message in `error`.
bool RenderChartToFile(ChartModel& model, const std::string& path, int width, int height,
                       std::string* error);

}  // namespace torvin
