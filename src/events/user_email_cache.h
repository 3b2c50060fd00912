// The process-wide map from user identifier to e-mail address, filled by GetUserEmail.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace torvin {

class IServerCall;

class UserEmailCache {
  public:
    // The one cache of the process; never emptied while the program runs.
    static UserEmailCache& Process();

    std::optional<std::string> Find(std::string_view userId) const;
    void Store(const std::string& userId, const std::string& email);
    std::size_t Size() const;

    // Archive form: the count, then each key and value as a length-prefixed string.
    void Write(std::ostream& out) const;
    // Merges an archive; false (and nothing merged) when it is malformed or oversized.
    bool Read(std::istream& in);

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> emails_;
};

// Fills `email` with the address of `userId`: from the cache, else from the server's "gusr"
// reply (third field), which is then cached. On failure `email` is "unknown", nothing is
// cached and the result is false. Identifiers that are not GUID texts are not sent.
bool GetUserEmail(IServerCall& server, std::string_view userId, std::string& email,
                  UserEmailCache& cache = UserEmailCache::Process());

}  // namespace torvin
