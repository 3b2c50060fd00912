// Login through the connection thread against the scripted server: prompts and retries,
// password expiry and change, and where remembered credentials live.
#include <cstdio>
#include <fstream>

#include "common/credential_cipher.h"
#include "connection/login.h"
#include "thread_fixture.h"

namespace torvin::test {
namespace {

using C = ConnectionCommand;

// Fixture for login scenarios run step by step on the connection thread against the scripted
// server; its helpers read back what ended up in the keyring and on the wire.
class LoginFlowTest : public ThreadFixture {
  protected:
    // The thread reached AUTHENTICATED through a completed login.
    bool LoggedIn() { return StepToState(C::AUTHENTICATED); }
    std::string KeyringPassword(const std::string& login) {
        std::string pw;
        return keyring->Read("Torvin", login + "@127.0.0.1", pw) == ICredentialStore::Status::Ok
                   ? pw
                   : "<none>";
    }
    // Counts the commands the server received that start with `prefix`: rfind at position 0 is a
    // starts-with test, and the bool adds 0 or 1. For example, "auth " matches "auth ann pw" but
    // not "reauth".
    int Count(const std::string& prefix) {
        int n = 0;
        for (const std::string& c : tms.Commands()) n += c.rfind(prefix, 0) == 0;
        return n;
    }
};

// --- Prompt and retries ----------------------------------------------------------------------

TEST_F(LoginFlowTest, WrongPasswordThenRightThroughThePrompt) {
    // Two dialog answers are queued and used in order: the wrong password first, then the right
    // one, so exactly two prompts are expected.
    host.AddLoginAnswer(Answer(kUser, "wrong", true));
    host.AddLoginAnswer(Answer(kUser, kPassword, true));
    StartAtIdle();
    ASSERT_TRUE(LoggedIn());

    std::vector<LoginPrompt> prompts = host.LoginPrompts();
    ASSERT_EQ(prompts.size(), 2u);
    // The first prompt carries no message; the second repeats the refusal.
    EXPECT_EQ(prompts[0].message, "");
    EXPECT_EQ(prompts[1].message, " Invalid password");  // the server's text after "-ERR"
    EXPECT_EQ(prompts[1].login, kUser);
    EXPECT_GE(host.CountEvents("show-tree"), 1);
    // Remembered: the login in the settings, the password in the keyring only.
    EXPECT_EQ(settings.ReadString("Login", ""), kUser);
    EXPECT_FALSE(settings.Exists("Pass"));
    // The default of 9 tells a value that was never written apart from a written 0 or 1.
    EXPECT_EQ(settings.ReadNumber("RememberPassword", 9), 1u);
    EXPECT_EQ(KeyringPassword(kUser), kPassword);
}

TEST_F(LoginFlowTest, CancelAtThePromptDisconnects) {
    // With no answer queued, the host's dialog reports a cancel.
    StartAtIdle();  // no answers scripted: the dialog is cancelled
    ASSERT_TRUE(StepToState(C::DISCONNECTED));
    EXPECT_EQ(host.LoginPrompts().size(), 1u);
    EXPECT_EQ(host.CountEvents("close-tree"), 1);
}

TEST_F(LoginFlowTest, NetworkFailureTwiceReconnects) {
    host.AddLoginAnswer(Answer(kUser, kPassword, false));
    // The server stays silent to "auth" only on the first connection, so both tries in that step
    // fail and the second connection answers normally.
    tms.SetOverride([](const std::string& line, int connection) -> std::optional<std::string> {
        if (line.rfind("auth ", 0) == 0 && connection == 1) return ScriptedTms::kSilent;
        return std::nullopt;
    });
    StartAtIdle();
    ASSERT_TRUE(StepToState(C::PROMPTLOGON));  // the dialog and both tries ran in that step
    // Both tries go to the first connection, and nothing was sent before the dialog.
    EXPECT_EQ(Count("auth "), 2);  // two tries (nothing before the dialog: no login stored)
    EXPECT_EQ(Thread().ErrorText(), "A network error has occurred.  Please try logging in again.");
    // After the failure, the only thing queued is the reconnect.
    std::vector<QueuedCommand> q = Thread().QueuedCommands();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].command, C::RECONNECT);

