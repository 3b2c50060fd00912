// The update check: asks the provider's web application whether it is available and then hands
// the address of an update file to the updater, on the user's request or once a day.
//
// Update file format (UTF-8 text served at <server>/TorvinUpdate/TorvinUpdateV4.txt for the
// user's check and at <server>/TorvinUpdate/TorvinUpdateForceV4.txt for the daily automatic
// check; at most 64 KiB):
//
//   # Lines starting with '#' and empty lines are ignored.
//   Version=4.2.0
//   Url=https://downloads.example.com/torvin/4.2.0/
//   Notes=Faster chart loading.
//
// One "Key=Value" per line (CR LF or LF), keys in any letter case, blanks around key and value
// ignored, unknown keys ignored, the last of a repeated key wins. "Version" (required): one to
// four decimal numbers separated by dots, compared number by number with the running version
// (missing parts count as 0). "Url" (required): an http:// or https:// address where the user
// gets the new version. "Notes" (optional): one line shown with the notice. The updater never
// downloads or runs anything: when the file offers a newer version it tells the user the
// version and the address.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hvlib/web/hv_service.h"

namespace torvin {

// Handed the address of an update file.
class IUpdater {
  public:
    virtual ~IUpdater() = default;
    virtual void CheckUpdateFile(const std::string& url) = 0;
};

class CUpdateChecker {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using AvailabilityProbe = std::function<bool(const HvWeb::HvServiceEndpoint&)>;
    static constexpr const char* kCheckPath = "/TorvinUpdate/TorvinUpdateV4.txt";
    static constexpr const char* kForcePath = "/TorvinUpdate/TorvinUpdateForceV4.txt";
    static constexpr std::chrono::seconds kAutomaticInterval{86400};

    // `probe` defaults to the "IsAvailable" call, `clock` to the system clock.
    explicit CUpdateChecker(IUpdater& updater, AvailabilityProbe probe = {}, Clock clock = {});

    // The web server ("ServiceProvider"); an empty host turns the checks off.
    void SetServer(const HvWeb::HvServiceEndpoint& server);
    void SetServer(const std::string& host);  // https on port 443
    bool HasServer() const { return !server_.host.empty(); }
    const std::string& CheckUrl() const { return checkUrl_; }
    const std::string& ForceUrl() const { return forceUrl_; }
    std::optional<std::chrono::system_clock::time_point> LastCheck() const { return lastCheck_; }

    // True only when a server is set and it answers "IsAvailable" with true.
    bool IsAvailable();
    // "Check for Updates": when available, notes the time and hands over CheckUrl(). Returns
    // whether the updater was called.
    bool ForcedCheck();
    // At most once per day: notes the time and, when available, hands over ForceUrl().
    bool AutomaticCheck();

  private:
    IUpdater& updater_;
    AvailabilityProbe probe_;
    Clock clock_;
    HvWeb::HvServiceEndpoint server_;
    std::string checkUrl_;
    std::string forceUrl_;
    std::optional<std::chrono::system_clock::time_point> lastCheck_;
};

struct UpdateOffer {
    std::string version;
    std::string url;
    std::string notes;
};

// Reads an update file; nullopt with `error` set when it breaks the format above.
std::optional<UpdateOffer> ParseUpdateFile(std::string_view text, std::string* error = nullptr);
// -1, 0 or 1; nullopt when either is not a version.
std::optional<int> CompareVersions(std::string_view a, std::string_view b);

// Tells the user about a newer version.
class IUpdateNotifier {
  public:
    virtual ~IUpdateNotifier() = default;
    virtual void NotifyUpdateAvailable(const UpdateOffer& offer) = 0;
};

// The updater the program uses: fetches the update file and, when it offers a newer version
// than the running one, tells the notifier. It never downloads or runs code.
class CUpdateFileUpdater : public IUpdater {
  public:
    enum class Outcome { None, NewerVersion, UpToDate, Failed };

    CUpdateFileUpdater(IUpdateNotifier& notifier, std::string runningVersion,
                       std::string extraCaBundle = {}, int timeoutSeconds = 30);
    void CheckUpdateFile(const std::string& url) override;

    Outcome LastOutcome() const { return outcome_; }
    // Why the last check failed.
    const std::string& LastError() const { return error_; }
    // A flag another thread sets to end a fetch under way at once (nullptr: none).
    void SetCancelFlag(const std::atomic<bool>* cancel) { cancel_ = cancel; }

  private:
    IUpdateNotifier& notifier_;
    std::string runningVersion_;
    std::string extraCaBundle_;
    int timeoutSeconds_;
    const std::atomic<bool>* cancel_ = nullptr;
    Outcome outcome_ = Outcome::None;
    std::string error_;
};

}  // namespace torvin
