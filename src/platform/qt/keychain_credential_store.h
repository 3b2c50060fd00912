// ICredentialStore on the system keyring.
#pragma once

#include <chrono>
#include <memory>

#include "platform/credential_store.h"

namespace torvin {

// Needs a QCoreApplication (or QApplication) object; without one every call answers
// Unavailable. Calls block the calling thread until the keyring answers or `timeout` has
// passed (then Unavailable), so call them from a worker thread, never the UI thread. The
// keyring jobs themselves run on one helper thread shared by all such stores; it is stopped
// when the application object is destroyed. Entries are never stored unencrypted: a missing
// keyring is reported as Unavailable.
std::unique_ptr<ICredentialStore> MakeKeychainCredentialStore(
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace torvin
