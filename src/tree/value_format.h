// Numbers as the program shows them: metric values in the tree and the chart, axis labels,
// and the unit form with a K/M/G/T/P prefix. The tree owns it (it formats a node's value); the
// chart includes it from here, so the chart depends on the tree and never the other way.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tree/monitor_node.h"

namespace torvin {

// "%0.<decimals>f" of `value`.
inline std::string FormatFixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%0.*f", decimals, value);
    return buf;
}

// The unit form: 1250 with 2 decimals gives "1.25K". Negative values and values below 1000 are
// written plainly.
inline std::string FormatWithPrefix(double value, int decimals) {
    if (value == 0) return "0";
    if (!(value > 0) || !std::isfinite(value)) return FormatFixed(value, decimals);
    const int e = static_cast<int>(std::floor(std::log10(value)));
    if (e < 3) return FormatFixed(value, decimals);
    if (e >= 18) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%0.2fE+%d", value / std::pow(10.0, e), e);
        return buf;
    }
    static const char* const kPrefix[] = {"K", "M", "G", "T", "P"};
    const int group = e / 3;  // 1..5
    return FormatFixed(value / std::pow(10.0, 3 * group), decimals) + kPrefix[group - 1];
}

// A number with at most `maxDecimals` decimals and no trailing zeros; very large or very small
// magnitudes in exponent form so a label stays short.
inline std::string FormatCompact(double value, int maxDecimals = 2) {
    if (!std::isfinite(value)) return FormatFixed(value, 0);
    const double mag = std::fabs(value);
    if (mag >= 1e9 || (mag > 0 && mag < 0.5 * std::pow(10.0, -maxDecimals))) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.3g", value);
        return buf;
    }
    std::string s = FormatFixed(value, maxDecimals);
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

// The value text of a metric (GetValueText) formatted for its data type: labelled types and
// texts that are not a number pass unchanged; integer types are rounded; other numbers get at
// most two decimals.
inline std::string FormatMetricValueText(const std::string& text, MetricDataType type) {
    if (text.empty() || IsStateLikeType(type)) return text;
    const char* begin = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    if (end == begin) return text;
    while (*end == ' ') ++end;
    if (*end != '\0' || !std::isfinite(v)) return text;
    if (type == MetricDataType::Integer || type == MetricDataType::Count)
        return FormatCompact(std::round(v), 0);
    return FormatCompact(v, 2);
}

}  // namespace torvin
