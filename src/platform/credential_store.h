// Where a remembered password lives: the system keyring. Calls may block (a keyring may
// prompt or time out): never call them on the UI thread.
#pragma once

#include <memory>
#include <string>

namespace torvin {

class ICredentialStore {
  public:
    enum class Status {
        Ok,
        NotFound,     // the keyring works but holds no such entry
        Unavailable,  // no usable keyring: do not offer to remember passwords
    };
    virtual ~ICredentialStore() = default;
    virtual Status Read(const std::string& service, const std::string& account,
                        std::string& secret) = 0;
    virtual Status Write(const std::string& service, const std::string& account,
                         const std::string& secret) = 0;
    virtual Status Remove(const std::string& service, const std::string& account) = 0;
};

// In-memory store for tests; `available` false makes every call answer Unavailable.
std::unique_ptr<ICredentialStore> MakeMemoryCredentialStore(bool available = true);

}  // namespace torvin
