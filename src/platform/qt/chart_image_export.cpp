/*
 * Renders a chart model on an offscreen Qt surface and writes it in the format the path's
 * extension selects. CSV goes straight to the chart's own writer without rendering. PNG, BMP and
 * JPEG are rendered with antialiasing and saved by QImage. GIF is rendered without antialiasing,
 * each pixel is mapped to a palette index, and giflib encodes the result. A failed write yields
 * the same "File creation failed" message naming the path.
 */
#include "platform/qt/chart_image_export.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <unordered_map>
#include <vector>

#include "chart/chart_graph.h"
#include "platform/qt/qt_chart_surface.h"

namespace torvin {

QImage RenderChartImage(ChartModel& model, int width, int height, bool antialias,
                        bool internalInstall) {
    QtChartSurface surface(width, height, antialias);
    RenderChart(surface, model, internalInstall);
    return surface.Image();
}

namespace {

std::string CreationFailed(const std::string& path) {
    return "File creation failed\r\nFile name: " + path;
}

}  // namespace

bool WriteGif(const QImage& source, const ChartPalette& palette, const std::string& path,
              std::string* error, long* strayPixels) {
    // RGB32 lets each scan line be read directly as QRgb values.
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    const int w = image.width(), h = image.height();
    // giflib is given a 256-entry map; entries past kPaletteSize stay zero.
    std::vector<GifColorType> colours(256);
    std::unordered_map<QRgb, GifPixelType> index;
    for (int i = 0; i < kPaletteSize; ++i) {
        const PaletteColour c = palette[i];
        colours[static_cast<std::size_t>(i)] = {c.r, c.g, c.b};
        // emplace keeps the first index when two palette entries have the same colour.
        index.emplace(qRgb(c.r, c.g, c.b), static_cast<GifPixelType>(i));
    }
    // Picks the entry with the smallest squared RGB distance, and the lower index on a tie:
    // (10,10,10) against (0,0,0) and (20,20,20) gives 300 for both, so index 0 wins.
    auto nearest = [&](QRgb p) {
        int best = 0;
        long bestD = -1;
        for (int i = 0; i < kPaletteSize; ++i) {
            const PaletteColour c = palette[i];
            const long dr = qRed(p) - c.r, dg = qGreen(p) - c.g, db = qBlue(p) - c.b;
            const long d = dr * dr + dg * dg + db * db;
            if (bestD < 0 || d < bestD) best = i, bestD = d;
        }
        return static_cast<GifPixelType>(best);
    };
    long stray = 0;
    std::vector<GifPixelType> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            // The alpha byte is forced to 0xff so lookups match the keys made by qRgb, which
            // always carry full alpha.
            const QRgb p = row[x] | 0xff000000u;
            auto it = index.find(p);
            if (it == index.end()) {
                ++stray;
                // Each stray colour is searched once and then cached, but every pixel of it is
                // counted: 100 pixels of one off-palette colour give stray 100 and one search.
                it = index.emplace(p, nearest(p)).first;
            }
            pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                   static_cast<std::size_t>(x)] = it->second;
        }
    }
    if (strayPixels) *strayPixels = stray;

    int err = 0;
    // Opened here so the file gets the same permissions as the other formats (giflib's own
    // open makes it private to the owner).
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // When giflib cannot take the descriptor it is closed here.
    GifFileType* gif = fd < 0 ? nullptr : EGifOpenFileHandle(fd, &err);
    if (gif == nullptr) {
        if (fd >= 0) ::close(fd);
        if (error) *error = CreationFailed(path);
        return false;
    }
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    // The calls short-circuit, so each later step is skipped once one has failed. The screen uses
    // colour resolution 8 and background index 0. The image is not interlaced and has no local
    // colour map.
    bool ok = map != nullptr && EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < h; ++y)
        ok = EGifPutLine(gif,
                         pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w),
                         w) == GIF_OK;
    // Close runs even after a failed write, so the handle is always released; a failing close also
    // fails the result.
    if (EGifCloseFile(gif, &err) != GIF_OK) ok = false;
    if (map) GifFreeMapObject(map);
    if (!ok && error) *error = CreationFailed(path);
    return ok;
}

bool RenderChartToFile(ChartModel& model, const std::string& path, int width, int height,
                       std::string* error) {
    const ChartFileFormat format = ChartFileFormatFor(path);
    switch (format) {
        case ChartFileFormat::Csv:
            return WriteChartCsv(path, model.primary, model.secondary, error);
        case ChartFileFormat::Gif: {
            // No antialiasing, so every pixel is a palette colour.
            const QImage image = RenderChartImage(model, width, height, false);
            return WriteGif(image, ChartPalette(), path, error);
        }
        case ChartFileFormat::Png:
        case ChartFileFormat::Bmp:
        case ChartFileFormat::Jpeg: {
            const QImage image = RenderChartImage(model, width, height, true);
            // JPEG is saved at quality 90; -1 leaves Qt's default for the other formats.
            const char* name = format == ChartFileFormat::Png   ? "PNG"
                               : format == ChartFileFormat::Bmp ? "BMP"
                                                                : "JPG";
            if (!image.save(QString::fromStdString(path), name,
                            format == ChartFileFormat::Jpeg ? 90 : -1)) {
                if (error) *error = CreationFailed(path);
                return false;
            }
            return true;
        }
        case ChartFileFormat::Unknown:
            break;
    }
    // Unknown leaves the switch and ends here.
    if (error) *error = "Unknown chart file type (use .png, .bmp, .jpg, .gif or .csv): " + path;
    return false;
}

}  // namespace torvin
