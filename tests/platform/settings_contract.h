// Behaviour every settings backend must show through CRegistryKey. Included by one test
// file per backend, which instantiates the suite with a factory.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/settings_store.h"

namespace torvin::test {

using BackendFactory = std::function<std::shared_ptr<ISettingsBackend>()>;

// Names one backend for the parameterized suite. name labels each instance, and make builds a
// fresh backend for a test.
struct Backend {
    const char* name;
    BackendFactory make;
    // Without this overload googletest would print the parameter's raw bytes in test names and
    // failures.
    friend void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }
};

// Two distinct backslash-separated key paths. The tests use them to show that the same value name
// under different keys stays separate.
inline const std::string kAppKey = "Software\\Halvane\\Torvin";
inline const std::string kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class SettingsContract : public ::testing::TestWithParam<Backend> {
  protected:
    // Built with each test's fixture, so every test starts from a new backend. For QSettings that
    // also means a new temporary folder.
    std::shared_ptr<ISettingsBackend> backend_ = GetParam().make();
};

TEST_P(SettingsContract, ValuesRoundTripWithTheirType) {
    CRegistryKey key(backend_, kAppKey);
    ASSERT_TRUE(key.IsOpen());
    // 0 and 0xFFFFFFFF are the two ends of the uint32 range. Each must come back exactly, not as
    // the default 42.
    const std::pair<std::string, std::uint32_t> numbers[] = {
        {"Port", 5001}, {"Zero", 0}, {"Max", 0xFFFFFFFFu}};
    // Strings that look like numbers or like the stored form of one stay strings.
    const std::pair<std::string, std::string> strings[] = {{"SPID", "acme"},
                                                           {"Empty", ""},
                                                           {"Digits", "5001"},
                                                           {"Tagged", "dword:12"},
                                                           {"Escaped", "str:x"},
                                                           {"Accents",
                                                            "Gr\xC3\xBC\xC3\x9F"
                                                            "e"},
                                                           {"Spaces", "  a b = c "},
                                                           {"At", "@Variant(x)"}};
    for (const auto& [name, v] : numbers) ASSERT_TRUE(key.WriteNumber(name, v)) << name;
    for (const auto& [name, v] : strings) ASSERT_TRUE(key.WriteString(name, v)) << name;

    // A second key on the same backend does the reading, so values must live in the backend, not
    // in the CRegistryKey that wrote them.
    CRegistryKey again(backend_, kAppKey);
    for (const auto& [name, v] : numbers) {
        EXPECT_EQ(again.ReadNumber(name, 42), v) << name;
        // Reading through the other type's accessor must give that accessor's default. A number is
        // never handed out as text, nor text as a number, even when it is "5001".
        EXPECT_EQ(again.ReadString(name, "def"), "def") << name << " is no string";
    }
    for (const auto& [name, v] : strings) {
        EXPECT_EQ(again.ReadString(name, "def"), v) << name;
        EXPECT_EQ(again.ReadNumber(name, 42), 42u) << name << " is no number";
    }
}

TEST_P(SettingsContract, MissingAndDeletedValuesGiveTheDefault) {
    CRegistryKey key(backend_, kAppKey);
    EXPECT_FALSE(key.Exists("Port"));
    EXPECT_EQ(key.ReadNumber("Port", 5001), 5001u);
    EXPECT_EQ(key.ReadString("Login", "someone"), "someone");

    ASSERT_TRUE(key.WriteNumber("Port", 6000));
    ASSERT_TRUE(key.WriteString("Login", "me@example.com"));
    EXPECT_TRUE(key.Exists("Port"));
    EXPECT_TRUE(key.Delete("Port"));
    EXPECT_TRUE(key.Delete("Port")) << "deleting an absent value is not an error";
    EXPECT_FALSE(key.Exists("Port"));
    EXPECT_EQ(key.ReadNumber("Port", 5001), 5001u);
    EXPECT_EQ(key.ReadString("Login", ""), "me@example.com") << "other values stay";
}

TEST_P(SettingsContract, RewritingChangesTheType) {
    CRegistryKey key(backend_, kAppKey);
    ASSERT_TRUE(key.WriteNumber("X", 7));
    ASSERT_TRUE(key.WriteString("X", "seven"));
    // 0 is the default here, so the string write replaced the value's type rather than storing a
    // second value beside the number.
    EXPECT_EQ(key.ReadNumber("X", 0), 0u);
    EXPECT_EQ(key.ReadString("X", ""), "seven");
}

