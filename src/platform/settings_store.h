// The per-user settings store: named values (32-bit numbers or strings) under keys such as
// "Software\\Halvane\\Torvin". A backend holds the values; CRegistryKey is the helper the rest
// of the program uses.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace torvin {

using SettingValue = std::variant<std::uint32_t, std::string>;

class ISettingsBackend {
  public:
    virtual ~ISettingsBackend() = default;
    // Makes sure the key exists; false when the store cannot be opened or written.
    virtual bool OpenKey(const std::string& key, bool create) = 0;
    virtual std::optional<SettingValue> Read(const std::string& key, const std::string& name) = 0;
    virtual bool Write(const std::string& key, const std::string& name, const SettingValue& v) = 0;
    virtual bool Remove(const std::string& key, const std::string& name) = 0;
};

// Open or create a key, read a number or a string with a default (the default is returned when
// the value is missing or of the other type), write, test and delete values. A key that is not
// open reads every value as missing and refuses writes. Copies share the backend; the backend
// is thread-safe, so a copy may be used on another thread.
class CRegistryKey {
  public:
    CRegistryKey() = default;
    // Opens (creating when needed) `key`; IsOpen() tells whether that worked.
    CRegistryKey(std::shared_ptr<ISettingsBackend> backend, std::string key);

    bool Open(std::shared_ptr<ISettingsBackend> backend, const std::string& key,
              bool create = true);
    bool IsOpen() const { return open_; }
    void Close() { open_ = false; }

    std::uint32_t ReadNumber(const std::string& name, std::uint32_t def) const;
    std::string ReadString(const std::string& name, const std::string& def) const;
    bool WriteNumber(const std::string& name, std::uint32_t v);
    bool WriteString(const std::string& name, const std::string& v);
    bool Exists(const std::string& name) const;
    bool Delete(const std::string& name);

    const std::string& Key() const { return key_; }

  private:
    std::shared_ptr<ISettingsBackend> backend_;
    std::string key_;
    bool open_ = false;
};

// In-memory backend for tests and for running without a persistent store. Thread-safe.
std::shared_ptr<ISettingsBackend> MakeMemorySettingsBackend();

}  // namespace torvin
