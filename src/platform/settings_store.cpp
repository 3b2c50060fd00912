/*
 * CRegistryKey ties a key name to a shared backend and passes each read and write through to it.
 * While the key is not open, it answers with the default or false and does not call the backend.
 * MemorySettingsBackend keeps each key as a map of names to values, with every call under one
 * mutex.
 */
#include "platform/settings_store.h"

#include <map>
#include <mutex>
#include <set>

namespace torvin {

CRegistryKey::CRegistryKey(std::shared_ptr<ISettingsBackend> backend, std::string key) {
    // This constructor always asks the backend to create the key.
    Open(std::move(backend), key, true);
}

bool CRegistryKey::Open(std::shared_ptr<ISettingsBackend> backend, const std::string& key,
                        bool create) {
    // Backend and key are replaced even when opening fails; a null backend leaves the key closed.
    backend_ = std::move(backend);
    key_ = key;
    open_ = backend_ && backend_->OpenKey(key_, create);
    return open_;
}

std::uint32_t CRegistryKey::ReadNumber(const std::string& name, std::uint32_t def) const {
    if (!open_) return def;
    auto v = backend_->Read(key_, name);
    // A value of the other type counts as missing: the string "5" read with ReadNumber(name, 7)
    // gives 7.
    if (v)
        if (const auto* n = std::get_if<std::uint32_t>(&*v)) return *n;
    return def;
}

std::string CRegistryKey::ReadString(const std::string& name, const std::string& def) const {
    if (!open_) return def;
    auto v = backend_->Read(key_, name);
    if (v)
        if (auto* s = std::get_if<std::string>(&*v)) return std::move(*s);
    return def;
}

bool CRegistryKey::WriteNumber(const std::string& name, std::uint32_t v) {
    // A closed key gives false without calling the backend.
    return open_ && backend_->Write(key_, name, SettingValue{v});
}

bool CRegistryKey::WriteString(const std::string& name, const std::string& v) {
    return open_ && backend_->Write(key_, name, SettingValue{v});
}

bool CRegistryKey::Exists(const std::string& name) const {
    // True for a value of either type.
    return open_ && backend_->Read(key_, name).has_value();
}

bool CRegistryKey::Delete(const std::string& name) {
    return open_ && backend_->Remove(key_, name);
}

namespace {

class MemorySettingsBackend final : public ISettingsBackend {
  public:
    bool OpenKey(const std::string& key, bool create) override {
        std::lock_guard lock(mu_);
        if (create) {
            // operator[] adds an empty key when it is absent and leaves an existing key's values
            // as they are.
            keys_[key];
            return true;
        }
        // Without create, only a key that was created or written earlier opens.
        return keys_.count(key) != 0;
    }

    std::optional<SettingValue> Read(const std::string& key, const std::string& name) override {
        std::lock_guard lock(mu_);
        auto k = keys_.find(key);
        if (k == keys_.end()) return std::nullopt;
        auto v = k->second.find(name);
        if (v == k->second.end()) return std::nullopt;
        return v->second;
    }

    bool Write(const std::string& key, const std::string& name, const SettingValue& v) override {
        std::lock_guard lock(mu_);
        // A write creates the key and the name as needed and replaces any earlier value, whatever
        // its type.
        keys_[key][name] = v;
        return true;
    }

    // Deleting a value that is not there succeeds: afterwards it is absent either way.
    bool Remove(const std::string& key, const std::string& name) override {
        std::lock_guard lock(mu_);
        auto k = keys_.find(key);
        if (k != keys_.end()) k->second.erase(name);
        return true;
    }

  private:
    std::mutex mu_;
    std::map<std::string, std::map<std::string, SettingValue>> keys_;
};

}  // namespace

std::shared_ptr<ISettingsBackend> MakeMemorySettingsBackend() {
    return std::make_shared<MemorySettingsBackend>();
}

}  // namespace torvin
