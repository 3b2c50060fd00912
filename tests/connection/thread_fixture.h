// A connection thread wired to a scripted host and a scripted server, stepped by the test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "connection/connection_thread.h"
#include "fake_host.h"
#include "platform/credential_store.h"
#include "platform/settings_store.h"
#include "thread_line_server.h"

namespace torvin::test {

inline constexpr const char* kKey = "Software\\Halvane\\Torvin";
inline constexpr const char* kUser = "ann@example.com";
inline constexpr const char* kPassword = "S3cret|pw";

class ThreadFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        tms.AddUser(kUser, kPassword);
        settings = CRegistryKey(backend, kKey);
        settings.WriteString("ServiceProvider", "127.0.0.1");
        settings.WriteNumber("Port", static_cast<std::uint32_t>(tms.Port()));
        settings.WriteString("SPID", "Acme");
    }

    // Remembered credentials: the login in the settings, the password in the keyring.
    void Remember(const std::string& login, const std::string& password) {
        settings.WriteNumber("RememberPassword", 1);
        settings.WriteString("Login", login);
        keyring->Write("Torvin", login + "@127.0.0.1", password);
    }

    CTorvinConnectionThread& Thread() {
        if (!thread) {
            ConnectionThreadOptions o;
            o.loginRetryWait = std::chrono::milliseconds(1);
            o.link.replyTimeout = replyTimeout;
            o.link.mutexWait = mutexWait;
            o.configSpidPath = "/nonexistent/config.spid";
            o.startLogin = startLogin;
            // Reconnects at once: a stepped test does not wait (RecoveryTest spaces them).
            o.firstReconnectDelay = std::chrono::milliseconds(0);
            thread = std::make_unique<CTorvinConnectionThread>(host, backend, keyring, o);
        }
        return *thread;
    }

    CConnectionThreadTestAccess Access() { return CConnectionThreadTestAccess(Thread()); }

    // The login named at start (set before the first Thread()).
    std::string startLogin;
    // Short, so failure paths run fast; set before the first Thread() for large replies.
    std::chrono::milliseconds replyTimeout{300};
    std::chrono::milliseconds mutexWait{1000};

    // Steps from IDLE (as Run begins) until `done` holds; false after `maxSteps`.
    bool StepUntil(const std::function<bool()>& done, int maxSteps = 40) {
        for (int i = 0; i < maxSteps; ++i) {
            if (done()) return true;
            Access().Step();
        }
        return done();
    }
    bool StepToState(ConnectionCommand state, int maxSteps = 40) {
        return StepUntil([&] { return Thread().GetState() == state; }, maxSteps);
    }
    void StartAtIdle() { Access().SetState(ConnectionCommand::IDLE); }

    bool Queued(ConnectionCommand c) {
        for (const QueuedCommand& e : Thread().QueuedCommands())
            if (e.command == c) return true;
        return false;
    }

    // The commands the server received, from the first with `prefix` on.
    std::vector<std::string> CommandsStartingWith(const std::string& prefix) {
        std::vector<std::string> all = tms.Commands(), out;
        bool on = false;
        for (const std::string& c : all) {
            on = on || c.rfind(prefix, 0) == 0;
            if (on) out.push_back(c);
        }
        return out;
    }

    static LoginPrompt Answer(const std::string& login, const std::string& pw, bool remember) {
        LoginPrompt p;
        p.login = login;
        p.password = pw;
        p.remember = remember;
        return p;
    }

    FakeHost host;
    ScriptedTms tms;
    std::shared_ptr<ISettingsBackend> backend = MakeMemorySettingsBackend();
    std::shared_ptr<ICredentialStore> keyring = MakeMemoryCredentialStore(true);
    CRegistryKey settings;
    std::unique_ptr<CTorvinConnectionThread> thread;
};

}  // namespace torvin::test
