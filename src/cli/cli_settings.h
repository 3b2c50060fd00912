// Where torvinctl gets its server, SPID, login and password: the desktop client's settings
// store, overridden by options and environment variables, and a password from the keyring,
// TORVIN_PASSWORD or a prompt.
//
// Only "torvinctl login" changes what is stored. Every other command reads the stored settings
// through COverlaySettingsBackend in read-only mode: what the connection thread writes or
// deletes (the credentials it saves after a login, say) stays in memory for the run.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/credential_store.h"
#include "platform/settings_store.h"

namespace torvin::cli {

// A settings backend over another one: overridden values win for the settings key, and while
// persisting is off every write and delete lands in a memory layer instead of the base.
class COverlaySettingsBackend : public ISettingsBackend {
  public:
    COverlaySettingsBackend(std::shared_ptr<ISettingsBackend> base, std::string settingsKey);

    void Override(const std::string& name, const SettingValue& value);
    void ClearOverride(const std::string& name);
    // On: writes and deletes go to the base store from now on.
    void SetPersist(bool persist);
    // Writes and deletes the base store refused while persisting (the value stays for the run).
    std::size_t FailedWrites();

    bool OpenKey(const std::string& key, bool create) override;
    std::optional<SettingValue> Read(const std::string& key, const std::string& name) override;
    bool Write(const std::string& key, const std::string& name, const SettingValue& v) override;
    bool Remove(const std::string& key, const std::string& name) override;

  private:
    using Slot = std::pair<std::string, std::string>;  // key, name
    std::shared_ptr<ISettingsBackend> base_;
    std::string settingsKey_;
    std::mutex mu_;
    bool persist_ = false;
    std::size_t failedWrites_ = 0;
    std::map<std::string, SettingValue> overrides_;
    std::map<Slot, std::optional<SettingValue>> memory_;  // nullopt: deleted
};

// The keyring as torvinctl's login command uses it: reads reach the keyring; writes and deletes
// only once persisting is on (the user answered the login prompt), so a refused
// TORVIN_PASSWORD never removes a remembered password. Other commands give the thread their
// login and password as run credentials and the keyring as it is.
class CCliCredentialStore : public ICredentialStore {
  public:
    // `base` may be null: no keyring.
    explicit CCliCredentialStore(std::shared_ptr<ICredentialStore> base);
    void SetPersist(bool persist) { persist_ = persist; }

    Status Read(const std::string& service, const std::string& account,
                std::string& secret) override;
    Status Write(const std::string& service, const std::string& account,
                 const std::string& secret) override;
    Status Remove(const std::string& service, const std::string& account) override;

  private:
    std::shared_ptr<ICredentialStore> base_;
    std::atomic<bool> persist_{false};
};

// Connection values from options; empty / 0 when not given.
struct ConnectionOverrides {
    std::string server;
    int port = 0;
    std::string spid;
    std::string login;
};

// Reads TORVIN_SERVER, TORVIN_PORT, TORVIN_SPID and TORVIN_LOGIN into the fields that options
// left empty. `getenv` is injectable for tests. False with `error` for a port that is not a
// number from 1 to 65535.
bool ApplyEnvironment(ConnectionOverrides& o, std::string& error,
                      const char* (*getenv)(const char*) = nullptr);

// Parses a port text: 1..65535.
std::optional<int> ParsePort(const std::string& text);

// The values a run connects with, after overrides, stored settings and config.spid.
struct ResolvedConnection {
    std::string server;
    int port = 5001;
    std::string spid;
    std::string login;  // empty when nothing names one
    bool rememberPassword = false;
};
ResolvedConnection ResolveConnection(const ConnectionOverrides& o,
                                     const std::shared_ptr<ISettingsBackend>& settings);

// The keyring account of a login on a server, as the connection thread names it.
std::string KeyringAccount(const std::string& login, const std::string& server);

}  // namespace torvin::cli
