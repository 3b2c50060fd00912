// Saving a chart: the CSV text of its series, default file names, and the file format named by
// an extension.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "chart/chart_model.h"

namespace torvin {

// "%m/%d/%Y %H:%M" of a sample key, read from its digits (so an hour that a daylight-saving
// change skips or repeats is written as the server sent it).
std::string CsvTime(std::string_view key);
// The CSV text: lines end with "\r" alone; one series without a header, two series with the
// "Product" / "Trailer Air" header.
std::string ChartCsv(const std::vector<HistorySample>& primary,
                     const std::vector<HistorySample>& secondary);
// Writes ChartCsv to `path`; false with "Unable to create file %s" in `error`.
bool WriteChartCsv(const std::string& path, const std::vector<HistorySample>& primary,
                   const std::vector<HistorySample>& secondary, std::string* error);

// The window title with \ / : * ? " < > | (and control characters) replaced by "-".
std::string SanitiseTitle(std::string_view title);
// " [%m-%d-%y]_(%H-%M-%S)" of `t`.
std::string FileTimeSuffix(std::time_t t, const LocalTime& lt);
// Default name of a CSV export: title, first and last sample times.
std::string DefaultCsvFileName(const ChartModel& model);
// Default name of a saved image: title and now.
std::string DefaultImageFileName(const ChartModel& model);

enum class ChartFileFormat { Unknown, Png, Bmp, Jpeg, Gif, Csv };
// By the extension, case-insensitive: .png, .bmp, .jpg/.jpeg, .gif, .csv.
ChartFileFormat ChartFileFormatFor(std::string_view path);

}  // namespace torvin
