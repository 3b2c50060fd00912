/*
 * Keeps a map from user identifier to e-mail address, saves and restores it as a text archive, and
 * resolves addresses through it. GetUserEmail looks in the cache first and asks the server with a
 * "gusr" request only on a miss, storing the reply's third field. The archive is a count line
 * followed by each key and value as "<length>:<bytes>" plus a newline. Read parses the whole
 * archive into a local vector before it takes the lock, so a malformed archive merges nothing.
 * Each access to the map holds the one mutex.
 */
#include "events/user_email_cache.h"

#include <istream>
#include <ostream>
#include <vector>

#include "common/trace.h"
#include "common/wire_fields.h"
#include "events/event_record.h"
#include "events/event_requests.h"
#include "events/server_call.h"

namespace torvin {

namespace {

// Archives come from disk: bound what one may make us allocate.
constexpr std::size_t kMaxArchiveEntries = 1u << 20;
constexpr std::size_t kMaxArchiveString = 4096;

// The length prefix lets keys and values hold any bytes, including ':' and newlines; "ab" is
// written as "2:ab" and a newline.
void WriteString(std::ostream& out, const std::string& s) {
    out << s.size() << ':' << s << '\n';
}

// Fails on a length above kMaxArchiveString, a missing colon, a short read or a missing trailing
// newline, and may leave `s` partly filled.
bool ReadString(std::istream& in, std::string& s) {
    std::size_t n = 0;
    char colon = 0;
    if (!(in >> n) || n > kMaxArchiveString || !in.get(colon) || colon != ':') return false;
    s.resize(n);
    if (n > 0 && !in.read(s.data(), static_cast<std::streamsize>(n))) return false;
    char nl = 0;
    return static_cast<bool>(in.get(nl)) && nl == '\n';
}

}  // namespace

UserEmailCache& UserEmailCache::Process() {
    // A function-local static is built once, on first call, even when several threads call at
    // once.
    static UserEmailCache cache;
    return cache;
}

// The transparent std::less<> comparator lets the string_view be looked up without building a
// std::string.
std::optional<std::string> UserEmailCache::Find(std::string_view userId) const {
    std::lock_guard lock(mutex_);
    auto it = emails_.find(userId);
    if (it == emails_.end()) return std::nullopt;
    return it->second;
}

void UserEmailCache::Store(const std::string& userId, const std::string& email) {
    std::lock_guard lock(mutex_);
    // A second Store for the same identifier replaces the earlier address.
    emails_[userId] = email;
}

std::size_t UserEmailCache::Size() const {
    std::lock_guard lock(mutex_);
    return emails_.size();
}

void UserEmailCache::Write(std::ostream& out) const {
    std::lock_guard lock(mutex_);
    out << emails_.size() << '\n';
    for (const auto& [user, email] : emails_) {
        WriteString(out, user);
        WriteString(out, email);
    }
}

bool UserEmailCache::Read(std::istream& in) {
    std::size_t count = 0;
    char nl = 0;
    // The count must be followed directly by a newline; a count above kMaxArchiveEntries is
    // refused before anything is allocated.
    if (!(in >> count) || count > kMaxArchiveEntries || !in.get(nl) || nl != '\n') return false;
    std::vector<std::pair<std::string, std::string>> read;
    for (std::size_t i = 0; i < count; ++i) {
        std::string user, email;
        if (!ReadString(in, user) || !ReadString(in, email)) return false;
        read.emplace_back(std::move(user), std::move(email));
    }
    std::lock_guard lock(mutex_);
    // Archive entries replace cached ones with the same identifier; other cached entries stay.
    for (auto& [user, email] : read) emails_[user] = std::move(email);
    return true;
}

bool GetUserEmail(IServerCall& server, std::string_view userId, std::string& email,
                  UserEmailCache& cache) {
    email.clear();
    if (auto cached = cache.Find(userId)) {
        email = std::move(*cached);
        return true;
    }
    // The identifier comes from a server record; only a GUID text goes into a command line.
    if (IsIdentifierField(userId)) {
        std::string reply;
        if (server.Call(GusrRequest(userId), reply)) {
            const auto fields = SplitReplyToFields(reply);
            // A positive reply with fewer than three fields falls through to the failure path.
            if (fields.size() >= 3) {
                email = fields[2];
                cache.Store(std::string(userId), email);
                return true;
            }
        }
    }
    // Every failure lands here: not an identifier, a refused call or a short reply. Because
    // nothing is cached, the next call asks the server again.
    email = "unknown";
    TraceF("ERROR: CEventUtils::GetUserEmail - unknown email %.*s", static_cast<int>(userId.size()),
           userId.data());
    return false;
}

}  // namespace torvin
