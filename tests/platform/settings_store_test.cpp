/*
 * Runs the settings contract on the in-memory backend. Each MakeMemorySettingsBackend call must
 * give separate values, while copies of a CRegistryKey share one backend, so a write through one
 * copy is read through the other.
 */
#include "platform/settings_store.h"

#include "settings_contract.h"

namespace torvin::test {
namespace {

INSTANTIATE_TEST_SUITE_P(Memory, SettingsContract,
                         ::testing::Values(Backend{"memory", &MakeMemorySettingsBackend}));

TEST(MemorySettings, BackendsDoNotShareValues) {
    CRegistryKey a(MakeMemorySettingsBackend(), kAppKey);
    CRegistryKey b(MakeMemorySettingsBackend(), kAppKey);
    ASSERT_TRUE(a.WriteNumber("Port", 1));
    EXPECT_FALSE(b.Exists("Port"));
}

TEST(MemorySettings, CopiesShareTheBackend) {
    CRegistryKey a(MakeMemorySettingsBackend(), kAppKey);
    CRegistryKey b = a;
    ASSERT_TRUE(a.WriteString("SPID", "acme"));
    EXPECT_EQ(b.ReadString("SPID", ""), "acme");
}

}  // namespace
}  // namespace torvin::test