    // The reconnect goes round to a fresh connection and logs in with what the user typed
    // (held for the run), without asking again.
    ASSERT_TRUE(LoggedIn());
    // Reaching AUTHENTICATED took a second connection but no second dialog.
    EXPECT_EQ(tms.Connections(), 2);
    EXPECT_EQ(host.LoginPrompts().size(), 1u);
}

// Not remembered, but held for the run: a reconnect logs in again by itself, and each
// logout's dialog comes with what the user typed; nothing of it is written.
TEST_F(LoginFlowTest, WhatTheUserTypedIsHeldForTheRunWithoutBeingStored) {
    host.AddLoginAnswer(Answer(kUser, kPassword, false));
    StartAtIdle();
    ASSERT_TRUE(LoggedIn());
    ASSERT_EQ(host.LoginPrompts().size(), 1u);

    // Forces a recovery, which reconnects. StepUntil keeps stepping until the second connection
    // has logged in again.
    Access().RecoverFromTMSError();
    ASSERT_TRUE(StepUntil([&] { return tms.Connections() == 2 && Thread().IsAuthenticated(); }));
    EXPECT_EQ(host.LoginPrompts().size(), 1u) << "no dialog after a reconnect";

    // Each logout adds exactly one prompt, so after rounds 2 and 3 the prompt count equals the
    // round number. Each prompt comes pre-filled with what was typed.
    for (std::size_t round = 2; round <= 3; ++round) {
        SCOPED_TRACE(round);
        host.AddLoginAnswer(Answer(kUser, kPassword, false));
        Thread().Logout();
        ASSERT_TRUE(StepToState(C::PROMPTLOGON));
        ASSERT_TRUE(LoggedIn());
        ASSERT_EQ(host.LoginPrompts().size(), round);
        EXPECT_EQ(host.LoginPrompts().back().login, kUser);
        EXPECT_EQ(host.LoginPrompts().back().password, kPassword);
    }
    // Nothing typed during the run reached the settings or the keyring.
    EXPECT_EQ(settings.ReadString("Login", ""), "");
    EXPECT_EQ(KeyringPassword(kUser), "<none>");
}

TEST_F(LoginFlowTest, RejectedRememberedPasswordIsForgottenAndPrompted) {
    // The remembered password is one the server refuses. By the time CONNECTED is reached, the
    // keyring entry is already gone; the answer typed in the prompt then takes its place.
    Remember(kUser, "stale");
    host.AddLoginAnswer(Answer(kUser, kPassword, true));
    StartAtIdle();
    ASSERT_TRUE(StepToState(C::CONNECTED));
    EXPECT_EQ(KeyringPassword(kUser), "<none>");
    ASSERT_TRUE(LoggedIn());
    EXPECT_EQ(KeyringPassword(kUser), kPassword);
}

TEST_F(LoginFlowTest, LogoutGoesThroughThePromptKeepingStoredValues) {
    Remember(kUser, kPassword);
    StartAtIdle();
    ASSERT_TRUE(LoggedIn());
    host.AddLoginAnswer(Answer(kUser, kPassword, true));
    Thread().Logout();
    ASSERT_TRUE(StepToState(C::PROMPTLOGON));
    // The dialog after a logout is filled from the keyring.
    EXPECT_EQ(host.LoginPrompts().at(0).password, kPassword);  // filled from memory
    ASSERT_TRUE(LoggedIn());
    EXPECT_EQ(KeyringPassword(kUser), kPassword);
}

// --- Expiry and change -----------------------------------------------------------------------

