// The client core against a tms-sim child: the connection thread with a scripted host that
// mirrors the tree like the terminal does, memory settings and a memory keyring.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/settings_table.h"
#include "cli/tree_mirror.h"
#include "connection/connection_thread.h"
#include "connection/fake_host.h"
#include "platform/credential_store.h"
#include "platform/settings_store.h"
#include "support/sim_login.h"

namespace torvin::test {

class MirrorHost : public FakeHost {
  public:
    explicit MirrorHost(cli::CTreeMirror& mirror) : mirror_(mirror) {}
    // Call this after the connection thread is built, and clear it with nullptr before that thread
    // is destroyed, because tree changes are handed to the mirror along with a reference to this
    // thread.
    void Attach(CTorvinConnectionThread* thread) { thread_ = thread; }

    void ApplyTreeChanges(std::shared_ptr<const TreeChangeList> changes) override {
        // Counted before FakeHost or the mirror see the change.
        if (changes->refresh) ++refreshLists;
        FakeHost::ApplyTreeChanges(changes);
        // Changes that arrive before Attach, or after Attach(nullptr), still reach FakeHost but
        // never the mirror; the pointer is moved only after FakeHost has been given its copy.
        if (thread_) mirror_.OnTreeChanges(std::move(changes), *thread_);
    }
    void PostChangePasswordRequest(std::shared_ptr<CChangePasswordRequest> request) override {
        {
            // The lock covers only the copy of the policy; the request is passed on to FakeHost
            // outside it.
            std::lock_guard lock(policyMu_);
            policies_.push_back(request->Policy());
        }
        FakeHost::PostChangePasswordRequest(std::move(request));
    }
    // Returns a copy, so a caller can read it while the connection thread keeps appending.
    std::vector<LoginSettings> Policies() const {
        std::lock_guard lock(policyMu_);
        return policies_;
    }

    void ShowLoadProgress(const TreeLoadProgress& progress) override {
        std::lock_guard lock(progressMu_);
        progress_.push_back(progress);
    }
    std::vector<TreeLoadProgress> Progress() const {
        std::lock_guard lock(progressMu_);
        return progress_;
    }
    // The lists of the view's refreshes after loads (not expansions or snapshots).
    std::atomic<std::uint64_t> refreshLists{0};

  private:
    cli::CTreeMirror& mirror_;
    CTorvinConnectionThread* thread_ = nullptr;
    mutable std::mutex policyMu_;
    std::vector<LoginSettings> policies_;
    mutable std::mutex progressMu_;
    std::vector<TreeLoadProgress> progress_;
};

struct ClientConfig {
    int port = 0;
    std::string login = "demo@example.com";
    std::string password = "demo";  // what the keyring holds
    cli::ExpandMode expand = cli::ExpandMode::None;
    // Each value is written to the settings key as a number or a string, depending on which type
    // the variant holds; any other type is skipped.
    std::map<std::string, SettingValue> settings;  // extra values
    std::chrono::milliseconds recoveryPause{60000};
    std::chrono::milliseconds firstReconnectDelay{20};
    // When empty, the link keeps the reply timeout from MakeSimLogin's options.
    std::optional<std::chrono::milliseconds> replyTimeout;  // the link's, when given
    std::chrono::milliseconds loginRetryWait{50};
    std::optional<std::chrono::milliseconds> connectRetry;  // the connect timer's, when given
};

// Owns the host, the thread and its stores; the thread starts at once.
class E2EClient {
  public:
    explicit E2EClient(const ClientConfig& c, std::vector<std::string> path = {})
        : mirror(c.expand, std::move(path)), host(mirror) {
        mirror.SetSnapshotEveryRefresh(true);
        SimLogin login = MakeSimLogin(c.port, c.login, c.password);
        settings = login.settings;
        credentials = login.credentials;
        CRegistryKey key(settings, std::string(kSettingsKeyName));
        // Written before the extra settings, so a ClientConfig entry named AutoUpdate replaces
        // this value.
        key.WriteNumber("AutoUpdate", 0);
        for (auto& [name, v] : c.settings) {
            if (auto* n = std::get_if<std::uint32_t>(&v)) key.WriteNumber(name, *n);
            if (auto* s = std::get_if<std::string>(&v)) key.WriteString(name, *s);
        }
        // Starts from the options MakeSimLogin builds, and only the timing fields from the config
        // replace them.
        ConnectionThreadOptions o = login.options;
        o.loginRetryWait = c.loginRetryWait;
        if (c.connectRetry) o.connectRetry = *c.connectRetry;
        o.recoveryPause = c.recoveryPause;
        o.firstReconnectDelay = c.firstReconnectDelay;
        if (c.replyTimeout) o.link.replyTimeout = *c.replyTimeout;
        // The thread is built here but runs only after Start is called.
        thread = std::make_unique<CTorvinConnectionThread>(host, settings, credentials, o);
        host.Attach(thread.get());
    }
    ~E2EClient() { Stop(); }

    void Start() { thread->Start(); }
    // Safe to call twice, because after the first call thread is null. Join comes before
    // Attach(nullptr), so no tree change can arrive while the host's pointer is being cleared.
    void Stop() {
        if (!thread) return;
        thread->Stop();
        thread->Join();
        host.Attach(nullptr);
        thread.reset();
    }

    // The next complete snapshot after refresh `after`.
    std::optional<cli::TreeSnapshot> WaitComplete(
        std::uint64_t after = 0, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        // Accepts the first complete snapshot whose refresh count is above after; for example,
        // after=3 waits for refresh 4 or later. It comes back empty if no such snapshot arrives
        // within timeout.
        return mirror.WaitFor(
            [&](const cli::TreeSnapshot& s) { return s.complete && s.refresh > after; }, timeout);
    }

    // Declared before host because host's constructor takes a reference to it, and members are
    // initialized in declaration order.
    cli::CTreeMirror mirror;
    MirrorHost host;
    std::shared_ptr<ISettingsBackend> settings;
    std::shared_ptr<ICredentialStore> credentials;
    std::unique_ptr<CTorvinConnectionThread> thread;
};

inline std::set<std::string> Keys(const cli::TreeSnapshot& s) {
    std::set<std::string> out;
    // Nodes that share a key collapse into one entry.
    for (const cli::NodeView& n : s.nodes) out.insert(std::string(n.key()));
    return out;
}

// key -> label, for comparing what two clients show.
inline std::map<std::string, std::string> Labels(const cli::TreeSnapshot& s) {
    std::map<std::string, std::string> out;
    // If two nodes share a key, the label of the later one wins.
    for (const cli::NodeView& n : s.nodes) out[std::string(n.key())] = n.label();
    return out;
}

// Polls `pred` every 10 ms up to `timeout`.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    // Uses the steady clock, so changes to the wall clock neither shorten nor extend the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts.
    return pred();
}

}  // namespace torvin::test
