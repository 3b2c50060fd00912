#include "app/settings_table.h"

#include <stdexcept>

#include "common/codepage.h"
#include "common/credential_cipher.h"

namespace torvin {
namespace {

using T = SettingType;
using D = SettingDefault;

constexpr SettingInfo Num(std::string_view name, std::uint32_t def) {
    return {name, T::Number, D::Fixed, def, {}, 0};
}
constexpr SettingInfo Str(std::string_view name, std::string_view def) {
    return {name, T::String, D::Fixed, 0, def, 0};
}
constexpr SettingInfo FromConfig(std::string_view name, ConfigIndex index) {
    return {name, T::String, D::Config, 0, {}, index};
}
constexpr SettingInfo Absent(std::string_view name, SettingType type) {
    return {name, type, D::Absent, 0, {}, 0};
}
constexpr SettingInfo ByCaller(std::string_view name) {
    return {name, T::Number, D::Caller, 0, {}, 0};
}

constexpr SettingInfo kSettings[] = {
    // Connection and login.
    FromConfig("ServiceProvider", kCfgServiceProvider),
    FromConfig("SPID", kCfgSpid),  // stored trimmed and lower-cased
    Num("Port", 5001),
    FromConfig("HomePage", kCfgHomePage),
    FromConfig("Login", kCfgLogin),
    FromConfig("Pass", kCfgPassword),  // enciphered: see credential_cipher.h
    Num("RememberPassword", 0),
    // Start behaviour.
    Num("AudioAlerts", 0),
    Num("AutoOpenComplianceJournal", 0),
    Num("ShowTorvinDialogWindow", 1),
    Num("ShowReconnectPromptDlg", 0),
    Num("RememberTree", 1),  // the settings page shows an absent value as unticked
    Num("AutoUpdate", 1),
    Num("ShowPromotions", 1),
    // Tree.
    Num("HideEmptyGroups", 1),
    Str("EmptyGroupException", "LOGISTICS"),
    Num("AutoExpand", 1),
    Num("AutoOpen", 1),
    ByCaller("TorvinDialog top"),
    ByCaller("TorvinDialog left"),
    ByCaller("TorvinDialog bottom"),
    ByCaller("TorvinDialog right"),
    // Chart defaults.
    Num("ChartType", 1093),  // 1092 bars, 1093 lines
    Num("ThresholdLines", 1),
    Num("ThresholdColors", 1),
    Num("GridLines", 0),
    Num("BackgroundColors", 1),
    Num("ChartAutoRefresh", 0),
    Str("ChartAutoRefreshMinutes", "5"),
    // The chart windows' save dialogs: the file type last chosen (its index among the image
    // types) and the folder last saved to (empty: the documents folder).
    Num("ChartSaveFileType", 0),
    Str("ChartSaveFolder", ""),
    // Date and time formats.
    Num("Date Format", 0),
    Num("Time Format", 0),
    Num("Separator", 0),
    // Flags.
    Absent("ShortcutDeletion", T::Number),
    Absent("InternalInstall", T::String),
    Absent("EnableDeveloperTools", T::String),
    // This client's own settings.
    Str("CodePage", kDefaultCodePage),
    Str("CredentialKey", kDefaultCredentialKey),
    Num("Trace", 0),            // 1: trace lines go to trace.log in the state folder
    Num("PipelineDepth", 256),  // tree-load requests outstanding at once (within 32 KiB of
                                // commands); 1: one at a time
    // The SPID keyword of the one provider whose users read "HideEmptyGroups"; empty: none.
    Str("HideEmptyGroupsKeyword", ""),
    Str("ExtraCaBundle", ""),     // extra CA certificates (PEM file) for HTTPS
    Str("UpdateServerUrl", ""),   // the update check's web server; empty: https://<server>
    Str("WebServerUrl", ""),      // the web application of the charts' tracking overlays;
                                  // empty: https://<server>
    Str("SpidDomainSuffix", ""),  // "<spid><suffix>" is the server a typed SPID names
    Str("SpidTestServer", ""),    // the server of a ".test" SPID (internal installations)
    // The provider's keywords and addresses of the node menus and page addresses (an empty
    // keyword matches nothing): see ProviderRules in connection/commands/node_commands.h.
    Str("StaffLoginKeyword", "@halvane."),
    Str("AdminSpid", "halvane"),
    Str("NoSitemapSpidKeyword", "nositemap"),
    Str("AckEventSpidKeyword", "ackevent"),
    Str("LoadMapSpidKeyword", "storedelivery"),
    Str("TestServerKeyword", "test"),
    Str("TestServer1", "127.0.0.1"),
    Str("TestServer2", "::1"),
    Str("OrderShopUrl", "https://shop.example.com/orders"),
    Str("CtmInputGroupKeyword", "routeexception"),
};

const SettingInfo& Lookup(std::string_view name, SettingType type) {
    const SettingInfo* info = FindSetting(name);
    if (!info) throw std::logic_error("unknown setting \"" + std::string(name) + "\"");
    if (info->type != type)
        throw std::logic_error("setting \"" + std::string(name) + "\" has the other type");
    return *info;
}

}  // namespace

std::span<const SettingInfo> AllSettings() {
    return kSettings;
}

const SettingInfo* FindSetting(std::string_view name) {
    for (const auto& s : kSettings)
        if (s.name == name) return &s;
    return nullptr;
}

std::uint32_t SettingNumber(const CRegistryKey& key, std::string_view name, const ConfigRecord*) {
    const SettingInfo& info = Lookup(name, T::Number);
    if (info.kind == D::Caller)
        throw std::logic_error("setting \"" + std::string(name) + "\" needs the caller's default");
    return key.ReadNumber(std::string(name), info.number);
}

std::string SettingString(const CRegistryKey& key, std::string_view name,
                          const ConfigRecord* config) {
    const SettingInfo& info = Lookup(name, T::String);
    std::string def;
    if (info.kind == D::Config) {
        if (config) def = (*config)[info.configIndex];
    } else {
        def = info.text;
    }
    return key.ReadString(std::string(name), def);
}

std::uint32_t SettingNumberOr(const CRegistryKey& key, std::string_view name,
                              std::uint32_t fallback) {
    Lookup(name, T::Number);
    return key.ReadNumber(std::string(name), fallback);
}

bool WriteSettingNumber(CRegistryKey& key, std::string_view name, std::uint32_t value) {
    Lookup(name, T::Number);
    return key.WriteNumber(std::string(name), value);
}

bool WriteSettingString(CRegistryKey& key, std::string_view name, const std::string& value) {
    Lookup(name, T::String);
    return key.WriteString(std::string(name), value);
}

}  // namespace torvin
