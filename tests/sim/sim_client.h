// A small blocking client and an in-process server fixture for the simulated server's tests.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/crypto.h"
#include "sim/engine.h"
#include "sim/server.h"

namespace torvin::sim::testing {

// 2024-03-15 12:00:00 UTC: a whole number of hours, so generated cycles start at phase 0.
inline constexpr SimTime kStart = 1710504000;

inline std::vector<std::string> Split(const std::string& s, const std::string& sep) {
    std::vector<std::string> out;
    std::size_t i = 0;
    for (;;) {
        std::size_t j = s.find(sep, i);
        if (j == std::string::npos) {
            out.push_back(s.substr(i));
            return out;
        }
        out.push_back(s.substr(i, j - i));
        i = j + sep.size();
    }
}

// Fields of a record line the way the client cuts them: a closing ";" opens no empty field.
inline std::vector<std::string> Fields(std::string line) {
    if (!line.empty() && line.back() == ';') line.pop_back();
    return Split(line, ";");
}

inline bool IsNumeric(const std::string& s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

class Client {
  public:
    Client() = default;
    explicit Client(int port) { Connect(port); }
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connect(int port) {
        Close();
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            Close();
            return false;
        }
        return true;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool Open() const { return fd_ >= 0; }

    void SendRaw(const std::string& bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }

    // Reads one reply with the client's framing rules. nullopt when the peer closed or the
    // time ran out before the reply was whole; `partial` then holds what came.
    std::optional<std::string> ReadReply(int timeoutMs = 5000) {
        std::string data = pending_;
        pending_.clear();
        reads_ = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (auto r = Complete(data)) return r;
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) break;
            char buf[65536];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closedByPeer_ = true;
                break;
            }
            ++reads_;
            data.append(buf, static_cast<std::size_t>(n));
        }
        partial_ = data;
        return std::nullopt;
    }

    // One call: the command with its line end, and the reply deciphered when a key is set.
    std::string Call(const std::string& command, int timeoutMs = 5000) {
        SendRaw(command + "\r\n");
        auto r = ReadReply(timeoutMs);
        if (!r) return "<no reply>";
        return Decipher(*r);
    }

    // The greeting, "spid", "auth" and "resp"; keys the reply cipher on success.
    std::string Login(const std::string& login, const std::string& password,
                      const std::string& spid = "demo") {
        Call("");
        std::string r = Call("spid " + spid);
        if (r.rfind("+OK", 0) != 0) return r;
        r = Call("auth " + login);
        if (r.rfind("+ ", 0) != 0) return r;
        challenge_ = *Base64Decode(r.substr(2));
        r = Call("resp " + Response(challenge_, password));
        if (r.rfind("+OK", 0) == 0) {
            auto k = Md5(password);
            key_.emplace(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
        }
        return r;
    }

    static std::string Response(const std::string& challenge, const std::string& password) {
        auto d = Md5(challenge + "|" + password);
        return Base64Encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
    }

    // The record lines of a multi-record reply (no status line, no ".").
    static std::vector<std::string> Records(const std::string& reply) {
        std::vector<std::string> out;
        auto lines = Split(reply, "\r\n");
        for (std::size_t i = 1; i < lines.size(); ++i) {
            if (lines[i] == "." || lines[i].empty()) continue;
            out.push_back(lines[i]);
        }
        return out;
    }
    std::vector<std::string> CallRecords(const std::string& command) {
        return Records(Call(command));
    }

    // The client's deciphering: the text between "Records\r\n" and "\r\n." is Base64 of
    // Blowfish-ECB; the plaintext ends at its first NUL.
    std::string Decipher(const std::string& reply) const {
        if (!key_) return reply;
        std::size_t p = reply.find("Records\r\n"), q = reply.find("\r\n.");
        if (p == std::string::npos || q == std::string::npos || q < p + 9) return reply;
        auto bytes = Base64Decode(reply.substr(p + 9, q - p - 9));
        if (!bytes) return "<bad base64>";
        return reply.substr(0, p + 7) + "\r\n" + key_->DecryptToNul(*bytes) + "\r\n.\r\n";
    }

    int Reads() const { return reads_; }
    const std::string& Partial() const { return partial_; }
    bool ClosedByPeer() const { return closedByPeer_; }
    bool HasKey() const { return key_.has_value(); }
    const std::string& LastChallenge() const { return challenge_; }

    // True when the server closed the connection (reads end of stream) within the time.
    bool WaitClosed(int timeoutMs = 3000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char b;
        return ::recv(fd_, &b, 1, MSG_PEEK) == 0;
    }

  private:
    // A whole reply at the start of `data`; the rest stays pending.
    std::optional<std::string> Complete(std::string& data) {
        std::size_t eol = data.find("\r\n");
        if (eol == std::string::npos) return std::nullopt;
        std::string status = data.substr(0, eol);
        bool multi = status.rfind("+OK", 0) == 0 && status.find("Record") != std::string::npos &&
                     status.find(" 0 Record") == std::string::npos &&
                     status.find("No Record") == std::string::npos;
        std::size_t end = eol + 2;
        if (multi) {
            std::size_t t = data.find("\r\n.\r\n", eol);
            if (t == std::string::npos) return std::nullopt;
            end = t + 5;
        }
        std::string r = data.substr(0, end);
        pending_ = data.substr(end);
        return r;
    }

    int fd_ = -1;
    std::string pending_;
    std::string partial_;
    int reads_ = 0;
    bool closedByPeer_ = false;
    std::optional<Blowfish> key_;
    std::string challenge_;
};

