/*
 * Provides an in-memory ICredentialStore for tests, holding secrets under the (service, account)
 * pair behind one mutex. A store built as unavailable answers Unavailable to every call and never
 * touches its map.
 */
#include "platform/credential_store.h"

#include <map>
#include <mutex>
#include <utility>

namespace torvin {
namespace {

class MemoryCredentialStore final : public ICredentialStore {
  public:
    explicit MemoryCredentialStore(bool available) : available_(available) {}

    Status Read(const std::string& service, const std::string& account,
                std::string& secret) override {
        // available_ is const, so it is checked before taking the lock.
        if (!available_) return Status::Unavailable;
        std::lock_guard lock(mu_);
        auto it = entries_.find({service, account});
        if (it == entries_.end()) return Status::NotFound;
        secret = it->second;
        return Status::Ok;
    }

    Status Write(const std::string& service, const std::string& account,
                 const std::string& secret) override {
        if (!available_) return Status::Unavailable;
        std::lock_guard lock(mu_);
        // Writing to an existing pair replaces its secret.
        entries_[{service, account}] = secret;
        return Status::Ok;
    }

    Status Remove(const std::string& service, const std::string& account) override {
        if (!available_) return Status::Unavailable;
        std::lock_guard lock(mu_);
        // erase returns how many entries it removed, 0 or 1, and 0 becomes NotFound.
        return entries_.erase({service, account}) ? Status::Ok : Status::NotFound;
    }

  private:
    const bool available_;
    std::mutex mu_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace

std::unique_ptr<ICredentialStore> MakeMemoryCredentialStore(bool available) {
    return std::make_unique<MemoryCredentialStore>(available);
}

}  // namespace torvin
