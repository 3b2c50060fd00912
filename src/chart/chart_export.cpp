/*
 * Turns a chart's sample series into CSV text and writes that text to a file. It also builds
 * default file names from the window title and the sample times, and tells which file format a
 * path's extension names. ChartCsv picks one of three layouts from the shape of the two series;
 * WriteChartCsv adds only the file handling around it.
 */
#include "chart/chart_export.h"

#include <cctype>
#include <cstdio>

#include "tree/value_format.h"

namespace torvin {

std::string CsvTime(std::string_view key) {
    // The key's digits are read as year (positions 0 to 3), then month, day, hour and minute, two
    // digits each. Example: 202403051430 gives 03/05/2024 14:30. A key shorter than 12 characters
    // is written unchanged.
    if (key.size() < 12) return std::string(key);
    std::string out;
    out.reserve(16);
    out.append(key.substr(4, 2)).append("/").append(key.substr(6, 2)).append("/");
    out.append(key.substr(0, 4)).append(" ").append(key.substr(8, 2)).append(":");
    out.append(key.substr(10, 2));
    return out;
}

namespace {

std::string CsvValue(const HistorySample& s) {
    // A sample with no readings is written as a dash instead of its value.
    return s.count > 0 ? FormatFixed(s.value, 2) : "-";
}

}  // namespace

std::string ChartCsv(const std::vector<HistorySample>& p, const std::vector<HistorySample>& s) {
    std::string out;
    if (s.empty()) {
        for (const HistorySample& h : p) out += CsvTime(h.key) + "," + CsvValue(h) + "\r";
        return out;
    }
    // The two series share one time column only when they have the same length and the same first
    // key; no later key is compared.
    if (p.size() == s.size() && !p.empty() && p.front().key == s.front().key) {
        out += ",Product,Trailer Air,\r";
        for (std::size_t i = 0; i < p.size(); ++i)
            out += CsvTime(p[i].key) + "," + CsvValue(p[i]) + "," + CsvValue(s[i]) + "\r";
        return out;
    }
    out += "Product,,Trailer Air,\r";
    const std::size_t n = std::max(p.size(), s.size());
    for (std::size_t i = 0; i < n; ++i) {
        // A series that has run out writes an empty time and value, so the other series stays in
        // its own columns. Example: 3 primary samples and 1 secondary give rows 2 and 3 an empty
        // right-hand pair.
        out += i < p.size() ? CsvTime(p[i].key) + "," + CsvValue(p[i]) : std::string(",");
        out += ",";
        out += i < s.size() ? CsvTime(s[i].key) + "," + CsvValue(s[i]) : std::string(",");
        out += "\r";
    }
    return out;
}

bool WriteChartCsv(const std::string& path, const std::vector<HistorySample>& primary,
                   const std::vector<HistorySample>& secondary, std::string* error) {
    // Binary mode writes the lone CR line ends exactly as built.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        if (error) *error = "Unable to create file " + path;
        return false;
    }
    const std::string text = ChartCsv(primary, secondary);
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose runs even after a short write, and a failed close also counts as a failure, because
    // buffered bytes may be written only when the file is closed.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
        if (error) *error = "Unable to create file " + path;
        return false;
    }
    return true;
}

std::string SanitiseTitle(std::string_view title) {
    std::string out(title);
    for (char& c : out)
        if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos ||
            static_cast<unsigned char>(c) < 0x20)
            c = '-';
    return out;
}

std::string FileTimeSuffix(std::time_t t, const LocalTime& lt) {
    return lt.Format(t, " [%m-%d-%y]_(%H-%M-%S)");
}

std::string DefaultCsvFileName(const ChartModel& m) {
    std::string name = SanitiseTitle(m.instance.title);
    if (m.primary.empty()) return name;
    const auto first = IntervalIndexToTime(m.primary.front().key, m.Clock());
    const auto last = IntervalIndexToTime(m.primary.back().key, m.Clock());
    // A time that does not decode drops its part of the name. With both times present, the name is
    // the title, the first suffix, a space and dash, then the last suffix.
    if (first) name += FileTimeSuffix(*first, m.Clock()) + " -";
    if (last) name += FileTimeSuffix(*last, m.Clock());
    return name;
}

std::string DefaultImageFileName(const ChartModel& m) {
    return SanitiseTitle(m.instance.title) + FileTimeSuffix(m.Clock().Now(), m.Clock());
}

ChartFileFormat ChartFileFormatFor(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.find_last_of("/\\");
    // A dot before the last slash or backslash belongs to a folder name, so dir.v2/file has no
    // extension. A trailing dot gives an empty extension, which is Unknown.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return ChartFileFormat::Unknown;
    std::string ext(path.substr(dot + 1));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "png") return ChartFileFormat::Png;
    if (ext == "bmp") return ChartFileFormat::Bmp;
    if (ext == "jpg" || ext == "jpeg") return ChartFileFormat::Jpeg;
    if (ext == "gif") return ChartFileFormat::Gif;
    if (ext == "csv") return ChartFileFormat::Csv;
    return ChartFileFormat::Unknown;
}

}  // namespace torvin
