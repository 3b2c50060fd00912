// Date and time patterns used for every printed date, and the start-up flags read from the
// settings.
#pragma once

#include <cstdint>
#include <string>

#include "platform/settings_store.h"

namespace torvin {

// strftime-style patterns, set once at start-up (before other threads read them).
extern std::string g_DateFormat;  // e.g. "%m/%d/%Y"
extern std::string g_TimeFormat;  // "%I:%M %p" or "%H:%M"

// dateFormat: 0 month-day-year, 1 day-month-year, 2 year-month-day; timeFormat: 0 twelve-hour,
// 1 twenty-four-hour; separator: index into "/-. ". A format out of range gives an empty
// pattern; a separator out of range is taken as 0 ("/").
void SetDateTimeFormats(std::uint32_t dateFormat, std::uint32_t timeFormat,
                        std::uint32_t separator);
// Reads "Date Format", "Time Format" and "Separator" and calls SetDateTimeFormats.
void ApplyDateTimeSettings(const CRegistryKey& key);

// True when the string value "InternalInstall" exists and is "1".
bool IsInternalInstall(const CRegistryKey& key);
// True when the string value "EnableDeveloperTools" exists and is "1".
bool IsDeveloperToolsEnabled(const CRegistryKey& key);

// "Trace" = 1 sends trace lines to trace.log in the state folder (readable by the user only);
// returns whether it did. Without a state folder (no XDG_STATE_HOME or HOME) there is no trace
// file and the reason goes to stderr once. Any other value leaves the trace sinks as they are.
bool ApplyTraceSetting(const CRegistryKey& key);
// Chooses the wire code page from "CodePage"; false (and the old code page kept) when the
// name is unknown.
bool ApplyCodePageSetting(const CRegistryKey& key);

}  // namespace torvin