TEST_F(LoginFlowTest, FirstLoginChangeThenLoginWithTheNewPassword) {
    Remember(kUser, kPassword);
    // Check-login code "4" leads to the first-login change dialog. The policy line is expected to
    // yield the minimum length, digit rule and repeat limit asserted below.
    tms.SetCheckLoginCode("4");
    tms.SetPolicyLine("x;0;0;1;1;1;1;8;3;0;0");
    host.AddChangeAnswer("N3w!pass");
    host.AddLoginAnswer(Answer(kUser, "N3w!pass", true));
    StartAtIdle();
    ASSERT_TRUE(StepToState(C::PASSWORD_EXPIRED));
    ASSERT_EQ(host.ChangePrompts(),
              std::vector<std::string>{"Please change password upon first login."});
    ASSERT_TRUE(Thread().Policy());
    EXPECT_EQ(Thread().Policy()->MinLength(), 8);
    EXPECT_TRUE(Thread().Policy()->NeedsDigit());
    EXPECT_EQ(Thread().Policy()->MaxRepeat(), 3);

    // The code is switched before the change step, so the login after the change succeeds.
    tms.SetCheckLoginCode("0");  // the server accepts the new password from now on
    Access().Step();             // CHANGE_PASSWORD
    EXPECT_EQ(tms.PasswordOf(kUser), "N3w!pass");
    // The change command carries the new password first and the old one second.
    EXPECT_EQ(Count(std::string("CHANGEPASSWORD2 N3w!pass ") + kPassword), 1);
    EXPECT_EQ(host.CountEvents("message:Your password has been changed. Please login with your "
                               "new password."),
              1);
    // After a successful change, the old password is removed from the keyring and not replaced.
    EXPECT_EQ(KeyringPassword(kUser), "<none>") << "the old password is forgotten";

    // A logout followed the change: through the prompt, with the password field empty.
    ASSERT_TRUE(StepToState(C::PROMPTLOGON));
    // The prompt after the change does not offer a password, so the user must type the new one.
    EXPECT_EQ(host.LoginPrompts().at(0).password, "");
    ASSERT_TRUE(LoggedIn());
    EXPECT_EQ(KeyringPassword(kUser), "N3w!pass");
}

TEST_F(LoginFlowTest, RecentlyUsedPasswordAsksAgain) {
    Remember(kUser, kPassword);
    // An expired code with change result "1" moves the result code to "5". Only one change answer
    // is queued, so the dialog that follows the refusal is cancelled.
    tms.SetCheckLoginCode("3");
    tms.SetChangeResultLine("1");
    host.AddChangeAnswer("Old1pass");
    StartAtIdle();
    ASSERT_TRUE(StepToState(C::CHANGE_PASSWORD));
    EXPECT_EQ(Thread().LoginResultCode(), "5");
    ASSERT_TRUE(StepUntil([&] { return host.ChangePrompts().size() == 2; }));
    EXPECT_EQ(host.ChangePrompts()[0], "Your password has expired.");
    EXPECT_EQ(host.ChangePrompts()[1],
              "The password you entered matches one of your recently used passwords.  Your "
              "company requires you to choose a password you have not used recently.");
    // The second dialog was cancelled.
    ASSERT_TRUE(StepToState(C::DISCONNECTED));
}

TEST_F(LoginFlowTest, RefusedChangeOfAnExpiredPasswordAsksAgainAndNeverLogsIn) {
    Remember(kUser, kPassword);
    tms.SetCheckLoginCode("3");
    // Every change attempt is refused by the server. Only the first dialog has an answer; the
    // second is cancelled.
    tms.SetOverride([](const std::string& line, int) -> std::optional<std::string> {
        if (line.rfind("CHANGEPASSWORD2", 0) == 0) return "-ERR policy\r\n";
        return std::nullopt;
    });
    host.AddChangeAnswer("N3w!pass");  // the second dialog is cancelled
    StartAtIdle();
    bool loggedIn = false;
    // The predicate runs after every step, so loggedIn records any AUTHENTICATED state passed
    // through on the way to DISCONNECTED, even a brief one.
    ASSERT_TRUE(StepUntil([&] {
        loggedIn = loggedIn || Thread().GetState() == C::AUTHENTICATED;
        return Thread().GetState() == C::DISCONNECTED;
    }));
    EXPECT_FALSE(loggedIn) << "the expired password must not log the user in";
    EXPECT_EQ(Count("CHANGEPASSWORD2"), 1);
    EXPECT_EQ(host.ChangePrompts().size(), 2u);
    EXPECT_EQ(host.CountEvents("message:The server encountered an error trying 'Change Password'"),
              1);
    // No group list was requested, so no session ever started.
    EXPECT_EQ(Count("grps4"), 0);
}

