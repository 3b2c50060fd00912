// Login, challenge and response, the reply cipher, login result codes and password changes.
#include "sim_client.h"

namespace torvin::sim::testing {
namespace {

// Each test gets a fresh demo server, so password changes never carry over from one test to the
// next.
class LoginTest : public ::testing::Test {
  protected:
    SimServer sim{Demo()};
};

TEST_F(LoginTest, GreetingThenDemoUserLogsIn) {
    Client c(sim.Port());
    EXPECT_EQ(c.Call(""), "+OK TMS simulator ready\r\n");
    EXPECT_EQ(c.Login("demo@example.com", "demo"), "+OK Logged in\r\n");
    EXPECT_EQ(c.Call("checklogin"), "+OK 0\r\n");
}

// Two sessions asking for the same user must get different challenges. Each must be at least 16
// bytes, and every byte a printable non-space character from 33 to 126.
TEST_F(LoginTest, ChallengeIsFreshAndPrintable) {
    Client a(sim.Port()), b(sim.Port());
    std::string ra = a.Call("auth demo@example.com"), rb = b.Call("auth demo@example.com");
    ASSERT_EQ(ra.rfind("+ ", 0), 0u);
    auto ca = Base64Decode(ra.substr(2)), cb = Base64Decode(rb.substr(2));
    ASSERT_TRUE(ca && cb);
    EXPECT_NE(*ca, *cb);
    EXPECT_GE(ca->size(), 16u);
    for (char ch : *ca) EXPECT_TRUE(ch > 32 && ch < 127) << "challenge byte " << int(ch);
}

// A refused login must leave the session unable to run tree commands.
TEST_F(LoginTest, RefusedLogins) {
    struct Case {
        const char* name;
        std::string login, password, spid;
    };
    const Case cases[] = {
        {"wrong password", "demo@example.com", "nope", "demo"},
        {"unknown user", "nobody@example.com", "demo", "demo"},
    };
    for (const Case& k : cases) {
        Client c(sim.Port());
        std::string r = c.Login(k.login, k.password, k.spid);
        EXPECT_EQ(r.rfind("-ERR Login failed", 0), 0u) << k.name << ": " << r;
        // Still not logged in: tree commands are refused.
        EXPECT_EQ(c.Call("grps4").rfind("-ERR Not logged in", 0), 0u) << k.name;
    }
    Client c(sim.Port());
    // An unknown spid is refused.
    EXPECT_EQ(c.Call("spid other").rfind("-ERR", 0), 0u);
}

// resp before any auth has no challenge to answer. A wrong response then uses up the offered
// challenge, so even the right response fails until a new auth offers a fresh one.
TEST_F(LoginTest, ResponseIsCheckedAgainstTheOfferedChallenge) {
    Client c(sim.Port());
    c.Call("");
    EXPECT_EQ(c.Call("resp abc").rfind("-ERR No challenge", 0), 0u);
    std::string r = c.Call("auth demo@example.com");
    std::string challenge = *Base64Decode(r.substr(2));
    // A response to some other challenge fails.
    EXPECT_EQ(c.Call("resp " + Client::Response("other", "demo")).rfind("-ERR", 0), 0u);
    // The challenge is used up by the failed try.
    EXPECT_EQ(c.Call("resp " + Client::Response(challenge, "demo")).rfind("-ERR", 0), 0u);
    r = c.Call("auth demo@example.com");
    challenge = *Base64Decode(r.substr(2));
    EXPECT_EQ(c.Call("resp " + Client::Response(challenge, "demo")), "+OK Logged in\r\n");
}

// Before login, every command here gets -ERR Not logged in, while the greeting and spid are
// accepted.
TEST_F(LoginTest, OnlyLoginCommandsBeforeLogin) {
    Client c(sim.Port());
    for (const char* cmd :
         {"GET_APPS", "checklogin", "grps4", "ackh x", "loginsettings", "hist x 0 0"})
        EXPECT_EQ(c.Call(cmd).rfind("-ERR Not logged in", 0), 0u) << cmd;
    EXPECT_EQ(c.Call("").rfind("+OK", 0), 0u);
    EXPECT_EQ(c.Call("spid demo").rfind("+OK", 0), 0u);
}

TEST_F(LoginTest, CheckloginCodePerUser) {
    const std::pair<std::string, std::string> cases[] = {
        {"demo@example.com", "0"},
        {"firstlogin@example.com", "4"},
        {"recent@example.com", "5"},
        {"expired@example.com", "2"},
    };
    const std::map<std::string, std::string> passwords = {{"demo@example.com", "demo"},
                                                          {"firstlogin@example.com", "first"},
                                                          {"recent@example.com", "recent"},
                                                          {"expired@example.com", "expired"}};
    for (auto& [login, code] : cases) {
        Client c(sim.Port());
        ASSERT_EQ(c.Login(login, passwords.at(login)), "+OK Logged in\r\n") << login;
        // For "+OK 0\r\n", size 7, substr(4, 7 - 6) yields "0". The code lies between the
        // four-character prefix and the two-character line end.
        std::string r = c.Call("checklogin");
        // The client reads the code after the first four characters.
        EXPECT_EQ(r.substr(4, r.size() - 6), code) << login;
    }
}

TEST_F(LoginTest, RepliesAfterLoginAreEnciphered) {
    Client c(sim.Port());
    c.Login("demo@example.com", "demo");
    c.SendRaw("GET_APPS\r\n");
    auto raw = c.ReadReply();
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->rfind("+OK 3 Records\r\n", 0), 0u);
    // Record fields are separated by ';' in clear text, so a missing ';' shows the body was not
    // sent plain.
    EXPECT_EQ(raw->find(';'), std::string::npos) << "body sent in clear: " << *raw;
    // The status line "+OK 3 Records\r\n" is 15 characters and the terminator "\r\n.\r\n" is 5, so
    // the base64 body lies between them.
    std::string body = raw->substr(15, raw->size() - 15 - 5);
    ASSERT_TRUE(Base64Decode(body));
    // The decoded body must come in whole 8-byte blocks.
    EXPECT_EQ(Base64Decode(body)->size() % 8, 0u);
    // The client's deciphering gives the application list, one "name;value" a line.
    auto apps = Client::Records(c.Decipher(*raw));
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0], "Reports;reports");
    EXPECT_EQ(apps[2], "Compliance;compliance");
}