TEST_P(SettingsContract, KeysKeepTheirOwnValues) {
    CRegistryKey app(backend_, kAppKey);
    CRegistryKey run(backend_, kRunKey);
    ASSERT_TRUE(app.WriteString("Torvin", "app"));
    ASSERT_TRUE(run.WriteString("Torvin", "/usr/bin/torvin"));
    EXPECT_EQ(app.ReadString("Torvin", ""), "app");
    EXPECT_EQ(run.ReadString("Torvin", ""), "/usr/bin/torvin");
    // Deleting the name under the Run key must leave the same name under the app key.
    ASSERT_TRUE(run.Delete("Torvin"));
    EXPECT_EQ(app.ReadString("Torvin", ""), "app");
}

TEST_P(SettingsContract, OpenWithoutCreateNeedsAnExistingKey) {
    CRegistryKey key;
    // With create false, Open fails for a path no write has made. Once a value exists under
    // kRunKey, the same call succeeds and reads it.
    EXPECT_FALSE(key.Open(backend_, "Software\\Nobody\\Here", false));
    CRegistryKey run(backend_, kRunKey);
    ASSERT_TRUE(run.WriteString("Torvin", "x"));
    EXPECT_TRUE(key.Open(backend_, kRunKey, false));
    EXPECT_EQ(key.ReadString("Torvin", ""), "x");
}

TEST_P(SettingsContract, ClosedKeyReadsDefaultsAndRefusesWrites) {
    CRegistryKey open(backend_, kAppKey);
    ASSERT_TRUE(open.WriteNumber("Port", 6000));

    // A default-constructed key is closed: reads give the default and writes report false.
    CRegistryKey never;
    EXPECT_FALSE(never.IsOpen());
    EXPECT_EQ(never.ReadNumber("Port", 5001), 5001u);
    EXPECT_FALSE(never.WriteNumber("Port", 1));

    // After Close every call acts as on a never-opened key. Exists and Delete report false
    // although Port is still stored in the backend.
    open.Close();
    EXPECT_EQ(open.ReadNumber("Port", 5001), 5001u);
    EXPECT_FALSE(open.WriteString("Login", "x"));
    EXPECT_FALSE(open.Delete("Port"));
    EXPECT_FALSE(open.Exists("Port"));
}

// The connection thread and the UI thread use the store at the same time.
TEST_P(SettingsContract, TwoThreadsWriteAndReadAtOnce) {
    constexpr int kCount = 40;
    // Each thread opens its own CRegistryKey on the shared backend and uses its own name prefix. A
    // lost or crossed value shows up as a name in that thread's error list.
    auto work = [this](const std::string& prefix, std::vector<std::string>& errors) {
        CRegistryKey key(backend_, kAppKey);
        for (int i = 0; i < kCount; ++i) {
            const std::string name = prefix + std::to_string(i);
            // Reading right after writing catches a write clobbered by the other thread. 9999 lies
            // outside 0..39, so a missing value can never pass.
            if (!key.WriteNumber(name, static_cast<std::uint32_t>(i)) ||
                key.ReadNumber(name, 9999) != static_cast<std::uint32_t>(i))
                errors.push_back(name);
        }
    };
    std::vector<std::string> errorsA, errorsB;
    // std::thread copies its arguments, hence std::ref. Each thread fills only its own vector, so
    // neither needs a lock.
    std::thread a(work, "A", std::ref(errorsA));
    std::thread b(work, "B", std::ref(errorsB));
    a.join();
    b.join();
    EXPECT_TRUE(errorsA.empty());
    EXPECT_TRUE(errorsB.empty());
    // A fresh key after both joins checks that all 80 values, A0..A39 and B0..B39, survived side
    // by side.
    CRegistryKey key(backend_, kAppKey);
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(key.ReadNumber("A" + std::to_string(i), 9999), static_cast<std::uint32_t>(i));
        EXPECT_EQ(key.ReadNumber("B" + std::to_string(i), 9999), static_cast<std::uint32_t>(i));
    }
}

}  // namespace torvin::test
