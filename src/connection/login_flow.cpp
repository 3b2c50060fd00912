// Login and credentials of the connection thread: the settings it reads, the challenge and
// response, the password policy, and where the password is kept (only in the keyring).
#include <algorithm>
#include <cctype>

#include "app/config_spid.h"
#include "app/formats.h"
#include "app/settings_table.h"
#include "common/codepage.h"
#include "common/credential_cipher.h"
#include "common/trace.h"
#include "connection/connection_thread.h"

namespace torvin {
namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

constexpr const char* kNoKeyringText =
    "No system keyring is available, so your password cannot be remembered. You will be asked "
    "for it at each login.";

}  // namespace

CTorvinConnectionThread::AuthResult CTorvinConnectionThread::AuthenticateEx() {
    auto fail = [this](std::string text, AuthResult r) {
        std::lock_guard lock(dataMutex_);
        errorText_ = std::move(text);
        return r;
    };
    // The login travels unencoded: a blank or line break would split or inject commands.
    if (!IsSafeCommandArgument(settings_.login))
        return fail(std::string(kLoginRefusedText), AuthResult::Refused);
    // A refusal of the login or of the response is the server saying no to what the user
    // typed; a failed call after that is the server's own trouble, not a wrong password.
    auto failedCall = [&](AuthResult refusal) {
        return fail(lastReply_, lastReply_.rfind("-ERR", 0) == 0 ? refusal : AuthResult::Failed);
    };
    if (!Call("auth " + settings_.login + "\r\n")) return failedCall(AuthResult::Rejected);
    std::optional<std::string> response = ChallengeResponse(lastReply_, settings_.password);
    if (!response) return fail(lastReply_, AuthResult::Failed);
    TraceF("Challenge = [%s]", lastReply_.c_str() + 2);
    Trace("Response  = [****]");  // with the challenge it would let passwords be tested
    if (!Call("resp " + *response + "\r\n")) return failedCall(AuthResult::Rejected);
    link_->SetReplyKey(settings_.password);
    EncipheredCredentials enc =
        EncipherCredentials(settings_.login, settings_.password, CredentialKey());
    {
        std::lock_guard lock(dataMutex_);
        enciphered_ = std::move(enc);
    }
    // The password was accepted: a lost, late or damaged reply here is the server's trouble
    // (a recovery), never a reason to ask the user for the password again.
    if (!Call("GET_APPS\r\n")) return fail(lastReply_, AuthResult::ServerError);
    std::vector<AppEntry> apps = ParseApps(lastReply_);
    {
        std::lock_guard lock(dataMutex_);
        apps_ = apps;
    }
    host_.ApplicationsChanged(apps);
    return AuthResult::Ok;
}

bool CTorvinConnectionThread::CheckLogin() {
    bool ok = Call("checklogin\r\n");
    std::optional<std::string> code = ok ? ParseLoginResultCode(lastReply_) : std::nullopt;
    {
        std::lock_guard lock(dataMutex_);
        loginResultCode_ = code.value_or(std::string());
    }
    if (!ok) {
        // The password was accepted: whatever went wrong here is the server's. Its refusal
        // says why; a lost reply has only what the link saw.
        const std::string seen = link_->LastFailure().text;
        Report(ConnectionProblem::Kind::ServerError,
               !lastReply_.empty() ? lastReply_
               : !seen.empty()     ? seen
                                   : "no reply to checklogin",
               "checklogin");
        LoginSequenceFailed();
        return false;
    }
    if (!code) {
        // Another command's reply, or records: no login result at all. Reading it as "expired"
        // would hold the user in the change-password dialog; the connection recovers instead.
        std::string first = lastReply_.substr(0, lastReply_.find_first_of("\r\n"));
        if (first.size() > 80) first = first.substr(0, 80) + "...";
        TraceF("ERROR: checklogin answered no login result: %s", first.c_str());
        Report(ConnectionProblem::Kind::ServerError,
               "the server answered checklogin with no login result (\"" + first + "\")",
               "checklogin");
        Recover(false);
        return false;
    }
    return true;
}

void CTorvinConnectionThread::OnLoginServerError() {
    // The password stays remembered and the user is not asked for it again: the server failed
    // after accepting it, so the connection recovers as from any failed call.
    TraceF("ERROR: login failed on the server's side: %s", lastReply_.c_str());
    RecoverFromTMSError();
}

void CTorvinConnectionThread::LoadLoginSettings() {
    if (Policy()) return;
    if (Call("loginsettings\r\n")) {
        std::optional<LoginSettings> p = ParseLoginSettings(lastReply_);
        std::lock_guard lock(dataMutex_);
        policy_ = p;
    } else {
        std::lock_guard lock(dataMutex_);
        errorText_ = lastReply_;
    }
}

std::string CTorvinConnectionThread::CredentialKey() const {
    std::string k = SettingString(key_, "CredentialKey");
    return k.empty() || k.size() > 56 ? std::string(kDefaultCredentialKey) : k;
}

std::string CTorvinConnectionThread::KeyringAccount() const {
    return settings_.login + "@" + settings_.server;
}

void CTorvinConnectionThread::ForgetRememberedPassword() {
    // Credentials given for the run were never remembered.
    if (settings_.login.empty() || options_.credentials) return;
    if (credentials_->Remove(kKeyringService, KeyringAccount()) ==
        ICredentialStore::Status::Unavailable)
        Trace("Keyring unavailable: nothing to forget");
}

