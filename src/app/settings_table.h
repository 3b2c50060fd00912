// Every per-user setting the program reads, with its type and default, in one table. Read
// and write settings through these helpers so a default is written down once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/config_spid.h"
#include "platform/settings_store.h"

namespace torvin {

// The per-user key holding the settings below.
inline constexpr std::string_view kSettingsKeyName = "Software\\Halvane\\Torvin";
// The per-machine key whose string value "Torvin" starts the program at log-on.
inline constexpr std::string_view kRunKeyName = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

enum class SettingType { Number, String };

enum class SettingDefault {
    Fixed,   // the number or text in the table
    Config,  // a field of config.spid (empty without a record)
    Absent,  // no default: usually tested with CRegistryKey::Exists; reads 0 or ""
    Caller,  // only the caller knows it (a window's current rectangle): use SettingNumberOr
};

struct SettingInfo {
    std::string_view name;
    SettingType type;
    SettingDefault kind;
    std::uint32_t number;     // default of a Fixed number
    std::string_view text;    // default of a Fixed string
    std::size_t configIndex;  // the config.spid field of a Config default
};

std::span<const SettingInfo> AllSettings();
// nullptr for a name not in the table.
const SettingInfo* FindSetting(std::string_view name);

// Reads a setting; a missing value or one of the other type gives the table's default.
// Asking for a name that is not in the table, with the wrong type, or for a Caller default
// is a programming error: std::logic_error.
std::uint32_t SettingNumber(const CRegistryKey& key, std::string_view name,
                            const ConfigRecord* config = nullptr);
std::string SettingString(const CRegistryKey& key, std::string_view name,
                          const ConfigRecord* config = nullptr);
// For settings whose default only the caller knows.
std::uint32_t SettingNumberOr(const CRegistryKey& key, std::string_view name,
                              std::uint32_t fallback);

// Writes a setting after checking its name and type against the table (std::logic_error).
bool WriteSettingNumber(CRegistryKey& key, std::string_view name, std::uint32_t value);
bool WriteSettingString(CRegistryKey& key, std::string_view name, const std::string& value);

}  // namespace torvin
