/*
 * Turns the settings page's fields and the start-up switches into stored settings. TrimBlanks,
 * NormalizeSpid and ParsePortText put typed text into its stored form. ReadSpidServerRules
 * gathers, from config.spid and the store, the rules that ServerForSpid applies to find the server
 * a SPID names. SaveUserSettings and ApplyStartupSwitches both check the port before anything
 * else, so a refused port leaves the store untouched, and only then write the other values.
 */
#include "app/user_settings.h"

#include <charconv>

#include "app/formats.h"
#include "app/settings_table.h"

namespace torvin {

std::string TrimBlanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlanks);
    // Empty or all-blank text gives an empty string. Example: two spaces, ab, then a tab give
    // first 2 and last 3, so substr(2, 2) is ab.
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string NormalizeSpid(std::string_view spid) {
    std::string s = TrimBlanks(spid);
    // Only A to Z change; every other byte, including those of non-ASCII letters, stays as it is.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::optional<int> ParsePortText(std::string_view text) {
    const std::string t = TrimBlanks(text);
    // Text longer than five characters is refused before parsing, so 000080 fails although its
    // value is 80. A leading minus parses, then fails the range check.
    if (t.empty() || t.size() > 5) return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // The end check refuses trailing text: for 80x, parsing stops before the x. Example: 70000
    // passes the length check and parses, then fails value > 65535.
    if (ec != std::errc() || end != t.data() + t.size() || value < 1 || value > 65535)
        return std::nullopt;
    return value;
}

std::string BadPortMessage(std::string_view text) {
    return "The port must be a number from 1 to 65535, not \"" + std::string(text) + "\".";
}

SpidServerRules ReadSpidServerRules(const CRegistryKey& key, const ConfigRecord* config) {
    SpidServerRules r;
    if (config) {
        r.configSpid = NormalizeSpid((*config)[kCfgSpid]);
        r.configServer = TrimBlanks((*config)[kCfgServiceProvider]);
    }
    r.testServer = TrimBlanks(SettingString(key, "SpidTestServer"));
    r.domainSuffix = TrimBlanks(SettingString(key, "SpidDomainSuffix"));
    r.internalInstall = IsInternalInstall(key);
    return r;
}

SpidServer ServerForSpid(std::string_view normalizedSpid, const SpidServerRules& rules) {
    SpidServer out;
    out.spid = std::string(normalizedSpid);
    if (rules.internalInstall) {
        // find matches the first .test anywhere in the SPID. Example: acme.test becomes acme with
        // the test server, and that server is returned even when it is empty, without consulting
        // config.spid or the suffix.
        if (std::size_t at = out.spid.find(".test"); at != std::string::npos) {
            out.spid.resize(at);
            out.server = rules.testServer;
            return out;
        }
        if (std::size_t at = out.spid.find(".prod"); at != std::string::npos) out.spid.resize(at);
    }
    // A SPID that matches config.spid wins over the suffix, but only when that file names a
    // server. Example: with suffix .example.net, the SPID acme names acme.example.net.
    if (!rules.configSpid.empty() && out.spid == rules.configSpid && !rules.configServer.empty())
        out.server = rules.configServer;
    else if (!rules.domainSuffix.empty() && !out.spid.empty())
        out.server = out.spid + rules.domainSuffix;
    return out;
}

UserSettingsFields LoadUserSettings(const CRegistryKey& key, const ConfigRecord* config) {
    UserSettingsFields f;
    f.server = SettingString(key, "ServiceProvider", config);
    f.spid = SettingString(key, "SPID", config);
    f.port = std::to_string(SettingNumber(key, "Port", config));
    return f;
}

UserSettingsSave SaveUserSettings(CRegistryKey& key, const UserSettingsFields& fields,
                                  const SpidServerRules& rules, const ConfigRecord* config) {
    UserSettingsSave out;
    // The port is checked before any write, so a refused port leaves the server and the SPID
    // unwritten as well. A port field of only blanks counts as not given.
    std::optional<int> port;
    const std::string portText = TrimBlanks(fields.port);
    if (!portText.empty()) {
        port = ParsePortText(portText);
        if (!port) {
            out.ok = false;
            out.problem = BadPortMessage(fields.port);
            return out;
        }
    }
    const std::string server = TrimBlanks(fields.server);
    // An empty field keeps the stored value. An equal one is not rewritten, so an unedited page
    // leaves changed false.
    if (!server.empty() && server != SettingString(key, "ServiceProvider", config)) {
        WriteSettingString(key, "ServiceProvider", server);
        out.changed = true;
    }
    const std::string spid = NormalizeSpid(fields.spid);
    // The comparison uses the normalized SPID from before ServerForSpid cuts .test or .prod. This
    // step runs after the server step, so a derived server replaces the one just written from the
    // server field.
    if (!spid.empty() && spid != SettingString(key, "SPID", config)) {
        const SpidServer named = ServerForSpid(spid, rules);
        WriteSettingString(key, "SPID", named.spid);
        if (!named.server.empty()) WriteSettingString(key, "ServiceProvider", named.server);
        out.changed = true;
    }
    if (port && static_cast<std::uint32_t>(*port) != SettingNumber(key, "Port", config)) {
        WriteSettingNumber(key, "Port", static_cast<std::uint32_t>(*port));
        out.changed = true;
    }
    return out;
}

UserSettingsFields DefaultUserSettings(const ConfigRecord& config) {
    UserSettingsFields f;
    f.server = config[kCfgServiceProvider];
    f.spid = config[kCfgSpid];
    f.port = "5001";
    return f;
}

bool ApplyStartupSwitches(CRegistryKey& key, const StartupSwitches& switches, std::string& error) {
    std::optional<int> port;
    // A port switch of only blanks is not empty here, so ParsePortText refuses it and the call
    // fails, unlike the settings page.
    if (!switches.port.empty()) {
        port = ParsePortText(switches.port);
        if (!port) {
            error = "--port must be a port number from 1 to 65535, not \"" + switches.port + "\"";
            return false;
        }
    }
    if (const std::string server = TrimBlanks(switches.server); !server.empty())
        WriteSettingString(key, "ServiceProvider", server);
    if (port) WriteSettingNumber(key, "Port", static_cast<std::uint32_t>(*port));
    if (const std::string spid = NormalizeSpid(switches.spid); !spid.empty())
        WriteSettingString(key, "SPID", spid);
    if (const std::string login = TrimBlanks(switches.login); !login.empty())
        WriteSettingString(key, "Login", login);
    return true;
}

}  // namespace torvin