// Two users in separate sessions each decipher the same groups with their own key. A session that
// has not logged in is refused.
TEST_F(LoginTest, EachSessionHasItsOwnKey) {
    Client a(sim.Port()), b(sim.Port());
    a.Login("demo@example.com", "demo");
    b.Login("qa@example.com", "qa-Pass1");
    auto ga = a.CallRecords("grps4"), gb = b.CallRecords("grps4");
    ASSERT_EQ(ga.size(), kDemoGroups);
    EXPECT_EQ(ga, gb);
    // A third session that has not logged in gets nothing.
    Client c(sim.Port());
    EXPECT_EQ(c.Call("grps4").rfind("-ERR", 0), 0u);
}

// Eleven fields come back, but only the policy positions are checked. The expired user gets an
// empty record set.
TEST_F(LoginTest, LoginSettingsCarryThePolicyInTheClientsFieldOrder) {
    Client c(sim.Port());
    c.Login("demo@example.com", "demo");
    auto recs = c.CallRecords("loginsettings");
    ASSERT_EQ(recs.size(), 1u);
    auto f = Fields(recs[0]);
    ASSERT_EQ(f.size(), 11u);
    EXPECT_EQ(f[7], "6");  // minimum length
    EXPECT_EQ(f[3], "1");  // digit
    EXPECT_EQ(f[6], "1");  // lower case
    EXPECT_EQ(f[5], "0");  // upper case
    EXPECT_EQ(f[4], "0");  // non-letter
    EXPECT_EQ(f[8], "3");  // maximum repeat
    Client e(sim.Port());
    e.Login("expired@example.com", "expired");
    EXPECT_EQ(e.Call("loginsettings"), "+OK 0 Records\r\n");
}