// An in-process server on free ports, its loop on a thread of its own.
class SimServer {
  public:
    explicit SimServer(Installation ins, ServerOptions so = {}, EngineOptions eo = {}) {
        if (eo.start == 0) eo.start = kStart;
        eo.timeScale = 0;  // frozen unless a test moves time on
        engine_ = std::make_unique<Engine>(std::move(ins), eo);
        so.port = 0;
        if (so.controlPort < 0) so.controlPort = 0;
        server_ = std::make_unique<Server>(*engine_, so);
        std::string error;
        ok_ = server_->Listen(error);
        EXPECT_TRUE(ok_) << error;
        if (ok_) thread_ = std::thread([this] { server_->Run(); });
    }
    ~SimServer() { Stop(); }

    void Stop() {
        if (thread_.joinable()) {
            server_->Stop();
            thread_.join();
        }
    }
    int Port() const { return server_->Port(); }
    int ControlPort() const { return server_->ControlPort(); }
    Server& server() { return *server_; }
    // Only after Stop(): the loop thread owns the engine while it runs.
    Engine& engine() { return *engine_; }

    // One control-channel command over its socket.
    std::string Control(const std::string& line) {
        Client c(ControlPort());
        c.SendRaw(line + "\r\n");
        std::string out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            auto r = c.ReadReply(1000);
            if (!r) break;
            out += *r;
            // Single-line answers end at their first line; "audit" ends with ".".
            if (out.rfind("+OK", 0) == 0 && out.find(" lines\r\n") != std::string::npos) {
                if (out.size() >= 3 && out.substr(out.size() - 3) == ".\r\n") break;
                continue;
            }
            break;
        }
        return out;
    }

  private:
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<Server> server_;
    std::thread thread_;
    bool ok_ = false;
};

inline Installation Demo() {
    return LoadInstallationJson(DemoInstallationJson(), kStart);
}

// The demo's groups: four the older tests read closely, then the ones that reach the provider's
// menu rules (sim_demo_rules_test.cpp).
inline constexpr std::size_t kDemoGroups = 13;
inline const std::string kDemoGroupsReply = "+OK " + std::to_string(kDemoGroups) + " Records";

// Demo ids used across the tests.
inline const std::string kNorthside = "{6A000000-0000-4000-8000-000000000001}";
inline const std::string kDcEast = "{6A000000-0000-4000-8000-000000000002}";
inline const std::string kRefrig = "{DE000000-0000-4000-8000-000000000001}";
inline const std::string kHvac = "{DE000000-0000-4000-8000-000000000002}";
inline const std::string kMeter = "{DE000000-0000-4000-8000-000000000003}";
inline const std::string kDairyTemp = "{1A000000-0000-4000-8000-000000000001}";
inline const std::string kDoorCount = "{1A000000-0000-4000-8000-000000000002}";
inline const std::string kFreezerTemp = "{1A000000-0000-4000-8000-000000000003}";
inline const std::string kCompressor = "{1A000000-0000-4000-8000-000000000004}";
inline const std::string kProbe = "{1A000000-0000-4000-8000-000000000006}";
inline const std::string kDemand = "{1A000000-0000-4000-8000-00000000000C}";
inline const std::string kTag = "{1A000000-0000-4000-8000-00000000000E}";
inline const std::string kTrailerAir = "{1A000000-0000-4000-8000-00000000000F}";

}  // namespace torvin::sim::testing
