/*
 * Tests the settings table, which gives each named setting its type and default. SettingNumber and
 * SettingString fall back to the default when a value is missing or stored with the other type.
 * Config-kind settings take their default from a ConfigRecord field when a record is passed.
 * Naming a setting outside the table, or reading or writing it with the wrong type, throws
 * std::logic_error. The fixture gives each test a fresh, empty in-memory key.
 */
#include "app/settings_table.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <variant>

namespace torvin {
namespace {

class SettingsTable : public ::testing::Test {
  protected:
    CRegistryKey key_{MakeMemorySettingsBackend(), std::string(kSettingsKeyName)};
};

TEST_F(SettingsTable, NamesAreUniqueAndDefaultsFitTheirKind) {
    std::set<std::string_view> names;
    for (const auto& s : AllSettings()) {
        EXPECT_TRUE(names.insert(s.name).second) << s.name;
        EXPECT_EQ(FindSetting(s.name), &s);
        // A setting whose default comes from the config record must be a string, and its field
        // index must lie inside the record.
        if (s.kind == SettingDefault::Config) {
            EXPECT_EQ(s.type, SettingType::String) << s.name;
            EXPECT_LT(s.configIndex, ConfigRecord::kFields) << s.name;
        }
    }
    EXPECT_EQ(FindSetting("NoSuchSetting"), nullptr);
}

// A sample of the documented defaults, read from an empty store.
TEST_F(SettingsTable, MissingValuesGiveTheDocumentedDefault) {
    // A sample of number and text defaults, as read from the empty fixture store.
    const std::pair<const char*, std::variant<std::uint32_t, const char*>> cases[] = {
        {"Port", 5001u},
        {"RememberPassword", 0u},
        {"ShowTorvinDialogWindow", 1u},
        {"ShowReconnectPromptDlg", 0u},
        {"RememberTree", 1u},
        {"AutoUpdate", 1u},
        {"HideEmptyGroups", 1u},
        {"ChartType", 1093u},
        {"GridLines", 0u},
        {"BackgroundColors", 1u},
        {"Date Format", 0u},
        {"Trace", 0u},
        {"EmptyGroupException", "LOGISTICS"},
        {"ChartAutoRefreshMinutes", "5"},
        {"CodePage", "WINDOWS-1252"},
        {"CredentialKey", "k7qmwrt4h19"},
        {"ExtraCaBundle", ""},
        {"HideEmptyGroupsKeyword", ""},
        {"InternalInstall", ""},
        {"StaffLoginKeyword", "@halvane."},
        {"AdminSpid", "halvane"},
        {"TestServerKeyword", "test"},
        {"OrderShopUrl", "https://shop.example.com/orders"},
    };
    for (const auto& [name, want] : cases) {
        SCOPED_TRACE(name);
        // The alternative held by the variant picks the reader: number rows go through
        // SettingNumber, text rows through SettingString.
        if (const auto* n = std::get_if<std::uint32_t>(&want))
            EXPECT_EQ(SettingNumber(key_, name), *n);
        else
            EXPECT_EQ(SettingString(key_, name), std::get<const char*>(want));
    }
}

TEST_F(SettingsTable, StoredValueWinsAndWrongTypeFallsBack) {
    // A stored value of the right type beats the default. The same name rewritten as text is
    // ignored rather than parsed, so 5001 comes back instead of 7000.
    ASSERT_TRUE(WriteSettingNumber(key_, "Port", 6000));
    EXPECT_EQ(SettingNumber(key_, "Port"), 6000u);
    ASSERT_TRUE(key_.WriteString("Port", "7000"));  // wrong type, as a hand edit may leave it
    EXPECT_EQ(SettingNumber(key_, "Port"), 5001u);

    // The reverse falls back too: a number stored under a text setting reads as the text default.
    ASSERT_TRUE(key_.WriteNumber("EmptyGroupException", 3));
    EXPECT_EQ(SettingString(key_, "EmptyGroupException"), "LOGISTICS");
}

TEST_F(SettingsTable, ConfigDefaultsComeFromTheRecord) {
    // Only the five record fields named here are filled; the test reads each one back through its
    // setting's name.
    ConfigRecord config;
    config[kCfgServiceProvider] = "tms.example.com";
    config[kCfgHomePage] = "http://home";
    config[kCfgLogin] = "me@example.com";
    config[kCfgPassword] = "stored";
    config[kCfgSpid] = "acme";
    const std::pair<const char*, const char*> cases[] = {
        {"ServiceProvider", "tms.example.com"},
        {"HomePage", "http://home"},
        {"Login", "me@example.com"},
        {"Pass", "stored"},
        {"SPID", "acme"},
    };
    for (const auto& [name, want] : cases) {
        SCOPED_TRACE(name);
        // With the record passed, the field is the default. Without a record, the same setting
        // defaults to an empty string.
        EXPECT_EQ(SettingString(key_, name, &config), want);
        EXPECT_EQ(SettingString(key_, name), "") << "no record, no default";
    }
    // A stored string of the right type overrides the record. A number stored under
    // ServiceProvider is ignored, so the record's value shows again.
    ASSERT_TRUE(WriteSettingString(key_, "SPID", "other"));
    EXPECT_EQ(SettingString(key_, "SPID", &config), "other");
    ASSERT_TRUE(key_.WriteNumber("ServiceProvider", 1));
    EXPECT_EQ(SettingString(key_, "ServiceProvider", &config), "tms.example.com");
}

TEST_F(SettingsTable, CallerDefaults) {
    // A name outside the table can only be read through SettingNumberOr with a default from the
    // caller. The plain reader throws on it even after a value is stored.
    EXPECT_EQ(SettingNumberOr(key_, "TorvinDialog top", 120), 120u);
    ASSERT_TRUE(WriteSettingNumber(key_, "TorvinDialog top", 40));
    EXPECT_EQ(SettingNumberOr(key_, "TorvinDialog top", 120), 40u);
    EXPECT_THROW(SettingNumber(key_, "TorvinDialog top"), std::logic_error);
}

TEST_F(SettingsTable, MisuseIsAProgrammingError) {
    // A misspelt name, a read of the wrong type and a write of the wrong type all throw. The
    // refused write leaves the key absent rather than half-stored.
    EXPECT_THROW(SettingNumber(key_, "Prot"), std::logic_error);
    EXPECT_THROW(SettingString(key_, "Prot"), std::logic_error);
    EXPECT_THROW(SettingNumberOr(key_, "Prot", 1), std::logic_error);
    EXPECT_THROW(SettingString(key_, "Port"), std::logic_error);
    EXPECT_THROW(SettingNumber(key_, "SPID"), std::logic_error);
    EXPECT_THROW(WriteSettingString(key_, "Port", "1"), std::logic_error);
    EXPECT_THROW(WriteSettingNumber(key_, "SPID", 1), std::logic_error);
    EXPECT_FALSE(key_.Exists("Port")) << "a refused write stores nothing";
}

}  // namespace
}  // namespace torvin
