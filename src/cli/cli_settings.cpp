/*
 * Supplies torvinctl's connection values and the stores the connection thread uses.
 * COverlaySettingsBackend answers reads from overrides, then a memory layer, then the base store,
 * and while persisting is off keeps every write and delete in memory. CCliCredentialStore passes
 * reads to the keyring but lets writes and deletes through only once persisting is on.
 * ApplyEnvironment fills only the option fields left empty, and ResolveConnection then prefers
 * those fields over the stored settings and config.spid.
 */
#include "cli/cli_settings.h"

#include <cctype>
#include <cstdlib>

#include "app/config_spid.h"
#include "app/settings_table.h"

namespace torvin::cli {
namespace {

// A string of only spaces, tabs, CR and LF gives an empty result, for example "  a b \n" becomes
// "a b".
std::string Trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string Lower(std::string s) {
    // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values,
    // which it does not accept.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

COverlaySettingsBackend::COverlaySettingsBackend(std::shared_ptr<ISettingsBackend> base,
                                                 std::string settingsKey)
    : base_(std::move(base)), settingsKey_(std::move(settingsKey)) {}

void COverlaySettingsBackend::Override(const std::string& name, const SettingValue& value) {
    std::lock_guard lock(mu_);
    overrides_[name] = value;
}

void COverlaySettingsBackend::ClearOverride(const std::string& name) {
    std::lock_guard lock(mu_);
    overrides_.erase(name);
}

void COverlaySettingsBackend::SetPersist(bool persist) {
    std::lock_guard lock(mu_);
    persist_ = persist;
}

bool COverlaySettingsBackend::OpenKey(const std::string& key, bool create) {
    bool persist;
    {
        std::lock_guard lock(mu_);
        persist = persist_;
    }
    // Read-only: a store that cannot be opened still leaves the overrides and the memory layer.
    bool opened = base_ && base_->OpenKey(key, persist && create);
    // With persisting off this is true even when the base fails or is null, so reads still reach
    // the overrides and the memory layer. With persisting on, the base's result decides.
    return opened || !persist;
}

std::optional<SettingValue> COverlaySettingsBackend::Read(const std::string& key,
                                                          const std::string& name) {
    {
        std::lock_guard lock(mu_);
        // Overrides apply to the settings key only. The same name under another key falls through
        // to memory and the base.
        if (key == settingsKey_) {
            auto o = overrides_.find(name);
            if (o != overrides_.end()) return o->second;
        }
        auto m = memory_.find({key, name});
        // A memory entry holding nullopt marks a delete made in this run. It is returned as
        // nullopt, so the base's value stays hidden.
        if (m != memory_.end()) return m->second;
    }
    // The base is read after mu_ is released.
    return base_ ? base_->Read(key, name) : std::nullopt;
}

bool COverlaySettingsBackend::Write(const std::string& key, const std::string& name,
                                    const SettingValue& v) {
    std::lock_guard lock(mu_);
    if (!persist_) {
        memory_[{key, name}] = v;
        return true;
    }
    // The memory entry is dropped first, so after a successful base write, reads see the base's
    // value again instead of an older in-memory one.
    memory_.erase({key, name});
    if (base_ && base_->Write(key, name, v)) return true;
    // The run goes on with the value; the caller hears that it was not stored.
    memory_[{key, name}] = v;
    ++failedWrites_;
    return false;
}

bool COverlaySettingsBackend::Remove(const std::string& key, const std::string& name) {
    std::lock_guard lock(mu_);
    if (!persist_) {
        memory_[{key, name}] = std::nullopt;
        return true;
    }
    memory_.erase({key, name});
    if (base_ && base_->Remove(key, name)) return true;
    // On a refused delete the nullopt marker keeps the value hidden for the rest of the run.
    memory_[{key, name}] = std::nullopt;
    ++failedWrites_;
    return false;
}

std::size_t COverlaySettingsBackend::FailedWrites() {
    std::lock_guard lock(mu_);
    return failedWrites_;
}

// ---------------------------------------------------------------------------------------------

CCliCredentialStore::CCliCredentialStore(std::shared_ptr<ICredentialStore> base)
    : base_(std::move(base)) {}

ICredentialStore::Status CCliCredentialStore::Read(const std::string& service,
                                                   const std::string& account,
                                                   std::string& secret) {
    return base_ ? base_->Read(service, account, secret) : Status::Unavailable;
}

ICredentialStore::Status CCliCredentialStore::Write(const std::string& service,
                                                    const std::string& account,
                                                    const std::string& secret) {
    if (!persist_) return Status::Ok;
    return base_ ? base_->Write(service, account, secret) : Status::Unavailable;
}

ICredentialStore::Status CCliCredentialStore::Remove(const std::string& service,
                                                     const std::string& account) {
    if (!persist_) return Status::Ok;
    return base_ ? base_->Remove(service, account) : Status::Unavailable;
}

// ---------------------------------------------------------------------------------------------

std::optional<int> ParsePort(const std::string& text) {
    // At most five digits, so v stays at or below 99999 and cannot overflow int. "080" gives 80,
    // while "0", "65536", "+1" and " 80" give nullopt.
    if (text.empty() || text.size() > 5) return std::nullopt;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 65535) return std::nullopt;
    return v;
}

bool ApplyEnvironment(ConnectionOverrides& o, std::string& error,
                      const char* (*getenv)(const char*)) {
    auto get = [&](const char* name) -> std::string {
        // With no injected getenv this uses the process environment. An unset variable and an
        // empty one both give "" and leave the field empty.
        const char* v = getenv ? getenv(name) : std::getenv(name);
        return v ? std::string(v) : std::string();
    };
    if (o.server.empty()) o.server = get("TORVIN_SERVER");
    if (o.spid.empty()) o.spid = get("TORVIN_SPID");
    if (o.login.empty()) o.login = get("TORVIN_LOGIN");
    // An option port (non-zero) wins, and the variable is not even checked. On a bad port the
    // function returns false after server, SPID and login may already have been filled.
    if (o.port == 0) {
        std::string p = get("TORVIN_PORT");
        if (!p.empty()) {
            std::optional<int> port = ParsePort(p);
            if (!port) {
                error = "TORVIN_PORT must be a port number from 1 to 65535, not \"" + p + "\"";
                return false;
            }
            o.port = *port;
        }
    }
    return true;
}

ResolvedConnection ResolveConnection(const ConnectionOverrides& o,
                                     const std::shared_ptr<ISettingsBackend>& settings) {
    ConfigRecord config;
    bool haveConfig = ReadConfigSpid(config, false, nullptr);
    CRegistryKey key;
    // The key is opened without create. cfg stays null when config.spid could not be read.
    if (settings) key.Open(settings, std::string(kSettingsKeyName), false);
    const ConfigRecord* cfg = haveConfig ? &config : nullptr;
    ResolvedConnection r;
    r.server = !o.server.empty() ? o.server : SettingString(key, "ServiceProvider", cfg);
    // Trimming comes after the choice, so a whitespace-only option gives an empty server and does
    // not fall back to the stored one.
    r.server = Trim(r.server);
    r.port = o.port != 0 ? o.port : static_cast<int>(SettingNumber(key, "Port", cfg));
    // The SPID is trimmed, then lowercased: " AbC " gives "abc".
    r.spid = Lower(Trim(!o.spid.empty() ? o.spid : SettingString(key, "SPID", cfg)));
    // Only the stored setting decides this, because no option overrides it.
    r.rememberPassword = SettingNumber(key, "RememberPassword", cfg) != 0;
    r.login = !o.login.empty() ? o.login : SettingString(key, "Login", cfg);
    r.login = Trim(r.login);
    return r;
}

std::string KeyringAccount(const std::string& login, const std::string& server) {
    // A login "ann" on "srv1" gives "ann@srv1".
    return login + "@" + server;
}

}  // namespace torvin::cli