// "checklogin" answered with something that is no login result (a shifted reply, another
// command's records, a word): a server error that recovers, never the change-password dialog.
TEST_F(LoginFlowTest, ACheckloginReplyThatIsNoCodeIsAServerErrorNotAnExpiry) {
    // Each reply is an answer to "checklogin" that is not a one-line decimal code.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"records", ScriptedTms::Multi({"a;b;c", "d;e;f"}, kPassword)},
        {"no records", "+OK 0 Records\r\n"},
        {"another reply", "+OK Alarms acknowledged\r\n"},
        {"nothing after +OK", "+OK\r\n"},
        {"a signed number", "+OK -1\r\n"},
    };
    for (const auto& [name, reply] : cases) {
        SCOPED_TRACE(name);
        // Each case starts a fresh thread. The host is kept across cases, so problemsBefore limits
        // the search to problems reported in this case.
        thread.reset();
        const std::size_t problemsBefore = host.Problems().size();
        // The init-capture copies the structured binding into the lambda, because the lambda
        // outlives this iteration's view of `reply`.
        tms.SetOverride([&, r = reply](const std::string& line, int) -> std::optional<std::string> {
            if (line == "checklogin") return r;
            return std::nullopt;
        });
        Remember(kUser, kPassword);
        StartAtIdle();
        // Such a reply ends in RECONNECT, not in the expiry path: no change dialog and no result
        // code.
        ASSERT_TRUE(StepToState(C::RECONNECT));
        EXPECT_TRUE(host.ChangePrompts().empty());
        EXPECT_EQ(Thread().LoginResultCode(), "");
        bool reported = false;
        const std::vector<ConnectionProblem> problems = host.Problems();
        for (std::size_t i = problemsBefore; i < problems.size(); ++i) {
            const ConnectionProblem& p = problems[i];
            reported = reported || (p.kind == ConnectionProblem::Kind::ServerError &&
                                    p.command == "checklogin" &&
                                    p.text.find("no login result") != std::string::npos);
        }
        EXPECT_TRUE(reported);
        // A server error is not a refused password, so the remembered password stays.
        EXPECT_EQ(KeyringPassword(kUser), kPassword);
    }
}

// A code is "+OK", optional blanks, a run of decimal digits, optional blanks and at most a final
// CRLF. Multi-line replies, non-digits, a fraction, a ten-digit number, an "-ERR" reply and an
// empty reply all give no code.
TEST(LoginResultCode, OnlyAOneLineDecimalIsACode) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"+OK 0\r\n", "0"},
        {"+OK 4", "4"},
        {"+OK  5 \r\n", "5"},
        {"+OK 17\r\n", "17"},
        {"+OK 2 Records\r\nx;y\r\n", std::nullopt},
        {"+OK 0\r\n1\r\n", std::nullopt},
        {"+OK expired", std::nullopt},
        {"+OK 1.5", std::nullopt},
        {"+OK 1234567890", std::nullopt},
        {"+OK ", std::nullopt},
        {"-ERR 0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [reply, code] : cases) EXPECT_EQ(ParseLoginResultCode(reply), code) << reply;
}

// A server that fails after accepting the response (refuses, or loses the connection): the
// password was right, so it stays remembered, nobody is asked for it again, and the failure
// says what went wrong.
struct LoginServerFailure {
    // The command whose reply the server replaces.
    const char* command;
    // Either an error line or ScriptedTms::kClose, which drops the connection.
    std::string answer;
    // Text the ServerError problem must contain.
    const char* told;  // in the reported text
};

