// A small scripted monitoring server on 127.0.0.1 (a free port) for the connection thread's
// tests: it speaks the login part of the line protocol, enciphers multi-record bodies once a
// user is logged in, and lets a test override the answer to any command.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace torvin::test {

class ScriptedTms {
  public:
    // Special answers of an override.
    static inline const std::string kClose = "\x01close";    // close the connection
    static inline const std::string kSilent = "\x01silent";  // answer nothing

    ScriptedTms();
    ~ScriptedTms();
    int Port() const { return port_; }

    // --- Behaviour (set before the thread talks to it, or under its own lock) ------------------
    void AddUser(const std::string& login, const std::string& password);
    std::string PasswordOf(const std::string& login) const;
    void SetCheckLoginCode(const std::string& code);  // answer "+OK <code>"
    // The "loginsettings" record line ("x;1;2;...;10"); empty: "+OK 0 Records".
    void SetPolicyLine(const std::string& line);
    // Second line of the CHANGEPASSWORD2 reply ("1": recently used); empty: single "+OK".
    void SetChangeResultLine(const std::string& line);
    // Called for every command line (without CR LF) with the connection's number (from 1);
    // a value replaces the normal answer.
    void SetOverride(std::function<std::optional<std::string>(const std::string&, int)> f);

    // --- What happened -----------------------------------------------------------------------
    std::vector<std::string> Commands() const;  // every command line received, in order
    int Connections() const { return connections_; }
    // Waits until a command starting with `prefix` was received (false after `ms`).
    bool WaitForCommand(const std::string& prefix, int ms) const;

    // A multi-record reply; enciphered with MD5(`keyPassword`) when it is not empty.
    static std::string Multi(const std::vector<std::string>& lines, const std::string& keyPassword);

  private:
    struct Session {
        std::string login;
        std::string challenge;
        std::string key;  // the password once logged in
    };
    void AcceptLoop();
    void Serve(int fd, int number);
    std::string Answer(const std::string& line, Session& session);

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread acceptThread_;
    mutable std::mutex mu_;
    std::vector<std::thread> sessions_;
    std::vector<int> sessionFds_;
    std::map<std::string, std::string> users_;
    std::string checkLoginCode_ = "0";
    std::string policyLine_;
    std::string changeResultLine_;
    std::function<std::optional<std::string>(const std::string&, int)> override_;
    std::vector<std::string> commands_;
};

}  // namespace torvin::test
