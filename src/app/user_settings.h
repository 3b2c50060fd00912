// The user settings the settings sheet edits (server, SPID, port) without Qt: how a SPID is
// written down, which server it names, and what OK writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/config_spid.h"
#include "platform/settings_store.h"

namespace torvin {

// Blanks around it removed, lower-cased (ASCII): the form a SPID is stored and sent in.
std::string NormalizeSpid(std::string_view spid);
// Blanks (space, tab, CR, LF) around `text` removed.
std::string TrimBlanks(std::string_view text);

// A port text: a decimal number from 1 to 65535, blanks around it allowed; nullopt otherwise.
std::optional<int> ParsePortText(std::string_view text);
// The message for a port text ParsePortText refuses.
std::string BadPortMessage(std::string_view text);

// Which server a SPID names. The provider's configuration: the SPID of its config.spid names
// that file's server; "SpidTestServer" is the test server of an internal installation (a SPID
// with ".test", cut before it); "SpidDomainSuffix" (".example.net") makes "<spid><suffix>" the
// server of any other SPID. Without a suffix another SPID names no server: the one typed stays.
struct SpidServerRules {
    std::string configSpid;    // config.spid's SPID (normalized)
    std::string configServer;  // config.spid's server
    std::string testServer;
    std::string domainSuffix;
    bool internalInstall = false;
};
SpidServerRules ReadSpidServerRules(const CRegistryKey& key, const ConfigRecord* config);

// The SPID as stored (".test"/".prod" cut for an internal installation) and the server it
// names (empty: none).
struct SpidServer {
    std::string spid;
    std::string server;
};
SpidServer ServerForSpid(std::string_view normalizedSpid, const SpidServerRules& rules);

// The fields of the User Settings page, as typed.
struct UserSettingsFields {
    std::string server;
    std::string spid;
    std::string port;
};

// What the fields show: "ServiceProvider", "SPID" and "Port" (decimal).
UserSettingsFields LoadUserSettings(const CRegistryKey& key, const ConfigRecord* config);

struct UserSettingsSave {
    bool ok = true;        // false: nothing written, `problem` says why
    bool changed = false;  // something was written: the client logs in again
    std::string problem;
};
// OK of the page: each field that is not empty and differs from the stored value is written
// (server trimmed; SPID normalized, its server derived and written over the typed one; port
// when it differs). A port that is not a number from 1 to 65535 writes nothing.
UserSettingsSave SaveUserSettings(CRegistryKey& key, const UserSettingsFields& fields,
                                  const SpidServerRules& rules, const ConfigRecord* config);

// "Load Defaults": the server and SPID of config.spid, the port 5001.
UserSettingsFields DefaultUserSettings(const ConfigRecord& config);

// The desktop's start-up switches (--server, --port, --spid, --login); empty: not given.
struct StartupSwitches {
    std::string server;
    std::string port;
    std::string spid;
    std::string login;
};
// Stores the given values (server and login trimmed, SPID normalized). A port that is not a
// number from 1 to 65535 stores nothing: false with the message in `error`.
bool ApplyStartupSwitches(CRegistryKey& key, const StartupSwitches& switches, std::string& error);

}  // namespace torvin
