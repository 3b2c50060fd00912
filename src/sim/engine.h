// The simulated server's behaviour: one reply for each command line of a session. Knows nothing
// about sockets; the server loop feeds it lines and sends what it returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/crypto.h"
#include "sim/model.h"

namespace torvin::sim {

inline constexpr std::size_t kMaxLine = 8192;  // the server's input buffer

struct Session {
    int id = 0;
    std::string spid;
    std::string login;
    std::string challenge;  // offered by the last "auth"; one "resp" may use it
    int user = -1;          // index into Installation::users once logged in
    std::optional<Blowfish> replyKey;
    int calls = 0;
    bool LoggedIn() const { return user >= 0; }
};

struct EngineOptions {
    std::uint64_t seed = 1;
    double timeScale = 1.0;  // simulated seconds per real second
    SimTime start = 0;       // simulated time at start; 0: the real time
    // Time arguments only in the exact form clients send for each command, so that a client's
    // format slip is refused; false: any time ParseWireTime reads.
    bool strict = true;
};

class Engine {
  public:
    Engine(Installation installation, EngineOptions options = {});

    // One command line (without its line end) -> the whole reply, line ends included.
    // `corrupt`: the first record of a multi-record reply is replaced by a malformed one.
    std::string Handle(Session& s, const std::string& line, bool corrupt = false);

    // Simulated now.
    SimTime Now() const;
    // Moves simulated time on (tests, control channel).
    void Advance(SimTime seconds);
    // Lets live metrics follow their series: values, alarm levels, events opening and closing.
    void Tick();

    // Whoever may change the installation may change its events too.
    Installation& Inst() {
        openEventLevelsValid_ = false;
        return ins_;
    }
    const Installation& Inst() const { return ins_; }
    SimTime Startup() const { return startup_; }
    std::uint64_t Seed() const { return opt_.seed; }

    // Command name of a line (its first word), for fault matching and the audit log.
    static std::string CommandName(const std::string& line);
    // The line with the passwords of a change masked, and with `response` the challenge
    // response too.
    static std::string MaskSecrets(const std::string& line, bool response = false);

  private:
    struct Args;
    using Reply = std::string;

    Reply Records(const Session& s, std::vector<std::string> lines, bool corrupt) const;
    Reply Dispatch(Session& s, const std::string& cmd, Args& a, bool corrupt);
    // Strict mode: why the line is not in the exact form clients send for its command (blanks,
    // argument count, field forms); nullopt when it is, or the command has no fixed form.
    static std::optional<std::string> WireFormSlip(const Args& a);

    // Tree lines.
    std::string GroupLine(const SimGroup& g) const;
    std::string DeviceLine(const SimDevice& d) const;
    std::string ObjectLine(const SimObject& o) const;
    std::string InstanceLine(const SimInstance& i) const;
    std::string EventLine(const SimEvent& e) const;
    std::string StickyLine(const SimStickyNote& n) const;

    // Aggregated levels (children decide when there are any).
    int Level(const SimObject& o) const;
    int Level(const SimDevice& d) const;
    int Level(const SimGroup& g) const;
    int EventLevel(const SimInstance& i) const;
    // Open events' highest priority per instance key, built on first use after a change: a
    // tree reply asks for every instance, and a scan of all events per instance made large
    // installations with many events quadratic.
    const std::unordered_map<std::string, int>& OpenEventLevels() const;
    int EventLevel(const SimObject& o) const;
    int EventLevel(const SimDevice& d) const;
    int EventLevel(const SimGroup& g) const;

    struct Where {
        SimGroup* group = nullptr;
        SimDevice* device = nullptr;
        SimObject* object = nullptr;
        SimInstance* instance = nullptr;
    };
    Where FindGroup(const std::string& id);
    Where FindDevice(const std::string& id);
    Where FindObject(const std::string& deviceId, const std::string& name);
    Where FindInstance(const std::string& key);
    Where FindInstanceNumber(std::int64_t n);
    Where FindAny(const std::string& id);
    SimEvent* FindEvent(int id);
    const SimUser* FindUserById(const std::string& id) const;

    Installation ins_;
    // Where each instance was at start: instances are never added, and groups, devices and
    // objects never added or removed, so this finds an instance's object without a full scan,
    // and the instance itself at once unless removals before it moved it up.
    struct Place {
        std::uint32_t group, device, object, instance;
    };
    std::unordered_map<std::string, Place> placeOfInstance_;
    mutable std::unordered_map<std::string, int> openEventLevels_;
    mutable bool openEventLevelsValid_ = false;
    EngineOptions opt_;
    SimTime startup_;
    std::chrono::steady_clock::time_point realStart_;
    SimTime advanced_ = 0;
    std::mt19937_64 challengeRng_;
};

// Times on the wire.
std::string EventTimeText(SimTime t);  // "M/D/YYYY h:mm:ss AM"
// Accepts "Y-M-D[ H:M:S]", "Y/M/D[ H:M:S]", "M/D/Y[ H:M:S[ AM|PM]]" and 12-digit keys.
std::optional<SimTime> ParseWireTime(const std::string& text);
// Whether `text` has the shape `form`, in which "#" stands for one decimal digit and every
// other character for itself: "##/##/#### ##:##:##".
bool HasTimeForm(std::string_view text, std::string_view form);

// The forms clients send, by command.
inline constexpr std::string_view kNoteTimeForm = "##/##/#### ##:##:##";    // ASN
inline constexpr std::string_view kUpdateTimeForm = "####-##-## ##:##:##";  // ueve, ueve2
inline constexpr std::string_view kNoteStampForm = "####/##/## ##:##:##";   // ueve after anot
inline constexpr std::string_view kDayStartForm = "####-##-## 0:0:0";       // geve2, GSNU from
inline constexpr std::string_view kDayEndForm = "####-##-## 23:59:59";      // geve2, GSNU to
inline constexpr std::string_view kRangeFromForm = "####-##-##";            // HIST_DR2 from
inline constexpr std::string_view kRangeToForm = "####-##-## 23:00:00";     // HIST_DR2 to
inline constexpr std::string_view kSampleKeyForm = "############";          // GetSecondaryHistory

}  // namespace torvin::sim
