/*
 * Tests the logic behind the user-settings dialog and the start-up switches. Port text is parsed
 * to 1..65535. A SPID is trimmed and lower-cased, then mapped to a server by SpidServerRules.
 * SaveUserSettings writes only the fields that changed and nothing when the port is bad, and
 * LoadUserSettings shows stored values or the config defaults. The last test reads the demo
 * provider's file from the source tree and checks it against the same rules.
 */
#include "app/user_settings.h"

#include <gtest/gtest.h>

#include "app/settings_table.h"

namespace torvin {
namespace {

class UserSettingsTest : public ::testing::Test {
  protected:
    UserSettingsTest() : key(MakeMemorySettingsBackend(), std::string(kSettingsKeyName)) {}
    CRegistryKey key;
    SpidServerRules rules;
};

// --- Ports ----------------------------------------------------------------------------------

TEST(PortText, OnlyNumbersFromOneTo65535) {
    // Surrounding blanks are allowed. A sign, trailing letters, zero, anything above 65535, or too
    // many digits to fit give an empty optional.
    const struct {
        const char* text;
        std::optional<int> port;
    } cases[] = {{"5001", 5001},      {" 80 ", 80}, {"1", 1},    {"65535", 65535}, {"0", {}},
                 {"65536", {}},       {"abc", {}},  {"50a", {}}, {"", {}},         {"-1", {}},
                 {"99999999999", {}}, {"+5", {}}};
    for (const auto& c : cases) EXPECT_EQ(ParsePortText(c.text), c.port) << c.text;
}

// --- The SPID and its server ---------------------------------------------------------------

TEST(SpidServer, DerivedFromTheProvidersConfiguration) {
    // configSpid names the provider's own SPID, whose server is configServer; any other SPID gets
    // its name plus domainSuffix. An internal install sends a ".test" SPID to testServer and drops
    // a ".prod" ending. In both cases it stores the SPID without the ending, so "demo.prod" still
    // reaches the provider's own server.
    SpidServerRules r;
    r.configSpid = "demo";
    r.configServer = "127.0.0.1";
    r.testServer = "test.example.net";
    r.domainSuffix = ".example.net";
    const struct {
        const char* spid;
        bool internal;
        const char* storedSpid;
        const char* server;
    } cases[] = {
        {"demo", false, "demo", "127.0.0.1"},         // config.spid's own SPID
        {"acme", false, "acme", "acme.example.net"},  // the suffix
        {"acme.test", false, "acme.test", "acme.test.example.net"},
        {"acme.test", true, "acme", "test.example.net"},  // internal: the test server
        {"acme.prod", true, "acme", "acme.example.net"},  // internal: cut before ".prod"
        {"demo.prod", true, "demo", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        r.internalInstall = c.internal;
        const SpidServer s = ServerForSpid(c.spid, r);
        EXPECT_EQ(s.spid, c.storedSpid) << c.spid;
        EXPECT_EQ(s.server, c.server) << c.spid;
    }
    r.domainSuffix.clear();
    r.internalInstall = false;
    EXPECT_EQ(ServerForSpid("acme", r).server, "");  // no suffix: the typed server stays
}

// --- What OK writes ------------------------------------------------------------------------

TEST_F(UserSettingsTest, SpidWithCapitalsAndBlanksIsStoredNormalizedAndNamesItsServer) {
    // The SPID is trimmed and lower-cased with its inner blank kept. Its derived server, the SPID
    // plus the suffix, replaces the host typed in the form.
    rules.domainSuffix = ".example.net";
    const UserSettingsSave r =
        SaveUserSettings(key, {"typed.host", "  ACME Foods ", "5002"}, rules, nullptr);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(key.ReadString("SPID", ""), "acme foods");
    EXPECT_EQ(key.ReadString("ServiceProvider", ""), "acme foods.example.net");
    EXPECT_EQ(key.ReadNumber("Port", 0), 5002u);
}

TEST_F(UserSettingsTest, UnchangedAndEmptyFieldsWriteNothing) {
    key.WriteString("ServiceProvider", "tms.example.net");
    key.WriteString("SPID", "acme");
    key.WriteNumber("Port", 5001);
    // Same values (the SPID as typed differently), and empty fields.
    for (const UserSettingsFields& f : {UserSettingsFields{" tms.example.net ", " Acme", "5001"},
                                        UserSettingsFields{"", "", ""}}) {
        // In both cases ok stays true and changed stays false. Stored values are compared after
        // the same trimming and lower-casing, and empty fields leave the stored values as they
        // are.
        const UserSettingsSave r = SaveUserSettings(key, f, rules, nullptr);
        EXPECT_TRUE(r.ok);
        EXPECT_FALSE(r.changed) << f.server << "|" << f.spid << "|" << f.port;
    }
    EXPECT_EQ(key.ReadNumber("Port", 0), 5001u);
}

TEST_F(UserSettingsTest, EmptyPortLeavesThePortAndABadOneWritesNothing) {
    key.WriteNumber("Port", 6000);
    // A new server with an empty port is saved, and the stored 6000 stays.
    EXPECT_TRUE(SaveUserSettings(key, {"a.example.net", "", ""}, rules, nullptr).changed);
    EXPECT_EQ(key.ReadNumber("Port", 0), 6000u);

    // A port that does not parse fails the whole save: neither this call's server nor its SPID is
    // written, and the problem text quotes the bad port.
    const UserSettingsSave bad =
        SaveUserSettings(key, {"b.example.net", "beta", "abc"}, rules, nullptr);
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(bad.changed);
    EXPECT_NE(bad.problem.find("\"abc\""), std::string::npos);
    EXPECT_EQ(key.ReadString("ServiceProvider", ""), "a.example.net");
    EXPECT_FALSE(key.Exists("SPID"));
}

TEST_F(UserSettingsTest, FieldsShowTheStoredValuesOrTheDefaults) {
    // With nothing stored, the fields show the record's server and SPID and the table's port
    // default, 5001. A stored SPID wins, and with no record the server field is empty.
    // DefaultUserSettings returns the record's values whatever the store holds.
    ConfigRecord config;
    config[kCfgServiceProvider] = "cfg.example.net";
    config[kCfgSpid] = "cfg";
    UserSettingsFields f = LoadUserSettings(key, &config);
    EXPECT_EQ(f.server, "cfg.example.net");
    EXPECT_EQ(f.spid, "cfg");
    EXPECT_EQ(f.port, "5001");
    key.WriteString("SPID", "mine");
    EXPECT_EQ(LoadUserSettings(key, &config).spid, "mine");
    EXPECT_EQ(LoadUserSettings(key, nullptr).server, "");
    f = DefaultUserSettings(config);
    EXPECT_EQ(f.server, "cfg.example.net");
    EXPECT_EQ(f.port, "5001");
}

// --- The desktop's start-up switches --------------------------------------------------------

TEST_F(UserSettingsTest, StartupSwitchesStoreNormalizedValuesAndRefuseABadPort) {
    std::string error;
    // Each switch is trimmed, and the SPID lower-cased, before anything is stored.
    ASSERT_TRUE(
        ApplyStartupSwitches(key, {" host.example.net", "5003", " DEMO ", "a@b.c "}, error));
    EXPECT_EQ(key.ReadString("ServiceProvider", ""), "host.example.net");
    EXPECT_EQ(key.ReadNumber("Port", 0), 5003u);
    EXPECT_EQ(key.ReadString("SPID", ""), "demo");
    EXPECT_EQ(key.ReadString("Login", ""), "a@b.c");

    // Each bad port fails the call, and the error text names it.
    for (const char* port : {"abc", "0", "70000", "12x"}) {
        EXPECT_FALSE(ApplyStartupSwitches(key, {"other.example.net", port, "", ""}, error)) << port;
        EXPECT_NE(error.find(port), std::string::npos);
    }
    // Nothing of a refused start is stored.
    EXPECT_EQ(key.ReadString("ServiceProvider", ""), "host.example.net");
    EXPECT_EQ(key.ReadNumber("Port", 0), 5003u);
}

// --- The demo provider's file ---------------------------------------------------------------

TEST(DemoConfigSpid, FillsEveryFieldAndNamesTheDemoServer) {
    ConfigRecord config;
    // TORVIN_SOURCE_DIR is a string literal, so the path is formed by joining the literals at
    // compile time.
    ASSERT_TRUE(
        ReadConfigSpidFile(TORVIN_SOURCE_DIR "/src/sim/demo/config.spid", config, false, nullptr));
    for (std::size_t i = 0; i < ConfigRecord::kFields; ++i)
        EXPECT_FALSE(config[i].empty()) << "field " << i;
    EXPECT_EQ(config[kCfgServiceProvider], "127.0.0.1");
    EXPECT_EQ(config[kCfgSpid], "demo");
    EXPECT_EQ(config[kCfgEmail], "support@example.com");
    SpidServerRules rules;
    // The rules are built as a caller would from the file: the SPID normalized and the server
    // taken as it stands, so the demo SPID maps to the file's own server.
    rules.configSpid = NormalizeSpid(config[kCfgSpid]);
    rules.configServer = config[kCfgServiceProvider];
    EXPECT_EQ(ServerForSpid("demo", rules).server, "127.0.0.1");
}

}  // namespace
}  // namespace torvin
