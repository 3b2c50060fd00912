// What the client core needs to log in to a tms-sim child on 127.0.0.1: memory settings naming
// the server, a memory keyring holding the password ("RememberPassword" on) and thread options
// that read no "config.spid" of this machine.
#pragma once

#include <memory>
#include <string>

#include "app/settings_table.h"
#include "connection/connection_thread.h"
#include "platform/credential_store.h"
#include "platform/settings_store.h"

namespace torvin::test {

struct SimLogin {
    std::shared_ptr<ISettingsBackend> settings;
    std::shared_ptr<ICredentialStore> credentials;
    ConnectionThreadOptions options;
};

// "SPID" demo; `login` with `password` at 127.0.0.1:`port`.
inline SimLogin MakeSimLogin(int port, const std::string& login, const std::string& password) {
    SimLogin s;
    s.settings = MakeMemorySettingsBackend();
    CRegistryKey key(s.settings, std::string(kSettingsKeyName));
    key.WriteString("ServiceProvider", "127.0.0.1");
    key.WriteNumber("Port", static_cast<std::uint32_t>(port));
    key.WriteString("SPID", "demo");
    key.WriteString("Login", login);
    key.WriteNumber("RememberPassword", 1);
    s.credentials = MakeMemoryCredentialStore();
    s.credentials->Write(CTorvinConnectionThread::kKeyringService, login + "@127.0.0.1", password);
    s.options.configSpidPath = "/nonexistent/config.spid";
    return s;
}

}  // namespace torvin::test