// Lets googletest print a case in failure messages as the command followed by "lost" or "refused".
void PrintTo(const LoginServerFailure& f, std::ostream* os) {
    *os << f.command << (f.answer == ScriptedTms::kClose ? " lost" : " refused");
}

class LoginServerErrorTest : public LoginFlowTest,
                             public ::testing::WithParamInterface<LoginServerFailure> {};

// The password was accepted before the failure, so it must survive and no LoginRefused problem may
// appear.
TEST_P(LoginServerErrorTest, KeepsTheRememberedPasswordAndSaysWhatTheServerSaid) {
    const LoginServerFailure& failure = GetParam();
    Remember(kUser, kPassword);
    tms.SetOverride([failure](const std::string& line, int) -> std::optional<std::string> {
        if (line == failure.command) return failure.answer;
        return std::nullopt;
    });
    StartAtIdle();
    // Stops at whichever failure state the thread reaches first.
    ASSERT_TRUE(StepUntil([&] {
        return Thread().GetState() == C::DISCONNECTED || Thread().GetState() == C::RECONNECT;
    }));
    EXPECT_EQ(KeyringPassword(kUser), kPassword);
    EXPECT_TRUE(host.LoginPrompts().empty()) << "no login dialog: the password was right";
    bool refused = false, reported = false;
    for (const ConnectionProblem& p : host.Problems()) {
        refused = refused || p.kind == ConnectionProblem::Kind::LoginRefused;
        reported = reported || (p.kind == ConnectionProblem::Kind::ServerError &&
                                p.text.find(failure.told) != std::string::npos);
    }
    EXPECT_FALSE(refused);
    EXPECT_TRUE(reported);
}

// Covers two commands, each either refused or cut off by a close.
INSTANTIATE_TEST_SUITE_P(
    AfterTheResponse, LoginServerErrorTest,
    ::testing::Values(
        LoginServerFailure{"GET_APPS", "-ERR database unavailable\r\n", "database unavailable"},
        LoginServerFailure{"checklogin", "-ERR database unavailable\r\n", "database unavailable"},
        LoginServerFailure{"GET_APPS", ScriptedTms::kClose, "closed"},
        LoginServerFailure{"checklogin", ScriptedTms::kClose, "closed"}),
    [](const ::testing::TestParamInfo<LoginServerFailure>& info) {
        // Builds test names such as "GET_APPSRefused" and "checkloginLost".
        return std::string(info.param.command) +
               (info.param.answer == ScriptedTms::kClose ? "Lost" : "Refused");
    });

TEST_F(LoginFlowTest, RunCredentialsAreUsedAsGivenAndNeverStored) {
    Remember(kUser, kPassword);
    ConnectionThreadOptions o;
    // A config path that does not exist leaves the settings as the only source of server details.
    // The short reply timeout keeps failing steps quick.
    o.configSpidPath = "/nonexistent/config.spid";
    o.link.replyTimeout = std::chrono::milliseconds(300);
    // Run credentials take the place of the remembered password. A wrong one gets a dialog, and
    // the keyring and settings stay as they were.
    o.credentials = RunCredentials{kUser, "not-the-password"};
    thread = std::make_unique<CTorvinConnectionThread>(host, backend, keyring, o);
    StartAtIdle();
    // Refused: the login dialog comes (cancelled here), and nothing remembered is touched.
    ASSERT_TRUE(StepToState(C::DISCONNECTED));
    EXPECT_EQ(host.LoginPrompts().size(), 1u);
    EXPECT_EQ(KeyringPassword(kUser), kPassword);
    EXPECT_EQ(settings.ReadString("Login", ""), kUser);

    // Accepted: logged in with them, still nothing written.
    keyring->Remove("Torvin", std::string(kUser) + "@127.0.0.1");
    // The keyring entry is now removed, so this login can only have succeeded with the run
    // credentials, and nothing may write them back.
    o.credentials = RunCredentials{kUser, kPassword};
    thread = std::make_unique<CTorvinConnectionThread>(host, backend, keyring, o);
    StartAtIdle();
    ASSERT_TRUE(LoggedIn());
    EXPECT_EQ(KeyringPassword(kUser), "<none>");
}

