#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "platform/qt/keychain_credential_store.h"
#include "qt_app_env.h"

namespace torvin::test {
namespace {

using Status = ICredentialStore::Status;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

// The store is called from the connection thread, never from the thread that owns the
// application object; the tests do the same.
template <typename F>
auto OnWorker(F f) {
    return std::async(std::launch::async, f).get();
}

// Runs with the session bus pointed nowhere (see the test's environment), as on a machine
// without a keyring: every call must answer Unavailable rather than hang or fall back to a
// plain file.
TEST(KeychainStore, WithoutSecretServiceAnswersUnavailable) {
    auto store = MakeKeychainCredentialStore(std::chrono::seconds(5));
    OnWorker([&] {
        std::string secret = "untouched";
        EXPECT_EQ(store->Write("TorvinTest", "me@tms1", "pw"), Status::Unavailable);
        EXPECT_EQ(store->Read("TorvinTest", "me@tms1", secret), Status::Unavailable);
        EXPECT_EQ(store->Remove("TorvinTest", "me@tms1"), Status::Unavailable);
        EXPECT_EQ(secret, "untouched");
        return 0;
    });
}

// A real keyring, started for this test alone by the wrapper that sets the variable.
TEST(KeychainSession, RoundTrip) {
    if (!std::getenv("TORVIN_KEYRING_SESSION"))
        GTEST_SKIP() << "needs a private D-Bus session with a keyring daemon "
                        "(the keychain_session test runs this one under it)";
    auto store = MakeKeychainCredentialStore(std::chrono::seconds(10));
    OnWorker([&] {
        std::string secret;
        EXPECT_EQ(store->Read("TorvinTest", "me@tms1", secret), Status::NotFound);
        EXPECT_EQ(store->Write("TorvinTest", "me@tms1", "first"), Status::Ok);
        EXPECT_EQ(store->Write("TorvinTest", "me@tms1", "p\xC3\xA4ss w0rd"), Status::Ok);
        EXPECT_EQ(store->Write("TorvinTest", "me@tms2", "other"), Status::Ok);
        EXPECT_EQ(store->Read("TorvinTest", "me@tms1", secret), Status::Ok);
        EXPECT_EQ(secret, "p\xC3\xA4ss w0rd");
        EXPECT_EQ(store->Remove("TorvinTest", "me@tms1"), Status::Ok);
        EXPECT_EQ(store->Read("TorvinTest", "me@tms1", secret), Status::NotFound);
        EXPECT_EQ(store->Read("TorvinTest", "me@tms2", secret), Status::Ok);
        EXPECT_EQ(secret, "other");
        return 0;
    });
}

// Callers on several threads at once share the one keychain thread: each gets the answer to
// its own request, whatever order the jobs run in.
TEST(KeychainSession, CallersOnSeveralThreadsGetTheirOwnAnswers) {
    if (!std::getenv("TORVIN_KEYRING_SESSION"))
        GTEST_SKIP() << "needs a private D-Bus session with a keyring daemon "
                        "(the keychain_session test runs this one under it)";
    auto store = MakeKeychainCredentialStore(std::chrono::seconds(10));
    std::vector<std::future<std::string>> callers;
    for (int i = 0; i < 4; ++i) {
        callers.push_back(std::async(std::launch::async, [&store, i]() -> std::string {
            const std::string account = "many" + std::to_string(i) + "@tms1";
            const std::string mine = "secret-" + std::to_string(i);
            std::string got;
            if (store->Write("TorvinTest", account, mine) != Status::Ok) return "write failed";
            if (store->Read("TorvinTest", account, got) != Status::Ok) return "read failed";
            if (store->Remove("TorvinTest", account) != Status::Ok) return "remove failed";
            return got == mine ? "ok" : "got " + got;
        }));
    }
    for (auto& c : callers) EXPECT_EQ(c.get(), "ok");
}

// A keyring daemon that holds its bus name but never answers: the call gives up at the cap.
TEST(KeychainFrozen, HangingKeyringIsCutOffAtTheCap) {
    if (!std::getenv("TORVIN_KEYRING_FROZEN"))
        GTEST_SKIP() << "needs a private D-Bus session with a stopped keyring daemon "
                        "(the keychain_frozen test runs this one under it)";
    auto store = MakeKeychainCredentialStore(std::chrono::seconds(1));
    const auto start = std::chrono::steady_clock::now();
    std::string secret = "untouched";
    EXPECT_EQ(OnWorker([&] { return store->Read("TorvinTest", "me@tms1", secret); }),
              Status::Unavailable);
    EXPECT_EQ(secret, "untouched");
    // Generous: only a wait far beyond the cap is a fault.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

}  // namespace
}  // namespace torvin::test