void CTorvinConnectionThread::NotifyNoKeyringOnce() {
    if (keyringNoticeShown_) return;
    keyringNoticeShown_ = true;
    Notify(kNoKeyringText, MessageIcon::Warning);
}

bool CTorvinConnectionThread::LoadSettings() {
    ConfigRecord config;
    bool haveConfig = options_.configSpidPath.empty()
                          ? ReadConfigSpid(config, false, nullptr)
                          : ReadConfigSpidFile(options_.configSpidPath, config, false, nullptr);
    if (!key_.Open(backend_, options_.settingsKey, true)) {
        if (!haveConfig) {
            Notify(
                "Unable to load default SPID values\nPlease, enter SPID info in the "
                "settings dialog.",
                MessageIcon::Warning);
        }
        return false;
    }
    ApplyTraceSetting(key_);  // read before each connection, like every setting here
    auto number = [&](std::string_view name) { return SettingNumber(key_, name, &config); };
    auto text = [&](std::string_view name) { return SettingString(key_, name, &config); };
    ConnectionSettings s;
    s.homePage = text("HomePage");
    s.server = Trim(text("ServiceProvider"));
    s.spid = Lower(Trim(text("SPID")));
    s.port = static_cast<int>(number("Port"));
    s.rememberPassword = number("RememberPassword") != 0;
    s.audioAlerts = number("AudioAlerts") != 0;
    s.autoOpenComplianceJournal = number("AutoOpenComplianceJournal") != 0;
    s.showTreeWindow = number("ShowTorvinDialogWindow") != 0;
    s.autoUpdate = number("AutoUpdate") != 0;
    s.hideEmptyGroups = HideEmptyGroupsApplies(s.spid, text("HideEmptyGroupsKeyword")) &&
                        number("HideEmptyGroups") != 0;
    s.emptyGroupException = text("EmptyGroupException");
    // A server that refused pipelined requests keeps its loads one at a time for the run.
    link_->SetPipelineDepth(pipeliningRefused_ ? 1 : number("PipelineDepth"));
    std::string codePage = text("CodePage");
    if (!codePage.empty() && !SetWireCodePage(codePage))
        TraceF("ERROR: unknown code page %s", codePage.c_str());

    {
        MenuContext facts;
        facts.internalInstall = text("InternalInstall") == "1";
        facts.rules = ReadProviderRules(key_);
        std::lock_guard lock(dataMutex_);
        menuFacts_ = std::move(facts);
    }

    if (options_.credentials) {
        // Given for the run: neither the settings nor the keyring are read or changed.
        s.login = options_.credentials->login;
        s.password = options_.credentials->password;
        s.rememberPassword = false;
        std::lock_guard lock(dataMutex_);
        settings_ = std::move(s);
        return true;
    }
    std::string login = text("Login");
    if (!s.rememberPassword) {
        // Forget: nothing of the credentials stays behind, in the settings or the keyring.
        if (key_.Exists("Login") && !login.empty())
            credentials_->Remove(kKeyringService, login + "@" + s.server);
        key_.Delete("Login");
        // What the user typed in this run stays in memory for the run (never written): a
        // reconnect logs in again, and a logout's dialog comes with the e-mail filled in.
        s.login = settings_.login;
        s.password = settings_.password;
    } else if (!login.empty()) {
        s.login = login;
        std::string account = s.login + "@" + s.server;
        std::string secret;
        ICredentialStore::Status st = credentials_->Read(kKeyringService, account, secret);
        if (st == ICredentialStore::Status::Ok) {
            s.password = secret;
        } else {
            // A password kept the old way (enciphered in the settings, or the config.spid
            // default) moves to the keyring once.
            std::optional<std::string> legacy;
            std::string stored = text("Pass");
            if (!stored.empty()) legacy = DecipherStoredPassword(stored, CredentialKey());
            if (!stored.empty() && !legacy) Trace("ERROR: the stored password cannot be read");
            if (legacy) s.password = *legacy;
            if (legacy && !legacy->empty() && st == ICredentialStore::Status::NotFound)
                st = credentials_->Write(kKeyringService, account, *legacy);
            if (st == ICredentialStore::Status::Unavailable) NotifyNoKeyringOnce();
        }
    }
    key_.Delete("Pass");  // the password is never kept in the settings
    if (s.login.empty()) s.login = options_.startLogin;
    std::lock_guard lock(dataMutex_);
    settings_ = std::move(s);
    return true;
}

void CTorvinConnectionThread::SaveCredentials() {
    const ConnectionSettings s = GetSettings();
    key_.WriteString("ServiceProvider", s.server);
    key_.WriteString("SPID", s.spid);
    key_.WriteNumber("Port", static_cast<std::uint32_t>(s.port));
    if (options_.credentials) return;  // given for the run: not remembered
    if (s.rememberPassword) {
        key_.WriteString("Login", s.login);
        ICredentialStore::Status st =
            s.password.empty() ? credentials_->Remove(kKeyringService, KeyringAccount())
                               : credentials_->Write(kKeyringService, KeyringAccount(), s.password);
        if (st == ICredentialStore::Status::Unavailable) NotifyNoKeyringOnce();
    } else {
        key_.Delete("Login");
        ForgetRememberedPassword();
    }
    key_.Delete("Pass");  // never in the settings
    key_.WriteNumber("RememberPassword", s.rememberPassword ? 1 : 0);
}

}  // namespace torvin