// --- Injection -------------------------------------------------------------------------------

TEST_F(LoginFlowTest, UnsafeValuesAreRefusedBeforeSending) {
    // Both logins are refused before sending: one embeds a line break followed by a command, the
    // other contains a blank. No third answer is queued, so the third prompt is cancelled.
    host.AddLoginAnswer(Answer("ann@example.com\r\nGET_APPS", kPassword, false));
    host.AddLoginAnswer(Answer("ann @example.com", kPassword, false));
    StartAtIdle();
    ASSERT_TRUE(StepToState(C::DISCONNECTED));  // the third prompt is cancelled
    std::vector<LoginPrompt> prompts = host.LoginPrompts();
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_EQ(prompts[1].message, kLoginRefusedText);
    EXPECT_EQ(prompts[2].message, kLoginRefusedText);
    // Not even an empty "auth" went out.
    EXPECT_EQ(Count("auth "), 0);  // nothing went out, not even an empty login
    EXPECT_EQ(Count("GET_APPS"), 0);
}

TEST_F(LoginFlowTest, NewPasswordWithABlankIsNotSent) {
    Remember(kUser, kPassword);
    tms.SetCheckLoginCode("3");
    // A new password containing a blank is rejected on the client side. The thread shows
    // kPasswordBlankText and queues PASSWORD_EXPIRED, so the change dialog comes again.
    host.AddChangeAnswer("two words");  // a dialog that skipped its checks
    StartAtIdle();
    ASSERT_TRUE(StepToState(C::CHANGE_PASSWORD));
    EXPECT_EQ(Count("CHANGEPASSWORD2"), 0);
    EXPECT_EQ(host.Messages().back(), kPasswordBlankText);
    EXPECT_EQ(Thread().QueuedCommands().at(0).command, C::PASSWORD_EXPIRED);
}

TEST_F(LoginFlowTest, SpidWithABlankIsNotSent) {
    // A SPID with a line break is refused before any "spid" command is sent, and the user is told
    // once.
    settings.WriteString("SPID", "acme\r\nGET_APPS");
    Remember(kUser, kPassword);
    StartAtIdle();
    ASSERT_TRUE(StepToState(C::DISCONNECTED));
    EXPECT_EQ(Count("spid"), 0);
    EXPECT_EQ(host.CountEvents(std::string("message:") + std::string(kSpidRefusedText)), 1);
}

// --- Where credentials live ------------------------------------------------------------------

TEST_F(LoginFlowTest, RememberOffLeavesNoCredentialsBehind) {
    // Credentials are seeded in all three places while remembering is off. The IDLE step must
    // clear every one of them.
    settings.WriteNumber("RememberPassword", 0);
    settings.WriteString("Login", kUser);
    settings.WriteString("Pass", EncipherStoredPassword(kPassword, kDefaultCredentialKey));
    keyring->Write("Torvin", std::string(kUser) + "@127.0.0.1", kPassword);
    host.AddLoginAnswer(Answer(kUser, kPassword, false));
    StartAtIdle();
    Access().Step();  // IDLE reads the settings
    EXPECT_FALSE(settings.Exists("Login"));
    EXPECT_FALSE(settings.Exists("Pass"));
    EXPECT_EQ(KeyringPassword(kUser), "<none>");
    // The settings the thread loaded hold no password either.
    EXPECT_EQ(Thread().GetSettings().password, "");

    ASSERT_TRUE(LoggedIn());
    EXPECT_FALSE(settings.Exists("Login"));
    EXPECT_FALSE(settings.Exists("Pass"));
    EXPECT_EQ(KeyringPassword(kUser), "<none>");
    EXPECT_EQ(settings.ReadNumber("RememberPassword", 9), 0u);
}

