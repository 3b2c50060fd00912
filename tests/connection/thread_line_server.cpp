/*
 * Runs a loopback line server for tests. The constructor binds a free port and starts an accept
 * thread, which starts one session thread per connection. Each session splits the received bytes
 * into CR LF lines and logs every line in commands_. It answers each line through the test's
 * override first, falling back to Answer, which keeps that connection's login state in a Session.
 * Users, scripted replies, the override, the command log and the session threads and sockets sit
 * under mu_; stop_ and connections_ are atomics read without it. The destructor stops accepting,
 * then shuts down every session socket and joins the sessions.
 */
#include "thread_line_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "common/crypto.h"

namespace torvin::test {
namespace {

// Loops because send may write only part of the buffer. MSG_NOSIGNAL makes a write to a closed
// peer return an error instead of raising SIGPIPE. An error or zero return abandons the rest of
// the reply.
void SendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// Gives the argument after a fixed-width prefix; for example, Rest("auth ann", 5) is "ann". A line
// no longer than the prefix gives an empty string instead of reaching substr with an out-of-range
// position.
std::string Rest(const std::string& line, std::size_t skip) {
    return line.size() > skip ? line.substr(skip) : std::string();
}

}  // namespace

ScriptedTms::ScriptedTms() {
    // SOCK_CLOEXEC keeps the listening descriptor from being inherited across exec.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Port 0 lets the kernel pick a free port; getsockname below reads which one it chose, so
    // concurrent test servers do not collide.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    // Throwing here fails the server's construction, so no test runs against a socket that is not
    // listening. The backlog of 8 bounds pending connections, not the total.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 8) != 0)
        throw std::runtime_error("ScriptedTms: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // The kernel reports sin_port in network byte order.
    port_ = ntohs(addr.sin_port);
    // Started last, once listenFd_ and port_ are set, because the loop polls listenFd_ at once.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

ScriptedTms::~ScriptedTms() {
    // The accept loop polls in 20 ms slices and checks stop_, so it ends within one slice. It is
    // joined before the session list is taken, so no session can be added after the swap below.
    stop_ = true;
    acceptThread_.join();
    ::close(listenFd_);
    std::vector<std::thread> sessions;
    {
        std::lock_guard lock(mu_);
        // Shutting down each socket ends its session's recv with 0 and shows the client the
        // connection is gone; the session threads still hold the descriptors.
        for (int fd : sessionFds_) ::shutdown(fd, SHUT_RDWR);
        // The threads are moved out under the lock and joined outside it. Each session takes mu_
        // for every line, so joining while holding mu_ could deadlock.
        sessions.swap(sessions_);
    }
    for (std::thread& t : sessions) t.join();
}

void ScriptedTms::AcceptLoop() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // A 20 ms poll instead of a blocking accept lets the loop see stop_.
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Numbers connections from 1 in accept order. The override receives this number, so a test
        // can script only one particular connection, such as the second.
        int number = ++connections_;
        // The descriptor and its thread are recorded together, so the destructor can shut down and
        // join every session.
        std::lock_guard lock(mu_);
        sessionFds_.push_back(fd);
        sessions_.emplace_back([this, fd, number] { Serve(fd, number); });
    }
}

// The Session lives on this thread's stack, so login state starts empty on each new connection and
// is never shared between connections.
void ScriptedTms::Serve(int fd, int number) {
    Session session;
    // pending keeps the bytes after the last CR LF, since one recv may end mid-line or carry
    // several lines.
    std::string pending;
    char buf[4096];
    bool open = true;
    while (open && !stop_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        // Handles every complete line in the buffer; only CR LF ends a line. Once an answer closes
        // the connection, later lines already received are dropped unanswered.
        for (std::size_t eol; open && (eol = pending.find("\r\n")) != std::string::npos;) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 2);
            // The override is copied under the lock and called outside it. An override may then
            // call members that take mu_, and a test may replace it while sessions run.
            std::function<std::optional<std::string>(const std::string&, int)> f;
            {
                std::lock_guard lock(mu_);
                // Every line is logged before it is answered, including the empty first line and
                // lines the override handles, so WaitForCommand and Commands see them all.
                commands_.push_back(line);
                f = override_;
            }
            std::optional<std::string> answer;
            if (f) answer = f(line, number);
            // An override that returns nothing falls through to the normal protocol.
            if (!answer) answer = Answer(line, session);
            // kClose ends the loop and shuts the socket down without a reply. kSilent sends
            // nothing but keeps the connection open, so the client waits for a reply.
            if (*answer == kClose) {
                open = false;
            } else if (*answer != kSilent) {
                SendAll(fd, *answer);
            }
        }
    }
    ::shutdown(fd, SHUT_RDWR);
}

