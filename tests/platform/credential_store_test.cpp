/*
 * Checks the in-memory credential store against the ICredentialStore contract. A Read of an absent
 * entry answers NotFound and leaves the output string as it was, and a second Write replaces the
 * first. Remove answers NotFound once nothing is left to remove. Entries are told apart by both
 * service and account. A store made with false answers Unavailable to every call and never touches
 * the output.
 */
#include "platform/credential_store.h"

#include <gtest/gtest.h>

namespace torvin {
namespace {

using Status = ICredentialStore::Status;

TEST(MemoryCredentialStore, WriteReadOverwriteRemove) {
    auto store = MakeMemoryCredentialStore();
    std::string secret = "untouched";
    EXPECT_EQ(store->Read("Torvin", "me@tms1", secret), Status::NotFound);
    EXPECT_EQ(secret, "untouched");

    ASSERT_EQ(store->Write("Torvin", "me@tms1", "first"), Status::Ok);
    ASSERT_EQ(store->Write("Torvin", "me@tms1", "second"), Status::Ok);
    ASSERT_EQ(store->Read("Torvin", "me@tms1", secret), Status::Ok);
    EXPECT_EQ(secret, "second");

    EXPECT_EQ(store->Remove("Torvin", "me@tms1"), Status::Ok);
    // Unlike the settings Delete, a second Remove of the same entry is not quietly accepted: with
    // nothing left it reports NotFound.
    EXPECT_EQ(store->Remove("Torvin", "me@tms1"), Status::NotFound);
    EXPECT_EQ(store->Read("Torvin", "me@tms1", secret), Status::NotFound);
}

TEST(MemoryCredentialStore, EntriesAreKeyedByServiceAndAccount) {
    auto store = MakeMemoryCredentialStore();
    ASSERT_EQ(store->Write("Torvin", "me@tms1", "one"), Status::Ok);
    ASSERT_EQ(store->Write("Torvin", "me@tms2", "two"), Status::Ok);
    std::string secret;
    EXPECT_EQ(store->Read("Other", "me@tms1", secret), Status::NotFound);
    ASSERT_EQ(store->Read("Torvin", "me@tms2", secret), Status::Ok);
    EXPECT_EQ(secret, "two");
    ASSERT_EQ(store->Read("Torvin", "me@tms1", secret), Status::Ok);
    EXPECT_EQ(secret, "one");
}

TEST(MemoryCredentialStore, UnavailableStoreAnswersUnavailableEverywhere) {
    // The false argument makes the store unavailable. The secret must keep "untouched" through all
    // three calls, so a failing Read writes nothing to it.
    auto store = MakeMemoryCredentialStore(false);
    std::string secret = "untouched";
    EXPECT_EQ(store->Write("Torvin", "me@tms1", "x"), Status::Unavailable);
    EXPECT_EQ(store->Read("Torvin", "me@tms1", secret), Status::Unavailable);
    EXPECT_EQ(store->Remove("Torvin", "me@tms1"), Status::Unavailable);
    EXPECT_EQ(secret, "untouched");
}

}  // namespace
}  // namespace torvin
