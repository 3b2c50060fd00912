// Login logic without a connection: password checks, policy and application replies, the
// challenge response and the command-line safety check.
#include <gtest/gtest.h>

#include "common/credential_cipher.h"
#include "common/crypto.h"
#include "connection/login.h"

namespace torvin {
namespace {

LoginSettings Policy(std::initializer_list<std::pair<int, int>> set) {
    LoginSettings p;
    for (auto [i, v] : set) p.values[static_cast<std::size_t>(i)] = v;
    return p;
}

TEST(CheckNewPassword, ChecksInOrderWithTheirMessages) {
    // Read from the messages the cases expect, index 0 holds the minimum length (8) and index 7
    // the largest allowed run of one character (2); the short record in ParseLoginSettings below
    // ties index 1 to the digit rule.
    const LoginSettings all = Policy({{0, 8}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {7, 2}});
    // A null expected text marks a case that must pass, meaning CheckNewPassword returns an empty
    // optional for it.
    const char* ok = nullptr;
    // The cases follow the order of the checks: "short" against "other" is also too short, yet the
    // mismatch message is expected, so the confirmation is compared before any policy rule.
    struct Case {
        const char* name;
        LoginSettings policy;
        const char* pw;
        const char* confirm;
        // Worked repeat numbers under a maximum of 2: "Abccc123" has three c's in a row and is
        // refused, while "Abcc1234" has two and passes.
        const char* expected;
    } cases[] = {
        {"mismatch first", all, "short", "other",
         "Passwords do not match. Please correct the error and try again."},
        {"too short", all, "Ab1", "Ab1",
         "Password too short. Paswword must be at least 8 characters.  Please correct the error "
         "and try again."},
        {"no digit", all, "Abcdefgh", "Abcdefgh",
         "Password must include at least one number. Please correct the error and try again."},
        {"no lower case", all, "ABCDEFG1", "ABCDEFG1",
         "Password must include at least one lower case character. Please correct the error and "
         "try again."},
        {"no upper case", all, "abcdefg1", "abcdefg1",
         "Password must include at least one upper case character. Please correct the error and "
         "try again."},
        {"only letters", Policy({{4, 1}}), "Abcdefgh", "Abcdefgh",
         "Password must include at least one number or symbol. Please correct the error and try "
         "again."},
        {"repeat above the maximum", all, "Abccc123", "Abccc123",
         "Password has repeating characters. Max repeat is 2.  Please correct the error and try "
         "again."},
        {"repeat at the maximum", all, "Abcc1234", "Abcc1234", ok},
        {"part of the name", all, "xAnnie9Q", "xAnnie9Q",
         "Password includes part of your name. Please correct the error and try again."},
        {"length counts characters, not bytes", Policy({{0, 4}}), "äöüß", "äöüß", ok},
        {"a blank cannot travel on the command line", LoginSettings{}, "two words", "two words",
         "A password with blanks or line breaks cannot be sent to the server. Please choose a "
         "password without them."},
        {"a line break neither", LoginSettings{}, "a\r\nQUIT", "a\r\nQUIT",
         "A password with blanks or line breaks cannot be sent to the server. Please choose a "
         "password without them."},
        {"no rules: anything else passes, the name too", LoginSettings{}, "annie", "annie", ok},
        {"passes every rule", all, "Zq7!Zq7!", "Zq7!Zq7!", ok},
    };
    // Each case gets a fresh call, so a failure names the case through the streamed c.name.
    for (const Case& c : cases) {
        // The login passed here is what the name rule compares against: "xAnnie9Q" holds "Annie"
        // while the login begins with "annie", so that comparison ignores case. With an empty
        // LoginSettings the same "annie" passes.
        std::optional<std::string> got =
            CheckNewPassword(c.policy, c.pw, c.confirm, "annie.b@x.com");
        // The blank and line-break cases use an empty LoginSettings, so that refusal holds with no
        // policy at all, unlike the rule checks.
        if (c.expected)
            EXPECT_EQ(got.value_or("<passed>"), c.expected) << c.name;
        else
            EXPECT_FALSE(got) << c.name << ": " << *got;
    }
}

TEST(ParseLoginSettings, PlacesFieldsByTheServerOrder) {
    // Fields 1..10 go to places 5, 6, 1, 4, 3, 2, 0, 7, 8, 9.
    auto p = ParseLoginSettings("+OK 1 Records\r\nx;11;12;13;14;15;16;17;18;19;20\r\n.\r\n");
    ASSERT_TRUE(p);
    // Traced: field 7 (17) lands in place 0, field 3 (13) in place 1, field 6 (16) in place 2 and
    // field 1 (11) in place 5; fields 8 to 10 keep places 7 to 9. The leading "x" is not one of
    // the ten fields.
    EXPECT_EQ(p->values, (std::array<std::int32_t, 10>{17, 13, 16, 15, 14, 11, 12, 18, 19, 20}));

    // A reply that announces zero records still parses, giving settings with no rules.
    auto zero = ParseLoginSettings("+OK 0 Records");
    ASSERT_TRUE(zero);
    EXPECT_FALSE(zero->HasRules());

    // A record with only three fields leaves the missing places at zero: field 3 (value 1) goes to
    // place 1, which NeedsDigit reads, and place 0, read by MinLength, stays 0.
    auto shortRecord = ParseLoginSettings("+OK 1 Records\r\nx;0;0;1\r\n.\r\n");
    ASSERT_TRUE(shortRecord);
    EXPECT_TRUE(shortRecord->NeedsDigit());
    EXPECT_EQ(shortRecord->MinLength(), 0);

    // An -ERR status yields no settings at all, not empty ones.
    EXPECT_FALSE(ParseLoginSettings("-ERR not allowed"));
}

TEST(ParseApps, PairsUpToTheFirstEmptyLine) {
    // "Empty;" is dropped for its empty value, the third field of "Maps" is ignored and the "."
    // line gives no entry. "Late" after the blank line is never read, so the result holds two apps
    // although the header says 3 Records.
    std::vector<AppEntry> apps = ParseApps(
        "+OK 3 Records\r\nReports;https://r/\r\nEmpty;\r\nMaps;https://m/;extra\r\n.\r\n"
        "\r\nLate;https://l/\r\n");
    EXPECT_EQ(apps, (std::vector<AppEntry>{{"Reports", "https://r/"}, {"Maps", "https://m/"}}));
    // A reply with only a status line gives an empty list.
    EXPECT_TRUE(ParseApps("+OK 0 Records").empty());
}

// Only a real line end is taken off a value: a line ending in ";" or in a letter keeps its
// last letter, whether the lines end in CR LF or in LF alone.
TEST(ParseApps, KeepsTheLastLetterOfAValue) {
    // Each case pairs a reply with the exact list ParseApps must return, empty when no line has
    // both a name and a value.
    struct Case {
        const char* name;
        const char* reply;
        std::vector<AppEntry> apps;
    } cases[] = {
        {"CR LF, value before a closing ;",
         "+OK 1 Records\r\nareas;supplier-dc;\r\n.\r\n",
         {{"areas", "supplier-dc"}}},
        {"LF only, closing ;", "+OK\nareas;store delivery;\n", {{"areas", "store delivery"}}},
        {"LF only, no closing ;", "+OK\nareas;supplier-dc\n", {{"areas", "supplier-dc"}}},
        {"last line without a line end", "+OK\nareas;abc", {{"areas", "abc"}}},
        {"one-letter value", "+OK\r\nx;y;\r\n", {{"x", "y"}}},
        {"a CR inside a value stays", "+OK\r\nx;a\rb;\r\n", {{"x", "a\rb"}}},
        {"empty value left out", "+OK\r\nx;;\r\ny;\r\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SCOPED_TRACE above tags any failure here with the case name.
        EXPECT_EQ(ParseApps(c.reply), c.apps);
    }
}

TEST(ChallengeResponse, HashesChallengeBarPassword) {
    const std::string challenge = "<1896.697170952@tms>";
    // The password is hashed unchanged, "|" included.
    Md5Digest d = Md5(challenge + "|" + "pa|ss");
    // The raw MD5 bytes go into a string so they can be Base64-encoded the same way the expected
    // response is.
    std::string expected(reinterpret_cast<const char*>(d.data()), d.size());
    // The challenge arrives Base64-encoded after "+ ", and the response is the Base64 of the MD5
    // of the decoded challenge, a bar, and the password.
    EXPECT_EQ(ChallengeResponse("+ " + Base64Encode(challenge), "pa|ss"), Base64Encode(expected));
    // Double quotes around the encoded challenge are accepted and give the same response.
    EXPECT_EQ(ChallengeResponse("+ \"" + Base64Encode(challenge) + "\"", "pa|ss"),
              Base64Encode(expected));
    // Not a challenge, or not Base64: no response.
    EXPECT_FALSE(ChallengeResponse("+OK welcome", "pw"));
    // A "+" with nothing after it carries no challenge, so there is no response.
    EXPECT_FALSE(ChallengeResponse("+", "pw"));
    EXPECT_FALSE(ChallengeResponse("+ !!!", "pw"));
}

TEST(CommandArguments, BlanksAndControlCharactersAreUnsafe) {
    // Empty text, punctuation such as "@", ":" and ";", and UTF-8 letters all count as safe.
    for (const char* v : {"ann@example.com", "", "p@ss:w0rd;x", "äöü"})
        EXPECT_TRUE(IsSafeCommandArgument(v)) << v;
    // A blank, CR LF, a lone LF, a tab and DEL (0x7f) each make the argument unsafe.
    for (const char* v : {"a b", "a\r\nGET_APPS", "a\n", "a\t", "\x7f"})
        EXPECT_FALSE(IsSafeCommandArgument(v)) << v;
}

TEST(PasswordExpiredMessage, ByResultCode) {
    EXPECT_EQ(PasswordExpiredMessage("4"), "Please change password upon first login.");
    EXPECT_EQ(PasswordExpiredMessage("5"),
              "The password you entered matches one of your recently used passwords.  Your "
              "company requires you to choose a password you have not used recently.");
    // Code "2" gets the plain expiry text; "4" and "5" each have their own message.
    EXPECT_EQ(PasswordExpiredMessage("2"), "Your password has expired.");
}

TEST(LoginReplies, RecentPasswordRefusal) {
    // Only a +OK record reply whose record line is "1" counts as a refusal for a recently used
    // password; "0", a +OK without records, a missing record line and an -ERR reply with "1" do
    // not.
    const std::pair<const char*, bool> changes[] = {
        {"+OK 1 Records\r\n1\r\n.\r\n", true},
        {"+OK 1 Records\r\n0\r\n.\r\n", false},
        {"+OK Password changed\r\n", false},
        {"+OK 1 Records\r\n", false},  // nothing after the status line
        {"-ERR Refused\r\n1\r\n", false},
    };
    for (auto& [reply, recent] : changes)
        EXPECT_EQ(PasswordChangeRefusedAsRecent(reply), recent) << reply;
}

TEST(EncipherCredentials, BothFormsUnderTheKey) {
    // Login and password are enciphered under the same key, and DecipherStoredPassword with that
    // key gives each back unchanged.
    EncipheredCredentials e = EncipherCredentials("ann", "pw", "k");
    EXPECT_EQ(DecipherStoredPassword(e.login, "k"), "ann");
    EXPECT_EQ(DecipherStoredPassword(e.password, "k"), "pw");
}

}  // namespace
}  // namespace torvin