std::string ScriptedTms::Answer(const std::string& line, Session& s) {
    std::lock_guard lock(mu_);
    // The client's first, empty line gets the greeting.
    if (line.empty()) return "+OK TMS ready\r\n";
    if (line.rfind("spid ", 0) == 0) return "+OK\r\n";
    if (line.rfind("auth ", 0) == 0) {
        s.login = Rest(line, 5);
        if (!users_.count(s.login)) return "-ERR Unknown user\r\n";
        // Builds the challenge from the current connection count and the login; the client
        // receives its Base64 form.
        s.challenge = "<" + std::to_string(connections_) + "." + s.login + "@tms>";
        return "+ " + Base64Encode(s.challenge) + "\r\n";
    }
    if (line.rfind("resp ", 0) == 0) {
        auto it = users_.find(s.login);
        if (it == users_.end()) return "-ERR No auth\r\n";
        // The expected response is Base64 of MD5(challenge + "|" + stored password). A mismatch
        // leaves s.key unset, so later commands keep being refused.
        Md5Digest d = Md5(s.challenge + "|" + it->second);
        std::string expected =
            Base64Encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
        if (Rest(line, 5) != expected) return "-ERR Invalid password\r\n";
        // The password becomes the session key: multi-record replies after login are enciphered
        // with it, and its presence marks the session as logged in.
        s.key = it->second;
        return "+OK\r\n";
    }
    // Every command below this point needs a completed resp.
    if (s.key.empty()) return "-ERR Not logged in\r\n";
    if (line == "GET_APPS")
        return Multi({"Reports;https://r.example/", "Maps;https://m.example/"}, s.key);
    if (line == "checklogin") return "+OK " + checkLoginCode_ + "\r\n";
    // With no policy line scripted, the reply is a plain zero-record reply with no enciphered
    // body.
    if (line == "loginsettings")
        return policyLine_.empty() ? "+OK 0 Records\r\n" : Multi({policyLine_}, s.key);
    if (line.rfind("CHANGEPASSWORD2 ", 0) == 0) {
        // The arguments are the new password and then the old one, split at the first blank. For
        // example, "CHANGEPASSWORD2 new1 old1" gives newPw "new1" and oldPw "old1"; with no blank,
        // the whole argument is the new password and the old one is empty.
        std::string args = Rest(line, 16);
        std::size_t blank = args.find(' ');
        std::string newPw = args.substr(0, blank);
        std::string oldPw = blank == std::string::npos ? "" : args.substr(blank + 1);
        if (oldPw != users_[s.login]) return "-ERR Wrong password\r\n";
        // A scripted result line is sent as a one-record reply and leaves the stored password
        // unchanged.
        if (!changeResultLine_.empty()) return Multi({changeResultLine_}, s.key);
        users_[s.login] = newPw;
        return "+OK\r\n";
    }
    // Both tree queries answer with zero records by default; tests that need groups script them
    // through the override.
    if (line == "gaoe2" || line == "grps4") return "+OK 0 Records\r\n";
    return "-ERR Unknown command\r\n";
}

// Joins the record lines with CR LF. When a key is given, the whole body is enciphered with
// Blowfish keyed by the 16-byte MD5 of the password and then Base64-encoded, so the body goes out
// as one line. The header counts the plain lines (two apps give "+OK 2 Records"), and a lone "."
// line ends the reply.
std::string ScriptedTms::Multi(const std::vector<std::string>& lines,
                               const std::string& keyPassword) {
    std::string body;
    for (std::size_t i = 0; i < lines.size(); ++i) body += (i ? "\r\n" : "") + lines[i];
    if (!keyPassword.empty()) {
        Md5Digest k = Md5(keyPassword);
        Blowfish bf(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
        body = Base64Encode(bf.EncryptPadded(body));
    }
    return "+OK " + std::to_string(lines.size()) + " Records\r\n" + body + "\r\n.\r\n";
}

// Adds a login or replaces its password; sessions read the new value at their next auth or resp
// line.
void ScriptedTms::AddUser(const std::string& login, const std::string& password) {
    std::lock_guard lock(mu_);
    users_[login] = password;
}

// Lets a test check what a CHANGEPASSWORD2 stored; an unknown login gives an empty string.
std::string ScriptedTms::PasswordOf(const std::string& login) const {
    std::lock_guard lock(mu_);
    auto it = users_.find(login);
    return it == users_.end() ? std::string() : it->second;
}

void ScriptedTms::SetCheckLoginCode(const std::string& code) {
    std::lock_guard lock(mu_);
    checkLoginCode_ = code;
}

void ScriptedTms::SetPolicyLine(const std::string& line) {
    std::lock_guard lock(mu_);
    policyLine_ = line;
}

void ScriptedTms::SetChangeResultLine(const std::string& line) {
    std::lock_guard lock(mu_);
    changeResultLine_ = line;
}

// Replaces any earlier override. Each session copies the override per line, so the new one applies
// from the next line received.
void ScriptedTms::SetOverride(
    std::function<std::optional<std::string>(const std::string&, int)> f) {
    std::lock_guard lock(mu_);
    override_ = std::move(f);
}

// Returns a copy, so the caller can inspect it while sessions keep appending.
std::vector<std::string> ScriptedTms::Commands() const {
    std::lock_guard lock(mu_);
    return commands_;
}

// Rescans the whole log every 2 ms, so a command received before the call also counts. With ms 0,
// it checks once and returns.
bool ScriptedTms::WaitForCommand(const std::string& prefix, int ms) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        {
            std::lock_guard lock(mu_);
            for (const std::string& c : commands_)
                if (c.rfind(prefix, 0) == 0) return true;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace torvin::test