// A password stored in the settings and enciphered with the site key named by CredentialKey is
// deciphered and moved to the keyring, and "Pass" is removed.
TEST_F(LoginFlowTest, LegacyStoredPasswordMovesToTheKeyring) {
    settings.WriteNumber("RememberPassword", 1);
    settings.WriteString("Login", kUser);
    settings.WriteString("CredentialKey", "site-key");
    settings.WriteString("Pass", EncipherStoredPassword(kPassword, "site-key"));
    StartAtIdle();
    Access().Step();
    EXPECT_FALSE(settings.Exists("Pass"));
    EXPECT_EQ(KeyringPassword(kUser), kPassword);
    ASSERT_TRUE(LoggedIn());  // with the moved password, no prompt
    EXPECT_TRUE(host.LoginPrompts().empty());
}

TEST_F(LoginFlowTest, ConfigDefaultPasswordMovesToTheKeyring) {
    const std::string path = ::testing::TempDir() + "thread_login_config.spid";
    {
        std::ofstream f(path, std::ios::binary);
        f << "127.0.0.1\r\nhttps://home/\r\n"
          << kUser << "\r\n"
          << EncipherStoredPassword(kPassword, kDefaultCredentialKey)
          << "\r\nBrand\r\nCompany\r\nacme\r\n0\r\n";
    }
    settings.WriteNumber("RememberPassword", 1);
    ConnectionThreadOptions o;
    o.configSpidPath = path;
    thread = std::make_unique<CTorvinConnectionThread>(host, backend, keyring, o);
    StartAtIdle();
    Access().Step();
    EXPECT_EQ(Thread().GetSettings().login, kUser);
    // The password from the config ends up in the keyring, not in the settings.
    EXPECT_EQ(KeyringPassword(kUser), kPassword);
    EXPECT_FALSE(settings.Exists("Pass"));
    ASSERT_TRUE(LoggedIn());
    EXPECT_TRUE(host.LoginPrompts().empty());
    // Removes the temporary file so later runs start without it.
    std::remove(path.c_str());
}

TEST_F(LoginFlowTest, WithoutAKeyringThePasswordIsNotRememberedAndTheUserToldOnce) {
    // The store built with false is expected to act as no keyring: the password is never stored,
    // the user is told once, and later prompts cannot offer to remember.
    keyring = MakeMemoryCredentialStore(false);
    const std::string notice =
        "message:No system keyring is available, so your password cannot be remembered. You will "
        "be asked for it at each login.";
    host.AddLoginAnswer(Answer(kUser, kPassword, true));
    StartAtIdle();
    ASSERT_TRUE(LoggedIn());
    EXPECT_EQ(host.CountEvents(notice), 1);
    EXPECT_FALSE(settings.Exists("Pass"));
    EXPECT_EQ(settings.ReadString("Login", ""), kUser);

    // The next login (after a logout) neither stores the password nor tells again.
    host.AddLoginAnswer(Answer(kUser, kPassword, true));
    Thread().Logout();
    ASSERT_TRUE(StepToState(C::PROMPTLOGON));
    EXPECT_FALSE(host.LoginPrompts().back().canRemember);
    ASSERT_TRUE(LoggedIn());
    EXPECT_EQ(host.CountEvents(notice), 1);
    EXPECT_FALSE(settings.Exists("Pass"));
}

// --- The first run and a login named at start ------------------------------------------------

TEST_F(LoginFlowTest, NoServerOrNoSpidOpensTheSettingsInsteadOfConnecting) {
    const struct {
        const char* server;
        const char* spid;
    } cases[] = {{"", "acme"}, {"127.0.0.1", ""}, {"  ", " "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("server '") + c.server + "' spid '" + c.spid + "'");
        settings.WriteString("ServiceProvider", c.server);
        settings.WriteString("SPID", c.spid);
        // Each case needs a fresh thread so the IDLE step reads the settings just written.
        thread.reset();
        const int before = host.CountEvents("open-settings");
        StartAtIdle();
        Access().Step();
        // Each case opens the settings exactly once and queues DISCONNECTED instead of CONNECT.
        EXPECT_EQ(host.CountEvents("open-settings"), before + 1);
        EXPECT_TRUE(Queued(ConnectionCommand::DISCONNECTED));
        EXPECT_FALSE(Queued(ConnectionCommand::CONNECT));
    }
    // None of the cases reached the server.
    EXPECT_TRUE(tms.Commands().empty());
}