// Rule breaks come back as -ERR. A recently used password gets a positive reply with code 1 in its
// record, and a successful change gets code 0. Matching is by prefix.
TEST_F(LoginTest, ChangePasswordHonoursPolicyAndHistory) {
    struct Case {
        std::string fresh, current, expect;
    };
    // Demo policy: at least 6, a digit, a lower-case letter, repeats up to 3; history 3.
    const Case cases[] = {
        {"abc1", "demo", "-ERR Password too short"},
        {"abcdefg", "demo", "-ERR Password must include at least one number"},
        {"ABCDEF1", "demo", "-ERR Password must include at least one lower case"},
        {"aaaa1234", "demo", "-ERR Password has repeating characters"},
        {"valid123", "wrong", "-ERR The current password is wrong"},
        {"winter99", "demo", "+OK 1 Records\r\n1\r\n"},  // recently used
    };
    Client c(sim.Port());
    c.Login("demo@example.com", "demo");
    for (const Case& k : cases) {
        std::string r = c.Call("CHANGEPASSWORD2 " + k.fresh + " " + k.current);
        EXPECT_EQ(r.rfind(k.expect, 0), 0u) << k.fresh << ": " << r;
    }
    EXPECT_EQ(c.Call("CHANGEPASSWORD2 onlyone").rfind("-ERR Usage", 0), 0u);
    // After this change valid123 is the password, which the sessions below rely on.
    EXPECT_EQ(c.Call("CHANGEPASSWORD2 valid123 demo"), "+OK 1 Records\r\n0\r\n.\r\n");

    Client old(sim.Port());
    // The old password no longer logs in.
    EXPECT_EQ(old.Login("demo@example.com", "demo").rfind("-ERR", 0), 0u);
    Client fresh(sim.Port());
    EXPECT_EQ(fresh.Login("demo@example.com", "valid123"), "+OK Logged in\r\n");
    // The current password counts as used; "winter99" is still among the last three.
    EXPECT_EQ(fresh.Call("CHANGEPASSWORD2 valid123 valid123"), "+OK 1 Records\r\n1\r\n.\r\n");
    EXPECT_EQ(fresh.Call("CHANGEPASSWORD2 winter99 valid123"), "+OK 1 Records\r\n1\r\n.\r\n");
}

// A first-login user reads code 4 until the password is changed; a new session after the change
// reads 0.
TEST_F(LoginTest, FirstLoginChangeClearsTheResultCode) {
    Client c(sim.Port());
    c.Login("firstlogin@example.com", "first");
    EXPECT_EQ(c.Call("checklogin"), "+OK 4\r\n");
    EXPECT_EQ(c.Call("CHANGEPASSWORD2 Better#Pass9 first"), "+OK 1 Records\r\n0\r\n.\r\n");
    Client again(sim.Port());
    ASSERT_EQ(again.Login("firstlogin@example.com", "Better#Pass9"), "+OK Logged in\r\n");
    EXPECT_EQ(again.Call("checklogin"), "+OK 0\r\n");
}

// Only the password change is masked; the auth line keeps the login in clear.
TEST_F(LoginTest, AuditMasksPasswordChanges) {
    Client c(sim.Port());
    c.Login("demo@example.com", "demo");
    c.Call("CHANGEPASSWORD2 secret99x demo");
    std::string audit = sim.Control("audit");
    EXPECT_NE(audit.find("CHANGEPASSWORD2 *** ***"), std::string::npos) << audit;
    EXPECT_EQ(audit.find("secret99x"), std::string::npos);
    EXPECT_NE(audit.find(" auth demo@example.com"), std::string::npos);
}

}  // namespace
}  // namespace torvin::sim::testing
