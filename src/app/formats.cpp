/*
 * Turns numeric settings into the global strftime patterns g_DateFormat and g_TimeFormat. It also
 * applies the start-up flags read through the settings table: internal install, developer tools,
 * the trace file and the wire code page. ApplyDateTimeSettings must run before other threads read
 * the patterns.
 */
#include "app/formats.h"

#include <atomic>
#include <cstdio>

#include "app/settings_table.h"
#include "common/codepage.h"
#include "common/trace.h"

namespace torvin {

std::string g_DateFormat;
std::string g_TimeFormat;

void SetDateTimeFormats(std::uint32_t dateFormat, std::uint32_t timeFormat,
                        std::uint32_t separator) {
    static constexpr std::string_view kSeparators = "/-. ";
    // The field order of each date format; the separator goes between the fields.
    static constexpr const char* kDateFields[][3] = {
        {"%m", "%d", "%Y"},
        {"%d", "%m", "%Y"},
        {"%Y", "%m", "%d"},
    };
    static constexpr const char* kTimeFormats[] = {"%I:%M %p", "%H:%M"};

    // An out-of-range separator is traced and replaced with '/'. An out-of-range date or time
    // format instead leaves its pattern empty.
    if (separator >= kSeparators.size()) {
        TraceF("Separator %u out of range, using '/'", separator);
        separator = 0;
    }
    const char sep = kSeparators[separator];
    g_DateFormat.clear();
    if (dateFormat < std::size(kDateFields)) {
        const auto& f = kDateFields[dateFormat];
        // For example, dateFormat 2 with separator 1 gives "%Y-%m-%d", and dateFormat 1 with
        // separator 2 gives "%d.%m.%Y".
        g_DateFormat = std::string(f[0]) + sep + f[1] + sep + f[2];
    }
    g_TimeFormat = timeFormat < std::size(kTimeFormats) ? kTimeFormats[timeFormat] : "";
}

void ApplyDateTimeSettings(const CRegistryKey& key) {
    SetDateTimeFormats(SettingNumber(key, "Date Format"), SettingNumber(key, "Time Format"),
                       SettingNumber(key, "Separator"));
}

bool IsInternalInstall(const CRegistryKey& key) {
    return SettingString(key, "InternalInstall") == "1";
}

bool IsDeveloperToolsEnabled(const CRegistryKey& key) {
    return SettingString(key, "EnableDeveloperTools") == "1";
}

bool ApplyTraceSetting(const CRegistryKey& key) {
    if (SettingNumber(key, "Trace") != 1) return false;
    std::string why;
    if (OpenTraceFileInStateDir(&why)) return true;
    // Nowhere else to say it: the trace is what failed. Once per run, not at each connection.
    static std::atomic<bool> told{false};
    // exchange returns the previous value, so only the first failing call prints, even when
    // several threads fail at once.
    if (!told.exchange(true)) std::fprintf(stderr, "torvin: %s\n", why.c_str());
    return false;
}

bool ApplyCodePageSetting(const CRegistryKey& key) {
    const std::string name = SettingString(key, "CodePage");
    // On failure the previous code page stays in effect, and the trace names both the rejected and
    // the kept page.
    if (SetWireCodePage(name)) return true;
    TraceF("Unknown code page \"%s\", keeping %s", name.c_str(), WireCodePage().c_str());
    return false;
}

}  // namespace torvin