TEST_F(LoginFlowTest, LoginNamedAtStartIsOfferedThoughLoginsAreNotRemembered) {
    settings.WriteNumber("RememberPassword", 0);
    // The login given at start is offered in the prompt but, with remembering off, never written
    // to the settings.
    startLogin = kUser;
    host.AddLoginAnswer(Answer(kUser, kPassword, false));
    StartAtIdle();
    ASSERT_TRUE(LoggedIn());
    ASSERT_FALSE(host.LoginPrompts().empty());
    EXPECT_EQ(host.LoginPrompts().front().login, kUser);
    EXPECT_FALSE(settings.Exists("Login"));  // not remembered: the store keeps none
}

// --- The password changed on the user's request ----------------------------------------------

TEST_F(LoginFlowTest, ChangeOnRequestAsksForANewPasswordAndLogsInAgainWithIt) {
    Remember(kUser, kPassword);
    host.AddChangeAnswer("N3w!pass");
    host.AddLoginAnswer(Answer(kUser, "N3w!pass", true));
    // A change can only be requested once logged in.
    EXPECT_FALSE(Thread().RequestPasswordChange());  // not logged in yet
    StartAtIdle();
    ASSERT_TRUE(LoggedIn());
    ASSERT_TRUE(Thread().RequestPasswordChange());
    ASSERT_TRUE(StepToState(C::CHANGE_PASSWORD));
    EXPECT_EQ(host.ChangePrompts(), std::vector<std::string>{"Please enter new password."});
    // This step sends the change: the new password, then the old.
    Access().Step();
    EXPECT_EQ(Count(std::string("CHANGEPASSWORD2 N3w!pass ") + kPassword), 1);
    EXPECT_EQ(tms.PasswordOf(kUser), "N3w!pass");
    // After the change, the thread logs out and logs in again through the prompt.
    ASSERT_TRUE(StepToState(C::PROMPTLOGON));
    ASSERT_TRUE(LoggedIn());
}

TEST_F(LoginFlowTest, ChangeOnRequestCancelledOrRefusedKeepsTheSession) {
    Remember(kUser, kPassword);
    StartAtIdle();
    ASSERT_TRUE(LoggedIn());
    // Cancel: back to the session, nothing sent.
    ASSERT_TRUE(Thread().RequestPasswordChange());
    // The only change dialog is cancelled. The session resumes and nothing is sent.
    ASSERT_TRUE(StepUntil([&] { return host.ChangePrompts().size() == 1; }));
    ASSERT_TRUE(LoggedIn());
    EXPECT_EQ(Count("CHANGEPASSWORD2"), 0);

    // Refused by the server: said so, offered again, still logged in.
    tms.SetOverride([](const std::string& line, int) -> std::optional<std::string> {
        // From here on the server refuses every change.
        if (line.rfind("CHANGEPASSWORD2", 0) == 0) return "-ERR policy\r\n";
        return std::nullopt;
    });
    host.AddChangeAnswer("N3w!pass");
    ASSERT_TRUE(Thread().RequestPasswordChange());
    ASSERT_TRUE(StepUntil([&] { return Count("CHANGEPASSWORD2") == 1; }));
    ASSERT_TRUE(LoggedIn());
    // After the refusal, the dialog is offered again; that one is cancelled. The server keeps the
    // old password and the session stays authenticated.
    EXPECT_EQ(host.ChangePrompts().back(), "Please enter new password.");
    EXPECT_EQ(tms.PasswordOf(kUser), kPassword);
    EXPECT_EQ(Thread().GetState(), C::AUTHENTICATED);
}

}  // namespace
}  // namespace torvin::test
