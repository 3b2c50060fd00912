/*
 * Answers a line-based monitoring protocol from an in-memory installation of groups, devices,
 * objects, instances (metrics), events, sticky notes and users. Handle splits each line into Args
 * and, in strict mode, checks its wire form. Dispatch then runs the command: spid, auth and resp
 * log in, and later commands read or change the tree, thresholds, chart options, events and notes.
 * Simulated time is the startup time plus manual advances plus scaled real time. Tick turns that
 * time into live values, severities and opened or closed events. Record replies pass through
 * Records, which encrypts the body once a login has set the session's reply key.
 */
#include "sim/engine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>

#include "common/codepage.h"
#include "sim/series.h"
#include "sim/utc_time.h"

namespace torvin::sim {

namespace {

// Fixed-point text with two decimals, as the record lines carry numbers: 2.5 gives "2.50" and 80
// gives "80.00".
std::string Fmt2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Texts from the installation travel inside ";"-separated lines.
std::string Field(const std::string& s) {
    // Each ";" becomes "," and each CR or LF becomes a blank, so a text can neither add fields nor
    // split a record line. For example, "a;b\nc" becomes "a,b c".
    std::string out = s;
    for (char& c : out)
        if (c == ';' || c == '\r' || c == '\n') c = (c == ';') ? ',' : ' ';
    return out;
}

// An empty text is sent as the word "NULL"; any other text is sent as Base64 of its wire encoding.
// This is the form in which GETTHRESHOLD returns threshold messages.
std::string B64OrNull(const std::string& s) {
    return s.empty() ? "NULL" : Base64Encode(ToWire(s));
}

// Accepts an optional leading minus and then digits only, at most 18 characters in all. Eighteen
// digits stay below the int64 limit, so strtoll cannot overflow. "-12" gives -12; "", "-", "+5", "
// 5" and "1.5" are refused.
bool ParseInt(const std::string& s, std::int64_t& out) {
    if (s.empty() || s.size() > 18) return false;
    std::size_t i = (s[0] == '-') ? 1 : 0;
    if (i == s.size()) return false;
    for (std::size_t k = i; k < s.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
    out = std::strtoll(s.c_str(), nullptr, 10);
    return true;
}

// The whole text must be consumed and the result must be finite. "3.5" passes and "3.5x" fails.
// "inf", "nan" and "1e400" (which overflows to infinity) are refused by the isfinite test.
bool ParseDouble(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end && *end == '\0' && std::isfinite(out);
}

// Only these exact spellings are accepted, so "True" is refused. The comma expression stores the
// value and then returns true.
bool ParseBoolWord(const std::string& s, bool& out) {
    if (s == "true" || s == "TRUE" || s == "1") return out = true, true;
    if (s == "false" || s == "FALSE" || s == "0") return out = false, true;
    return false;
}

// A note's text as the server stores it: each line break (CR LF or LF) becomes "<BR>" and
// each ";" becomes `semicolon`, so the text fits in one field of a record line.
std::string StoredNoteText(const std::string& text, const char* semicolon) {
    std::string clean;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR is dropped only when an LF follows it, so CR LF and LF both become one "<BR>" and a
        // lone CR stays in the text. With "," as `semicolon`, "a;b\r\nc" becomes "a,b<BR>c".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n')
            clean += "<BR>";
        else if (text[i] == ';')
            clean += semicolon;
        else
            clean += text[i];
    }
    return clean;
}

// The start of the UTC day holding t. The double modulo keeps the remainder non-negative before
// the epoch. For t = -3600: -3600 % 86400 is -3600, adding 86400 gives 82800, and -3600 - 82800 =
// -86400, the previous midnight.
SimTime MidnightOf(SimTime t) {
    return t - ((t % 86400) + 86400) % 86400;
}

// Step between history samples for a span, so that a chart gets a few hundred points.
SimTime StepForSpan(SimTime span) {
    // Each bound has an extra hour so that ranges padded by an hour, as HIST_DR2 sends them, keep
    // the finer step. One day at 300 s gives 288 samples, a week at 1800 s gives 336, and 30 days
    // at 7200 s gives 360.
    if (span <= 86400 + 3600) return 300;
    if (span <= 3 * 86400 + 3600) return 900;
    if (span <= 7 * 86400 + 3600) return 1800;
    if (span <= 31 * 86400) return 7200;
    if (span <= 100 * 86400) return 21600;
    return 86400;
}

// A command name fit to be named in an error text: letters, digits and "_" only, so that no
// refusal can carry "+OK" or "+ " (the client counts any reply holding either as success).
// Empty when the name is anything else.
std::string ShownName(const std::string& cmd) {
    // "GET_APPS" is shown as it stands. "a+OK", a name with a blank or punctuation, and any name
    // over 40 characters give the empty text, and the caller then uses a generic message.
    if (cmd.empty() || cmd.size() > 40) return {};
    for (char c : cmd)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return {};
    return cmd;
}

// A fixed line of many ";"-separated fields. Records puts it in place of the first record line
// when a reply is asked to be corrupt.
constexpr const char* kMalformed = "x!;x!;x!;x!;x!;x!;x!;x!;x!;x!;x!;x!;x!;x!;x!;x!;x!;x!;x!;x!";

}  // namespace

// UTC date and 12-hour time with month, day and year unpadded. Hour 0 shows as 12 AM, hour 12 as
// 12 PM and hour 13 as 1 PM. The epoch gives "1/1/1970 12:00:00 AM".
std::string EventTimeText(SimTime t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    int h = tm.tm_hour % 12;
    if (h == 0) h = 12;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d/%d/%d %d:%02d:%02d %s", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_year + 1900, h, tm.tm_min, tm.tm_sec, tm.tm_hour < 12 ? "AM" : "PM");
    return buf;
}

// Trailing whitespace is trimmed before parsing. Two shapes are read. One is twelve digits: year,
// month, day, hour and minute, with seconds left at 0. The other is three numbers joined by the
// same separator ('-' or '/'), optionally followed by h:m:s and an AM or PM word in any case. It
// returns nullopt when nothing fits or a field is out of range.
std::optional<SimTime> ParseWireTime(const std::string& text) {
    std::string s = text;
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    if (s.size() == 12 && std::all_of(s.begin(), s.end(), ::isdigit)) {
        // All twelve characters are digits, so every field is filled and the return value needs no
        // check.
        std::sscanf(s.c_str(), "%4d%2d%2d%2d%2d", &y, &mo, &d, &h, &mi);
    } else {
        int a = 0, b = 0, c = 0;
        char s1 = 0, s2 = 0;
        char suffix[8] = {0};
        // n counts the fields filled. Five means a date only, eight a date with a time, and nine a
        // time with a suffix word.
        int n = std::sscanf(s.c_str(), "%d%c%d%c%d %d:%d:%d %7s", &a, &s1, &b, &s2, &c, &h, &mi,
                            &se, suffix);
        // The separators must match each other and be '-' or '/', so a mixed "Y-M/D" is refused.
        if (n < 5 || s1 != s2 || (s1 != '-' && s1 != '/')) return std::nullopt;
        // Six or seven fields mean a time cut short after the hour or minute, which is refused.
        if (n != 5 && n < 8) return std::nullopt;
        // A first number above 31 can only be a year, so the order is Y M D. Otherwise it is read
        // as M D Y.
        if (a > 31)
            y = a, mo = b, d = c;
        else
            mo = a, d = b, y = c;
        std::string suf = suffix;
        for (char& ch : suf) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // Converts a 12-hour clock: "1:00:00 PM" becomes hour 13 and "12:30:00 AM" becomes hour 0.
        // A PM hour above 12 leaves the 0..23 range and is refused below.
        if (suf == "PM" && h != 12) h += 12;
        if (suf == "AM" && h == 12) h = 0;
        if (!suf.empty() && suf != "AM" && suf != "PM") return std::nullopt;
    }
    // The day is checked here only against 1..31, whatever the month.
    if (y < 1900 || y > 2100 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 ||
        mi > 59 || se < 0 || se > 59)
        return std::nullopt;
    return UtcTime(y, mo, d, h, mi, se);
}

// Length must match exactly. A '#' in `form` matches any one digit, and every other character must
// match itself. "07:30" fits "##:##"; "7:30" fails on length.
bool HasTimeForm(std::string_view text, std::string_view form) {
    if (text.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (form[i] == '#' ? !digit : text[i] != form[i]) return false;
    }
    return true;
}

// The words of a command line after its name.
struct Engine::Args {
    // Every blank-separated word of the line, with the command name at index 0.
    std::vector<std::string> w;
    std::string line;
    std::vector<std::size_t> starts;  // where each word begins in `line`

    // Only the space character separates words, and runs of spaces are skipped. "objs2  D1 " gives
    // words {"objs2", "D1"} with starts {0, 7}.
    explicit Args(const std::string& l) : line(l) {
        std::size_t i = 0;
        while (i < l.size()) {
            while (i < l.size() && l[i] == ' ') ++i;
            if (i >= l.size()) break;
            std::size_t j = l.find(' ', i);
            if (j == std::string::npos) j = l.size();
            starts.push_back(i);
            w.push_back(l.substr(i, j - i));
            i = j;
        }
    }
    // Index 0 is the first argument, that is w[1]. Callers check Count() or need() before
    // indexing.
    std::size_t Count() const { return w.size() > 0 ? w.size() - 1 : 0; }  // without the name
    const std::string& operator[](std::size_t i) const { return w[i + 1]; }
    // Argument i and everything after it (names may hold blanks).
    std::string Rest(std::size_t i) const {
        // Returns the text from argument i's first character to the end of the line, with trailing
        // blanks removed. Blanks inside are kept. In "ists2_1 D1 My  Object ", Rest(1) is "My
        // Object". It is empty when argument i is absent.
        if (i + 1 >= starts.size()) return {};
        std::string r = line.substr(starts[i + 1]);
        while (!r.empty() && r.back() == ' ') r.pop_back();
        return r;
    }
};

// The start time comes from the options when set and from the wall clock otherwise. The real-time
// anchor uses the steady clock, so wall-clock changes never move simulated time.
Engine::Engine(Installation installation, EngineOptions options)
    : ins_(std::move(installation)),
      opt_(options),
      startup_(options.start ? options.start : static_cast<SimTime>(std::time(nullptr))),
      realStart_(std::chrono::steady_clock::now()),
      challengeRng_(std::random_device{}()) {
    // Indexes every instance key by its position, not by address. For a repeated key, emplace
    // keeps the first place. FindInstance verifies each place before trusting it.
    for (std::uint32_t g = 0; g < ins_.groups.size(); ++g) {
        auto& devices = ins_.groups[g].devices;
        for (std::uint32_t d = 0; d < devices.size(); ++d) {
            auto& objects = devices[d].objects;
            for (std::uint32_t o = 0; o < objects.size(); ++o) {
                auto& instances = objects[o].instances;
                for (std::uint32_t i = 0; i < instances.size(); ++i)
                    placeOfInstance_.emplace(instances[i].key, Place{g, d, o, i});
            }
        }
    }
    // Sets every live instance's value and level before the first command. Tick treats this first
    // reading as the standing level, so it opens no event.
    Tick();
}

// Scaled real time is truncated to whole seconds. With timeScale 60, ten real seconds after
// startup add 600 simulated seconds, on top of any Advance.
SimTime Engine::Now() const {
    double real =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart_).count();
    return startup_ + advanced_ + static_cast<SimTime>(real * opt_.timeScale);
}

// Ticks at once so that levels, values and events already reflect the new time before the next
// command reads them.
void Engine::Advance(SimTime seconds) {
    advanced_ += seconds;
    Tick();
}

void Engine::Tick() {
    // Tick may open or close events, so the cached open-event levels are dropped before anything
    // else.
    openEventLevelsValid_ = false;
    SimTime now = Now();
    for (auto& g : ins_.groups)
        for (auto& d : g.devices)
            for (auto& o : d.objects)
                for (auto& in : o.instances) {
                    if (!in.series.live) continue;
                    // Reads the instance's series at the current simulated time, drawn from the
                    // fixed seed and the startup time.
                    Sample r = ReadingAt(in, opt_.seed, startup_, now);
                    // A reading with state 0 has no value. It takes level 10, the level ackh
                    // leaves alone and deli and delinact* remove.
                    int level = r.state == 0 ? 10 : LevelForValue(in.thresholds, r.value);
                    in.value = r.state == 0 ? "" : FormatValue(in, r.value);
                    // Only a change of level goes on to set severity and events; the value above
                    // is refreshed on every tick.
                    if (level == in.lastLiveLevel) continue;
                    int before = in.lastLiveLevel;
                    in.lastLiveLevel = level;
                    // An out-of-service instance keeps its shown severity, but lastLiveLevel still
                    // follows the reading. A later change therefore starts from the true level.
                    if (!in.outOfService) in.severity = level;
                    // The first reading is the level standing at startup, not a change: the
                    // installation's own events describe what stands, whatever the time of day.
                    if (before < 0 || !in.eventsEnabled || in.outOfService) continue;
                    // Entering the red band opens an event; going back to normal closes it.
                    if (level >= 7 && level <= 9 && (before < 7 || before > 9)) {
                        SimEvent e;
                        // Event ids come from one counter in the installation, so ids from Tick
                        // never repeat while the counter grows.
                        e.id = ins_.nextEventId++;
                        e.instanceKey = in.key;
                        e.type = 100;
                        e.start = now;
                        e.priority = 3;
                        e.label1 = d.name;
                        e.label2 = in.description;
                        e.correctiveActions =
                            "<CA><MSG>Check the case and move product if needed.</MSG>"
                            "<ACTION function=\"closeevent\">Product moved</ACTION></CA>";
                        ins_.events.push_back(std::move(e));
                    } else if (level < 4) {
                        for (auto& e : ins_.events)
                            if (e.instanceKey == in.key && !e.end && e.type == 100) e.end = now;
                    }
                }
}

std::string Engine::CommandName(const std::string& line) {
    // The text before the first blank, or the whole line when it has none.
    std::size_t i = line.find(' ');
    return line.substr(0, i);
}

// Returns a copy of the line fit for logging. CHANGEPASSWORD2 always has both its arguments
// hidden; a "resp" line is hidden only when `response` is set. Any other line is returned as it
// is.
std::string Engine::MaskSecrets(const std::string& line, bool response) {
    const std::string name = CommandName(line);
    if (name == "CHANGEPASSWORD2") return "CHANGEPASSWORD2 *** ***";
    if (response && name == "resp") return "resp ***";
    return line;
}

// ---- lookups ----

Engine::Where Engine::FindGroup(const std::string& id) {
    // The first group with this id, as a Where holding only the group. An empty Where means no
    // match.
    for (auto& g : ins_.groups)
        if (g.id == id) return {&g};
    return {};
}

Engine::Where Engine::FindDevice(const std::string& id) {
    // A linear scan over all groups. The first device with this id wins, and its group is returned
    // with it.
    for (auto& g : ins_.groups)
        for (auto& d : g.devices)
            if (d.id == id) return {&g, &d};
    return {};
}

Engine::Where Engine::FindObject(const std::string& deviceId, const std::string& name) {
    // The object is matched by exact, case-sensitive name within the one device that FindDevice
    // returns.
    Where w = FindDevice(deviceId);
    if (!w.device) return {};
    for (auto& o : w.device->objects)
        if (o.name == name) return {w.group, w.device, &o};
    return {};
}

Engine::Where Engine::FindInstance(const std::string& key) {
    // A stored place can be stale once instances have been erased, because later instances shift
    // down. Each index is bounds-checked and the key compared before use. Next the same object is
    // scanned, and last the whole tree.
    if (auto it = placeOfInstance_.find(key); it != placeOfInstance_.end()) {
        const Place& p = it->second;
        if (p.group < ins_.groups.size() && p.device < ins_.groups[p.group].devices.size() &&
            p.object < ins_.groups[p.group].devices[p.device].objects.size()) {
            SimGroup& g = ins_.groups[p.group];
            SimDevice& d = g.devices[p.device];
            SimObject& o = d.objects[p.object];
            if (p.instance < o.instances.size() && o.instances[p.instance].key == key)
                return {&g, &d, &o, &o.instances[p.instance]};
            for (auto& i : o.instances)
                if (i.key == key) return {&g, &d, &o, &i};
        }
    }
    for (auto& g : ins_.groups)
        for (auto& d : g.devices)
            for (auto& o : d.objects)
                for (auto& i : o.instances)
                    if (i.key == key) return {&g, &d, &o, &i};
    return {};
}

Engine::Where Engine::FindInstanceNumber(std::int64_t n) {
    // Matches the numeric instanceId, not the key, by a full scan; the first match wins.
    for (auto& g : ins_.groups)
        for (auto& d : g.devices)
            for (auto& o : d.objects)
                for (auto& i : o.instances)
                    if (i.instanceId == n) return {&g, &d, &o, &i};
    return {};
}

Engine::Where Engine::FindAny(const std::string& id) {
    // Groups are tried first, then devices, then instance keys, so an id shared by a group and a
    // device finds the group. Each found Where has group set, which lets callers test w.group.
    if (Where w = FindGroup(id); w.group) return w;
    if (Where w = FindDevice(id); w.device) return w;
    return FindInstance(id);
}

SimEvent* Engine::FindEvent(int id) {
    // The first event with this id, or nullptr.
    for (auto& e : ins_.events)
        if (e.id == id) return &e;
    return nullptr;
}

const SimUser* Engine::FindUserById(const std::string& id) const {
    // Matches the user id, not the login name.
    for (auto& u : ins_.users)
        if (u.id == id) return &u;
    return nullptr;
}

// ---- levels ----

int Engine::Level(const SimObject& o) const {
    // The highest instance severity, counting 10 for inactive ones. Instances with 0, 8 and 10
    // give 10. The object's own severity counts only when it has no instances.
    if (o.instances.empty()) return o.severity;
    int m = 0;
    for (auto& i : o.instances) m = std::max(m, i.severity);
    return m;
}
int Engine::Level(const SimDevice& d) const {
    // The device level is the highest of its objects' levels; its own severity counts only when it
    // has no objects.
    if (d.objects.empty()) return d.severity;
    int m = 0;
    for (auto& o : d.objects) m = std::max(m, Level(o));
    return m;
}
int Engine::Level(const SimGroup& g) const {
    // The group level is the highest device level; its own severity counts only when it has no
    // devices.
    if (g.devices.empty()) return g.severity;
    int m = 0;
    for (auto& d : g.devices) m = std::max(m, Level(d));
    return m;
}
const std::unordered_map<std::string, int>& Engine::OpenEventLevels() const {
    // Rebuilt lazily over every event, with the highest priority of each instance's open events.
    // Two open events of priorities 2 and 3 for one key give 3. Tick, and Handle for any command
    // other than a tree read, mark the cache stale.
    if (!openEventLevelsValid_) {
        openEventLevels_.clear();
        for (auto& e : ins_.events) {
            if (e.end) continue;
            auto [it, added] = openEventLevels_.emplace(e.instanceKey, e.priority);
            if (!added) it->second = std::max(it->second, e.priority);
        }
        openEventLevelsValid_ = true;
    }
    return openEventLevels_;
}

int Engine::EventLevel(const SimInstance& i) const {
    const auto& open = OpenEventLevels();
    auto it = open.find(i.key);
    // The stored eventSeverity raised to the priority of any open event of this instance.
    return it == open.end() ? i.eventSeverity : std::max(i.eventSeverity, it->second);
}
int Engine::EventLevel(const SimObject& o) const {
    // Each level above the instance takes the maximum of its own eventSeverity and its children's,
    // down to the open events.
    int m = o.eventSeverity;
    for (auto& i : o.instances) m = std::max(m, EventLevel(i));
    return m;
}
int Engine::EventLevel(const SimDevice& d) const {
    int m = d.eventSeverity;
    for (auto& o : d.objects) m = std::max(m, EventLevel(o));
    return m;
}
int Engine::EventLevel(const SimGroup& g) const {
    int m = g.eventSeverity;
    for (auto& d : g.devices) m = std::max(m, EventLevel(d));
    return m;
}

// ---- record lines ----

std::string Engine::GroupLine(const SimGroup& g) const {
    // Fields in order: id, name, description, an empty field, state, the computed level and event
    // level, device count, type and text2, each closed by ";". Free texts go through Field; the id
    // is sent as stored.
    return g.id + ";" + Field(g.name) + ";" + Field(g.description) + ";;" +
           std::to_string(g.state) + ";" + std::to_string(Level(g)) + ";" +
           std::to_string(EventLevel(g)) + ";" + std::to_string(g.devices.size()) + ";" +
           Field(g.groupType) + ";" + Field(g.text2) + ";";
}

std::string Engine::DeviceLine(const SimDevice& d) const {
    // Nineteen fields, each closed by ";". Among them are the computed Level at the eighth place
    // and EventLevel at the fifteenth. Flags are written as integers by to_string.
    std::string s = d.id + ";" + Field(d.name) + ";" + Field(d.os) + ";" + Field(d.ip) + ";" +
                    Field(d.description) + ";" + std::to_string(d.rights) + ";" +
                    std::to_string(d.state) + ";" + std::to_string(Level(d)) + ";" +
                    std::to_string(d.outOfService) + ";" + std::to_string(d.nodeClass) + ";" +
                    std::to_string(d.nodeState) + ";" + Field(d.applications) + ";" +
                    std::to_string(d.number) + ";" + Field(d.deviceType) + ";" +
                    std::to_string(EventLevel(d)) + ";" + std::to_string(d.canAck) + ";" +
                    std::to_string(d.canEditEvent) + ";" + std::to_string(d.canEditThreshold) +
                    ";" + std::to_string(d.canDisableMetric) + ";";
    return s;
}

std::string Engine::ObjectLine(const SimObject& o) const {
    // Nine fields with no closing ";". The order field is empty when unset, and the description
    // comes last.
    return Field(o.name) + ";" + std::to_string(Level(o)) + ";" + std::to_string(EventLevel(o)) +
           ";" + std::to_string(o.state) + ";" + std::to_string(o.outOfService) + ";" +
           std::to_string(o.nodeClass) + ";" + std::to_string(o.nodeState) + ";" +
           (o.order ? std::to_string(*o.order) : std::string()) + ";" + Field(o.description);
}

std::string Engine::InstanceLine(const SimInstance& i) const {
    // The key and data type are sent without Field. Three empty fields follow `dynamic` and one
    // follows `timer`. Severity is the stored one, but the event level is computed.
    return std::to_string(i.instanceId) + ";" + i.key + ";" + Field(i.description) + ";" +
           Field(i.value) + ";" + i.dataType + ";" + Field(i.units) + ";" +
           std::to_string(i.dynamic) + ";;;;" + std::to_string(i.state) + ";" +
           std::to_string(i.severity) + ";" + std::to_string(i.outOfService) + ";" +
           std::to_string(i.eventsEnabled) + ";" + std::to_string(i.commandsEnabled) + ";" +
           (i.order ? std::to_string(*i.order) : std::string()) + ";" +
           std::to_string(i.nodeClass) + ";" + std::to_string(i.nodeState) + ";" +
           std::to_string(EventLevel(i)) + ";" + std::to_string(i.hasTrackingData) + ";" +
           std::to_string(i.timer) + ";;" + std::to_string(i.realSiteType) + ";" +
           Field(i.labelSource) + ";";
}

std::string Engine::EventLine(const SimEvent& e) const {
    // FindInstance is not const, so the cast lets this reader look up the event's place. The group
    // and device ids stay empty when the key no longer resolves, for example after the instance
    // was deleted. The end field is empty while the event is open.
    auto* self = const_cast<Engine*>(this);
    Where w = self->FindInstance(e.instanceKey);
    std::string gid = w.group ? w.group->id : "", did = w.device ? w.device->id : "";
    return std::to_string(e.id) + ";;" + gid + ";" + did + ";" + Field(e.text4) + ";" +
           e.instanceKey + ";" + std::to_string(e.type) + ";" + EventTimeText(e.start) + ";" +
           (e.end ? EventTimeText(*e.end) : std::string()) + ";" + std::to_string(e.priority) +
           ";" + Field(e.correctiveActions) + ";" + Field(e.label1) + ";" + Field(e.label2) + ";" +
           Field(e.text13);
}

std::string Engine::StickyLine(const SimStickyNote& n) const {
    // For an instance note, the device, object and metric names come from the tree; an unresolved
    // key leaves device and metric empty. For a device note, the device name is looked up and the
    // stored object name is kept. The object name fills two fields.
    auto* self = const_cast<Engine*>(this);
    std::string device, object = n.objectName, metric;
    if (!n.instanceKey.empty()) {
        Where w = self->FindInstance(n.instanceKey);
        if (w.instance) {
            device = w.device->name;
            object = w.object->name;
            metric = w.instance->description;
        }
    } else if (Where w = self->FindDevice(n.deviceId); w.device) {
        device = w.device->name;
    }
    return std::to_string(n.id) + ";" + EventTimeText(n.time) + ";" + n.userId + ";" +
           n.instanceKey + ";" + Field(n.markup) + ";;" + Field(object) + ";" + Field(object) +
           ";" + Field(metric) + ";" + Field(device) + ";" + Field(n.text10);
}

// ---- replies ----

std::string Engine::Records(const Session& s, std::vector<std::string> lines, bool corrupt) const {
    // An empty set is just the head line, with no body and no "." terminator, and the corrupt flag
    // has no effect on it.
    if (lines.empty()) return "+OK 0 Records\r\n";
    if (corrupt) lines[0] = kMalformed;
    std::string plain;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) plain += "\r\n";
        // Lines are converted to the wire encoding and joined with CR LF.
        plain += ToWire(lines[i]);
    }
    // The head with its count stays plain even when the body is encrypted. Lines "a" and "b"
    // without a key give "+OK 2 Records\r\na\r\nb\r\n.\r\n". With a key, the body is one Base64
    // line of the padded ciphertext.
    std::string head = "+OK " + std::to_string(lines.size()) + " Records\r\n";
    if (s.replyKey) return head + Base64Encode(s.replyKey->EncryptPadded(plain)) + "\r\n.\r\n";
    return head + plain + "\r\n.\r\n";
}

namespace {

// The form of a command on the wire: its argument count; whether its last argument is a free
// text (an object name, a value) that may hold blanks; whether its line ends in a blank.
struct WireForm {
    // For forms without free text this is a maximum: more arguments are refused, while fewer pass
    // here and reach Dispatch's usage checks.
    std::size_t args = 0;
    bool freeText = false;
    bool trailingBlank = false;
};

const std::map<std::string, WireForm, std::less<>>& WireForms() {
    // Built once on first use. std::less<> lets the map be searched without building a key string.
    // {1, true} sets args and freeText, and {1, false, true} also sets trailingBlank.
    static const std::map<std::string, WireForm, std::less<>> forms = {
        {"spid", {1, true}},
        {"auth", {1, true}},
        {"resp", {1}},
        {"GET_APPS", {0}},
        {"checklogin", {0}},
        {"loginsettings", {0}},
        {"CHANGEPASSWORD2", {2}},
        {"gaoe2", {0}},
        {"grps4", {0}},
        {"hsts3", {1}},
        {"objs2", {1}},
        {"ists2_1", {2, true}},
        {"GML", {1}},
        {"ackh", {1}},
        {"deli", {1}},
        {"ackobj", {2}},
        {"delinactobj", {2}},
        {"ackinst", {1}},
        {"delinactinst", {1}},
        {"SetOOS", {1}},
        {"unsetOOS", {1}},
        {"SetObjOOS", {2, true}},
        {"unsetObjOOS", {2, true}},
        {"SetDevOOS", {1, false, true}},
        {"unsetDevOOS", {1, false, true}},
        {"GETTHRESHOLD", {1}},
        {"SetThreshold", {16}},
        {"GET_CHARTING_OPTIONS", {1}},
        {"GET_USER_CHARTING_OPTIONS", {0}},
        {"SET_CHARTING_OPTIONS", {16}},
        {"DBI", {1}},
        {"TIMEZONE", {4}},
        {"hist", {3}},
        {"HIST_DR2", {3}},
        {"GetSecondaryHistory", {4}},
        {"geve2", {3}},
        {"GetEvent", {1}},
        {"GetMostRecentEvent", {1}},
        {"GetMostRecentEventForDevice", {1}},
        {"GetMostRecentEventForObject", {2, true}},
        {"gnot", {2}},
        {"anot", {3}},
        {"ueve", {3}},
        {"ueve2", {5}},
        {"GETSHIPMENTFOREVENT", {1}},
        {"ADDSHIPPROP", {3, true}},
        {"DELSHIPPROP", {2}},
        {"GSNU", {3}},
        {"GSN", {5, true}},
        {"ASN", {5, true}},
        {"DSN", {1}},
        {"gusr", {1}},
        {"gcmd", {1}},
        {"scmd", {2, true}},
        {"get_sitemapinfo", {1}},
    };
    return forms;
}

// "%0.2f": an optional minus, digits, a point and two digits.
bool IsTwoDecimals(const std::string& s) {
    // "-3.50" and "80.00" pass. "3.5", ".50", "3." and "3" fail because the point must sit after
    // at least one digit and exactly two characters before the end.
    std::size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
    const std::size_t point = s.find('.', i);
    if (point == std::string::npos || point == i || s.size() != point + 3) return false;
    for (std::size_t k = i; k < s.size(); ++k)
        if (k != point && !std::isdigit(static_cast<unsigned char>(s[k]))) return false;
    return true;
}

// Whether a Base64 argument holds a text wrapped in the markup `open` ... `close`; "NULL" (the
// empty text) and a text that is no Base64 pass here (the command's own checks refuse them).
bool HasMarkup(const std::string& arg, std::string_view open, std::string_view close) {
    // "<NOTE ...>...</NOTE>" in Base64 passes for the NOTE tags; Base64 of a plain text fails.
    if (arg == "NULL") return true;
    const std::optional<std::string> text = Base64Decode(arg);
    return !text || (text->starts_with(open) && text->ends_with(close));
}

}  // namespace

std::optional<std::string> Engine::WireFormSlip(const Args& a) {
    // Commands absent from the table pass unchecked, and Dispatch answers them.
    const auto it = WireForms().find(a.w[0]);
    if (it == WireForms().end()) return std::nullopt;
    const WireForm& form = it->second;
    const std::string& cmd = it->first;  // a known name: safe to show
    auto slip = [&](const std::string& why) { return "Malformed " + cmd + ": " + why; };

    // Blanks: one between words, none before the name; a free text keeps its own.
    std::string_view fixed = a.line;
    // When the free text is present, only the line up to the end of the word before it is checked
    // for blanks. For "ists2_1 D1 My  Object" the checked part is "ists2_1 D1".
    if (form.freeText && a.starts.size() > form.args)
        fixed = fixed.substr(0, a.starts[form.args - 1] + a.w[form.args - 1].size());
    // These forms must end in exactly one blank. "SetDevOOS D1 " passes; "SetDevOOS D1" fails
    // here. "SetDevOOS D1  " fails below, since a blank remains after one is removed.
    if (form.trailingBlank) {
        if (!fixed.ends_with(' ')) return slip("the line ends in a blank");
        fixed.remove_suffix(1);
    }
    // A free-text form may end in a blank, because that blank belongs to the text.
    const bool endsInBlank = !form.freeText && fixed.ends_with(' ');
    if (fixed.starts_with(' ') || fixed.find("  ") != std::string_view::npos || endsInBlank)
        return slip("words are separated by single blanks");
    // Only surplus arguments are refused here. A free-text form's count is not checked, as its
    // text may hold any number of words.
    if (!form.freeText && a.Count() > form.args)
        return slip("it takes " + std::to_string(form.args) + " arguments");

    if (cmd == "TIMEZONE" && (a.Count() != 4 || a[1] != "NULL" || a[2] != "NULL" || a[3] != "NULL"))
        return slip("it takes the instance key and NULL NULL NULL");
    // Argument 1 is the enabled flag and argument 6 the custom-messages flag. Arguments 3 to 5 and
    // 10 to 12 are the six limits, each written with two decimals such as "90.00".
    if (cmd == "SetThreshold" && a.Count() == 16) {
        for (std::size_t k : {1, 6})
            if (a[k] != "true" && a[k] != "false") return slip("its flags are true or false");
        for (std::size_t k : {3, 4, 5, 10, 11, 12})
            if (!IsTwoDecimals(a[k])) return slip("its thresholds carry two decimals");
    }
    // ueve2 with resolution code 0 is refused here, although Dispatch itself accepts codes 0 to 5.
    if (cmd == "ueve2" && a.Count() == 5 && a[3] == "0")
        return slip("resolution code 0 is sent with ueve");
    if (cmd == "anot" && a.Count() == 3 && !HasMarkup(a[2], "<NOTE", "</NOTE>"))
        return slip("the note text needs its NOTE markup");
    if (cmd == "ASN" && a.Count() >= 5) {
        // Only one of the instance key (argument 0) and the device (argument 3) may be given; the
        // other must be "NULL".
        if (a[0] != "NULL" && a[3] != "NULL") return slip("an instance or a device, not both");
        if (!HasMarkup(a[2], "<SN>", "</SN>")) return slip("the note text needs its SN markup");
    }
    return std::nullopt;
}

std::string Engine::Handle(Session& s, const std::string& line, bool corrupt) {
    // Counted for every line, the empty one included, before any check.
    ++s.calls;
    Args a(line);
    // Any other command may open, close or change an event. The tree reads change none: the
    // open events' levels (rebuilt over every event) stay valid across a whole tree load.
    static const std::set<std::string, std::less<>> kTreeReads = {"grps4",   "hsts3", "objs2",
                                                                  "ists2_1", "GML",   "gaoe2"};
    if (a.w.empty() || !kTreeReads.count(a.w[0])) openEventLevelsValid_ = false;
    // Answered before the strict checks, so an empty or blank-only line always gets the ready
    // line.
    if (a.w.empty()) return "+OK TMS simulator ready\r\n";  // the greeting, and any empty line
    if (opt_.strict)
        if (std::optional<std::string> why = WireFormSlip(a)) return "-ERR " + *why + "\r\n";
    std::string cmd = a.w[0];
    // Refusals from the wire form never reach Dispatch, so no command with a malformed line
    // changes state.
    std::string r = Dispatch(s, cmd, a, corrupt);
    return r;
}

namespace {
std::string Err(const std::string& text) {
    // One "-ERR" line; no refusal text may contain "+OK", as ShownName's comment explains.
    return "-ERR " + text + "\r\n";
}
std::string Ok(const std::string& text = {}) {
    // A bare "+OK" for an empty text, otherwise "+OK " and the text.
    return text.empty() ? "+OK\r\n" : "+OK " + text + "\r\n";
}
}  // namespace

Engine::Reply Engine::Dispatch(Session& s, const std::string& cmd, Args& a, bool corrupt) {
    // At least n arguments; commands that need an exact count compare Count() themselves.
    auto need = [&](std::size_t n) { return a.Count() >= n; };
    auto usage = [&](const char* u) { return Err(std::string("Usage: ") + u); };
    auto b64 = [&](const std::string& w, std::string& out) {
        // The word "NULL" stands for the empty text. Anything else must decode as Base64 and is
        // then turned from the wire encoding. False means the Base64 was malformed, and the caller
        // answers badB64.
        if (w == "NULL") return out.clear(), true;
        auto d = Base64Decode(w);
        if (!d) return false;
        out = FromWire(*d);
        return true;
    };
    const std::string badB64 = Err("Malformed Base64 argument");
    // A time argument; strict: only in one of the forms clients send for this command.
    auto timeArg = [&](const std::string& text,
                       std::initializer_list<std::string_view> forms) -> std::optional<SimTime> {
        if (opt_.strict && std::none_of(forms.begin(), forms.end(),
                                        [&](std::string_view f) { return HasTimeForm(text, f); }))
            return std::nullopt;
        return ParseWireTime(text);
    };

    // ---- before login ----
    if (cmd == "spid") {
        // Rest(0) keeps blanks inside the id.
        if (!need(1)) return usage("spid <service provider id>");
        std::string id = a.Rest(0);
        auto lower = [](std::string x) {
            for (char& c : x) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return x;
        };
        // Compared without regard to case against the main id and every other one. An installation
        // with no main id accepts any id.
        const bool known =
            ins_.spid.empty() || lower(id) == lower(ins_.spid) ||
            std::any_of(ins_.otherSpids.begin(), ins_.otherSpids.end(),
                        [&](const std::string& other) { return lower(id) == lower(other); });
        if (!known) return Err("Unknown service provider id");
        // Stored for resp, which refuses a user bound to another provider.
        s.spid = id;
        return Ok("Service provider accepted");
    }
    if (cmd == "auth") {
        if (!need(1)) return usage("auth <login>");
        // A new auth drops any earlier login and reply key, so the session stays logged out until
        // resp succeeds.
        s.login = a.Rest(0);
        s.user = -1;
        s.replyKey.reset();
        // Printable, so that the client's text handling keeps it intact.
        char buf[40];
        // Each draw is zero-padded to 16 hex digits, which the 40-byte buffer holds.
        std::snprintf(buf, sizeof buf, "%016llx%016llx",
                      static_cast<unsigned long long>(challengeRng_()),
                      static_cast<unsigned long long>(challengeRng_()));
        s.challenge = buf;
        // The challenge goes out as a "+ " line carrying its Base64.
        return "+ " + Base64Encode(s.challenge) + "\r\n";
    }
    if (cmd == "resp") {
        if (!need(1)) return usage("resp <response>");
        if (s.challenge.empty()) return Err("No challenge offered: send auth first");
        std::string challenge = s.challenge;
        s.challenge.clear();  // one response per challenge
        const SimUser* user = nullptr;
        int index = -1;
        auto lower = [](std::string x) {
            for (char& c : x) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return x;
        };
        for (std::size_t i = 0; i < ins_.users.size(); ++i)
            if (lower(ins_.users[i].login) == lower(s.login)) user = &ins_.users[i], index = int(i);
        // The same text for an unknown login and a wrong password: it tells no one which
        // logins exist.
        const std::string failed = Err("Login failed: wrong e-mail address or password");
        if (!user) return failed;
        // The expected response is Base64 of the MD5 digest of "challenge|password" in the wire
        // encoding. The challenge was already cleared, so a failed try needs a new auth.
        auto digest = Md5(ToWire(challenge + "|" + user->password));
        std::string expected = Base64Encode(
            std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
        if (a[0] != expected) return failed;
        // Checked only after the password matched; a user with no provider may log in under any
        // accepted id.
        if (!user->spid.empty() && user->spid != s.spid)
            return Err("Login failed: this user belongs to another service provider");
        s.user = index;
        // From now on Records encrypts bodies with the MD5 of the password, a key the client can
        // also derive.
        auto key = Md5(ToWire(user->password));
        s.replyKey.emplace(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
        return Ok("Logged in");
    }
    if (!s.LoggedIn())
        return Err(ShownName(cmd).empty()
                       ? "Not logged in: this command needs a login first"
                       : "Not logged in: command " + ShownName(cmd) + " needs a login first");

    SimUser& user = ins_.users[s.user];
    const SimTime now = Now();

    // ---- login follow-ups ----
    if (cmd == "GET_APPS") {
        std::vector<std::string> l;
        for (auto& ap : ins_.apps) l.push_back(ap.name + ";" + ap.value);
        return Records(s, l, corrupt);
    }
    // Reports the user's stored login result, which a successful CHANGEPASSWORD2 sets to "0".
    if (cmd == "checklogin") return Ok(user.loginResult);
    if (cmd == "loginsettings") {
        if (!user.hasPolicy) return "+OK 0 Records\r\n";
        const SimPolicy& p = user.policy;
        // Eleven values, a fixed 0 first and then the policy fields in this order, joined by ";"
        // into one record.
        std::vector<int> f = {0,
                              p.carried1,
                              p.carried2,
                              p.requireDigit,
                              p.requireNonLetter,
                              p.requireUpper,
                              p.requireLower,
                              p.minLength,
                              p.maxRepeat,
                              p.historyCount,
                              p.carried10};
        std::string l;
        for (std::size_t i = 0; i < f.size(); ++i) l += (i ? ";" : "") + std::to_string(f[i]);
        return Records(s, {l}, corrupt);
    }
    if (cmd == "CHANGEPASSWORD2") {
        if (a.Count() != 2) return usage("CHANGEPASSWORD2 <new password> <current password>");
        // Both passwords arrive as wire text, not Base64.
        std::string fresh = FromWire(a[0]), current = FromWire(a[1]);
        if (current != user.password) return Err("The current password is wrong");
        if (user.hasPolicy) {
            const SimPolicy& p = user.policy;
            bool digit = false, lowerc = false, upperc = false, nonLetter = false;
            // maxRun is the longest run of one repeated character. "aaab" gives 3, which a
            // maxRepeat of 2 refuses. The empty text gives 0.
            int run = 1, maxRun = fresh.empty() ? 0 : 1;
            for (std::size_t i = 0; i < fresh.size(); ++i) {
                unsigned char c = static_cast<unsigned char>(fresh[i]);
                digit |= std::isdigit(c) != 0;
                lowerc |= std::islower(c) != 0;
                upperc |= std::isupper(c) != 0;
                nonLetter |= std::isalpha(c) == 0;
                run = (i > 0 && fresh[i] == fresh[i - 1]) ? run + 1 : 1;
                maxRun = std::max(maxRun, run);
            }
            // The rules are tested in this order, and only the first one that fails is reported.
            if (static_cast<int>(fresh.size()) < p.minLength)
                return Err("Password too short: at least " + std::to_string(p.minLength) +
                           " characters");
            if (p.requireDigit && !digit) return Err("Password must include at least one number");
            if (p.requireLower && !lowerc)
                return Err("Password must include at least one lower case character");
            if (p.requireUpper && !upperc)
                return Err("Password must include at least one upper case character");
            if (p.requireNonLetter && !nonLetter)
                return Err("Password must include at least one number or symbol");
            if (p.maxRepeat > 0 && maxRun > p.maxRepeat)
                return Err("Password has repeating characters. Max repeat is " +
                           std::to_string(p.maxRepeat));
        }
        // Checked after the policy, so a user with no policy still cannot set an empty password.
        if (fresh.empty()) return Err("The new password is empty");
        // A positive historyCount limits how many recent passwords are compared; without one,
        // every stored password is compared. The current password is always compared.
        std::size_t keep = user.recentPasswords.size();
        if (user.hasPolicy && user.policy.historyCount > 0)
            keep = std::min<std::size_t>(keep, user.policy.historyCount);
        bool recent = fresh == user.password;
        for (std::size_t i = 0; i < keep; ++i) recent |= user.recentPasswords[i] == fresh;
        // A reused password is reported as the record "1" rather than an error, and nothing
        // changes.
        if (recent) return Records(s, {"1"}, corrupt);
        // The replaced password goes to the front, so the newest entries are the ones compared
        // first.
        user.recentPasswords.insert(user.recentPasswords.begin(), user.password);
        user.password = fresh;
        user.loginResult = "0";
        return Records(s, {"0"}, corrupt);
    }

    // ---- tree loads ----
    // One record line per item, written by the Engine member `line`.
    auto recordsOf = [&](const auto& items, auto line) {
        std::vector<std::string> l;
        for (const auto& item : items) l.push_back((this->*line)(item));
        return Records(s, l, corrupt);
    };
    if (cmd == "gaoe2") {
        std::vector<std::string> l;
        // Only open events, those with no end, in stored order.
        for (auto& e : ins_.events)
            if (!e.end) l.push_back(EventLine(e));
        return Records(s, l, corrupt);
    }
    if (cmd == "grps4") return recordsOf(ins_.groups, &Engine::GroupLine);
    if (cmd == "hsts3") {
        if (!need(1)) return usage("hsts3 <group id>");
        Where w = FindGroup(a[0]);
        if (!w.group) return Err("Unknown group");
        return recordsOf(w.group->devices, &Engine::DeviceLine);
    }
    if (cmd == "objs2") {
        if (!need(1)) return usage("objs2 <device id>");
        Where w = FindDevice(a[0]);
        if (!w.device) return Err("Unknown device");
        return recordsOf(w.device->objects, &Engine::ObjectLine);
    }
    if (cmd == "ists2_1") {
        if (!need(2)) return usage("ists2_1 <device id> <object name>");
        // The object name is the rest of the line as wire text, so it may hold blanks; it is not
        // Base64 here.
        Where w = FindObject(a[0], FromWire(a.Rest(1)));
        if (!w.object) return Err("Unknown object of this device");
        return recordsOf(w.object->instances, &Engine::InstanceLine);
    }
    if (cmd == "GML") {
        if (!need(1)) return usage("GML <instance key>");
        Where w = FindInstance(a[0]);
        if (!w.instance) return Err("Unknown instance");
        std::vector<std::string> l;
        // Each label is its number and text; the text is not passed through Field.
        for (auto& [v, t] : w.instance->labels) l.push_back(std::to_string(v) + ";" + t);
        return Records(s, l, corrupt);
    }

    // ---- alarms, inactive metrics, out of service ----
    auto ackAll = [](SimObject& o) {
        // Severities 1 to 9 drop to 0. Inactive metrics (10) and already quiet ones are left as
        // they are.
        for (auto& i : o.instances)
            if (i.severity >= 1 && i.severity <= 9) i.severity = 0;
        if (o.severity >= 1 && o.severity <= 9) o.severity = 0;
    };
    auto ackDevice = [&](SimDevice& d) {
        for (auto& o : d.objects) ackAll(o);
        if (d.severity >= 1 && d.severity <= 9) d.severity = 0;
    };
    auto delInactive = [](SimObject& o) {
        // Removes the level-10 instances and returns how many went.
        auto n = o.instances.size();
        std::erase_if(o.instances, [](const SimInstance& i) { return i.severity == 10; });
        return n - o.instances.size();
    };
    if (cmd == "ackh" || cmd == "deli") {
        if (!need(1)) return usage((cmd + " <node id>").c_str());
        Where w = FindAny(a[0]);
        // Each FindAny result has group set, so an empty group means the id matched nothing.
        if (!w.group) return Err("Unknown node");
        std::size_t removed = 0;
        auto apply = [&](SimDevice& d) {
            if (cmd == "ackh")
                ackDevice(d);
            else
                for (auto& o : d.objects) removed += delInactive(o);
        };
        if (w.instance) {
            if (cmd == "ackh") {
                // An instance's severity is cleared only when it is at most 9, so an inactive
                // metric keeps its 10.
                if (w.instance->severity <= 9) w.instance->severity = 0;
            } else if (w.instance->severity == 10) {
                // Erased by address, which shifts later instances down; FindInstance's key check
                // copes with the stale places.
                std::erase_if(w.object->instances,
                              [&](const SimInstance& i) { return &i == w.instance; });
                removed = 1;
            }
        } else if (w.device) {
            apply(*w.device);
        } else {
            for (auto& d : w.group->devices) apply(d);
            // Only ackh touches the group's own severity; deli on a group removes inactive metrics
            // in every device.
            if (cmd == "ackh" && w.group->severity <= 9) w.group->severity = 0;
        }
        if (cmd == "ackh") return Ok("Alarms acknowledged");
        return Ok(std::to_string(removed) + " inactive metrics deleted");
    }
    if (cmd == "ackobj" || cmd == "delinactobj") {
        // Exactly two arguments, with the object name in Base64, unlike SetObjOOS, which takes it
        // as plain text.
        if (a.Count() != 2) return usage((cmd + " <device id> <Base64 object name>").c_str());
        std::string name;
        if (!b64(a[1], name)) return badB64;
        Where w = FindObject(a[0], name);
        if (!w.object) return Err("Unknown object of this device");
        if (cmd == "ackobj") {
            ackAll(*w.object);
            return Ok("Alarms acknowledged");
        }
        return Ok(std::to_string(delInactive(*w.object)) + " inactive metrics deleted");
    }
    if (cmd == "ackinst" || cmd == "delinactinst") {
        if (!need(1)) return usage((cmd + " <instance key>").c_str());
        Where w = FindInstance(a[0]);
        if (!w.instance) return Err("Unknown instance");
        if (cmd == "ackinst") {
            if (w.instance->severity <= 9) w.instance->severity = 0;
            return Ok("Alarms acknowledged");
        }
        // Only a metric at level 10 can be deleted.
        if (w.instance->severity != 10)
            return Err("The metric is active; only inactive metrics can be deleted");
        std::erase_if(w.object->instances, [&](const SimInstance& i) { return &i == w.instance; });
        return Ok("1 inactive metrics deleted");
    }
    auto oosObject = [](SimObject& o, int v) {
        // Marks the object and every one of its instances.
        o.outOfService = v;
        for (auto& i : o.instances) i.outOfService = v;
    };
    if (cmd == "SetOOS" || cmd == "unsetOOS") {
        if (!need(1)) return usage((cmd + " <instance key>").c_str());
        Where w = FindInstance(a[0]);
        if (!w.instance) return Err("Unknown instance");
        // The flag is 1 for SetOOS and 0 for unsetOOS. Tick then keeps the shown severity until
        // the flag clears.
        w.instance->outOfService = cmd == "SetOOS";
        return Ok();
    }
    if (cmd == "SetObjOOS" || cmd == "unsetObjOOS") {
        if (!need(2)) return usage((cmd + " <device id> <object name>").c_str());
        Where w = FindObject(a[0], FromWire(a.Rest(1)));
        if (!w.object) return Err("Unknown object of this device");
        oosObject(*w.object, cmd == "SetObjOOS");
        return Ok();
    }
    if (cmd == "SetDevOOS" || cmd == "unsetDevOOS") {
        if (!need(1)) return usage((cmd + " <device id>").c_str());
        Where w = FindDevice(a[0]);
        if (!w.device) return Err("Unknown device");
        int v = cmd == "SetDevOOS";
        w.device->outOfService = v;
        for (auto& o : w.device->objects) oosObject(o, v);
        return Ok();
    }

    // ---- thresholds and chart options ----
    if (cmd == "GETTHRESHOLD") {
        if (!need(1)) return usage("GETTHRESHOLD <instance key>");
        Where w = FindInstance(a[0]);
        if (!w.instance) return Err("Unknown instance");
        const SimThresholds& t = w.instance->thresholds;
        // Twenty fields in the order SetThreshold takes its arguments, after the key. Numbers have
        // two decimals, messages are Base64 or NULL, and the target settings come last.
        std::string l = w.instance->key + ";" + (t.enabled ? "1" : "0") + ";" +
                        std::to_string(t.mode) + ";" + Fmt2(t.upper[0]) + ";" + Fmt2(t.upper[1]) +
                        ";" + Fmt2(t.upper[2]) + ";" + (t.customMessages ? "1" : "0") + ";" +
                        B64OrNull(t.messages[0]) + ";" + B64OrNull(t.messages[1]) + ";" +
                        B64OrNull(t.messages[2]) + ";" + Fmt2(t.lower[0]) + ";" + Fmt2(t.lower[1]) +
                        ";" + Fmt2(t.lower[2]) + ";" + B64OrNull(t.messages[3]) + ";" +
                        B64OrNull(t.messages[4]) + ";" + B64OrNull(t.messages[5]) + ";" +
                        std::to_string(t.targetMode) + ";" + Fmt2(t.targetValue) + ";" +
                        Fmt2(t.targetUpper) + ";" + Fmt2(t.targetLower) + ";";
        return Records(s, {l}, corrupt);
    }
    if (cmd == "SetThreshold") {
        if (a.Count() != 16)
            return usage(
                "SetThreshold <key> <enabled> <mode> <upper g> <upper y> <upper r> <custom> <m1> "
                "<m2> <m3> <lower g> <lower y> <lower r> <m4> <m5> <m6>");
        Where w = FindInstance(a[0]);
        if (!w.instance) return Err("Unknown instance");
        // Edits a copy, so the stored thresholds change only when every argument and check below
        // passes.
        SimThresholds t = w.instance->thresholds;
        std::int64_t mode = 0;
        if (!ParseBoolWord(a[1], t.enabled)) return Err("Enabled must be true or false");
        if (!ParseInt(a[2], mode) || mode < 0 || mode > 2) return Err("Mode must be 0, 1 or 2");
        t.mode = static_cast<int>(mode);
        // Argument positions of the upper green, yellow and red limits, then the lower ones.
        int numIdx[6] = {3, 4, 5, 10, 11, 12};
        for (int k = 0; k < 6; ++k) {
            double v;
            if (!ParseDouble(a[numIdx[k]], v)) return Err("Thresholds must be numbers");
            (k < 3 ? t.upper[k] : t.lower[k - 3]) = v;
        }
        if (!ParseBoolWord(a[6], t.customMessages))
            return Err("Custom messages must be true or false");
        int msgIdx[6] = {7, 8, 9, 13, 14, 15};
        for (int k = 0; k < 6; ++k)
            if (!b64(a[msgIdx[k]], t.messages[k])) return badB64;
        // The order is checked only while enabled and only for the bands the mode uses. Mode 0
        // checks upper, 1 checks lower, and 2 checks both. Upper 80, 90, 95 passes; upper 95, 90,
        // 80 fails.
        if (t.enabled && (t.mode == 0 || t.mode == 2) &&
            !(t.upper[2] >= t.upper[1] && t.upper[1] >= t.upper[0]))
            return Err("Upper thresholds must satisfy red >= yellow >= green");
        if (t.enabled && (t.mode == 1 || t.mode == 2) &&
            !(t.lower[0] >= t.lower[1] && t.lower[1] >= t.lower[2]))
            return Err("Lower thresholds must satisfy green >= yellow >= red");
        w.instance->thresholds = t;
        return Ok("Thresholds saved");
    }
    auto optionsLine = [](const SimChartOptions& c, int tracking) {
        std::string l = Field(c.name) + ";" + std::to_string(c.chartType) + ";" +
                        std::to_string(c.scaling) + ";" + Fmt2(c.yMax) + ";" + Fmt2(c.yMin) + ";" +
                        Fmt2(c.stdevClip) + ";" + std::to_string(c.normalize) + ";" +
                        Field(c.extra);
        // The seven line settings follow the text, and the tracking flag closes the line.
        for (int v : c.lines) l += ";" + std::to_string(v);
        return l + ";" + std::to_string(tracking) + ";";
    };
    if (cmd == "GET_CHARTING_OPTIONS") {
        if (!need(1)) return usage("GET_CHARTING_OPTIONS <instance key>");
        Where w = FindInstance(a[0]);
        if (!w.instance) return Err("Unknown instance");
        if (w.instance->chartOptions)
            return Records(s, {optionsLine(*w.instance->chartOptions, w.instance->hasTrackingData)},
                           corrupt);
        // Nothing stored: a tracked metric says so with no record; others get the defaults.
        if (w.instance->hasTrackingData) return "+OK 0 Records\r\n";
        return Records(s, {optionsLine(SimChartOptions{}, 0)}, corrupt);
    }
    if (cmd == "GET_USER_CHARTING_OPTIONS")
        return Records(s, {optionsLine(user.chartOptions, 0)}, corrupt);
    if (cmd == "SET_CHARTING_OPTIONS") {
        if (a.Count() != 16)
            return usage(
                "SET_CHARTING_OPTIONS <key> <name> <type> <scaling> <ymax> <ymin> <stdev> "
                "<normalize> <text> <target> <red> <yellow> <green> <green low> <yellow low> <red "
                "low>");
        Where w = FindInstance(a[0]);
        if (!w.instance) return Err("Unknown instance");
        SimChartOptions c;
        // NULL is stored as one blank, as is the free text below.
        c.name = a[1] == "NULL" ? " " : FromWire(a[1]);
        std::int64_t n;
        if (!ParseInt(a[2], n) || n < 0 || n > 3) return Err("Chart type must be 0 to 3");
        c.chartType = static_cast<int>(n);
        if (!ParseInt(a[3], n) || n < 0 || n > 7) return Err("Scaling must be 0 to 7");
        c.scaling = static_cast<int>(n);
        if (!ParseDouble(a[4], c.yMax) || !ParseDouble(a[5], c.yMin) ||
            !ParseDouble(a[6], c.stdevClip))
            return Err("Y maximum, y minimum and deviations must be numbers");
        if (!ParseInt(a[7], n) || n < 0 || n > 1) return Err("Normalise must be 0 or 1");
        c.normalize = static_cast<int>(n);
        c.extra = a[8] == "NULL" ? " " : FromWire(a[8]);
        // Arguments 9 to 15 are the seven line settings, each -1, 0 or 1.
        for (int k = 0; k < 7; ++k) {
            if (!ParseInt(a[9 + k], n) || n < -1 || n > 1)
                return Err("Line settings must be -1, 0 or 1");
            c.lines[k] = static_cast<int>(n);
        }
        w.instance->chartOptions = c;
        return Ok("Charting options saved");
    }

    // ---- chart data ----
    if (cmd == "DBI") {
        // The interval key of the current simulated time, a blank, and the same time as event
        // text.
        return Records(s, {IntervalKey(now) + " " + EventTimeText(now)}, corrupt);
    }
    if (cmd == "TIMEZONE") {
        if (!need(1)) return usage("TIMEZONE <instance key> NULL NULL NULL");
        // The installation's one time zone, whichever instance key is sent.
        return Records(s, {ins_.timeZone}, corrupt);
    }
    auto historyLines = [&](const SimInstance& in, SimTime from, SimTime to) {
        std::vector<std::string> l;
        // Clipped to now + 1 so that no sample lies in the simulated future.
        to = std::min(to, now + 1);
        for (const Sample& smp :
             History(in, opt_.seed, startup_, from, to, StepForSpan(to - from))) {
            char buf[96];
            // Each sample becomes "interval key;value;count;state", with the value rounded to two
            // decimals.
            std::snprintf(buf, sizeof buf, "%s;%.2f;%d;%d", IntervalKey(smp.time).c_str(),
                          smp.value, smp.count, smp.state);
            l.push_back(buf);
        }
        return l;
    };
    if (cmd == "hist") {
        if (a.Count() != 3) return usage("hist <instance key> <period> <day offset>");
        Where w = FindInstance(a[0]);
        if (!w.instance) return Err("Unknown instance");
        std::int64_t period, offset;
        if (!ParseInt(a[1], period) || !ParseInt(a[2], offset) || offset > 0 || offset < -36500)
            return Err("Period and day offset must be numbers, the offset 0 or less");
        // Period codes map to days: 0 is 1 day, 10 is 3, 20 is 7, 30 is 30 and 40 is 365.
        std::map<std::int64_t, int> days = {{0, 1}, {10, 3}, {20, 7}, {30, 30}, {40, 365}};
        if (!days.count(period)) return Err("Unknown period (0, 10, 20, 30 or 40)");
        // The range ends at the midnight that closes the offset day. With offset -1 and period 0,
        // it runs from yesterday's midnight to today's. With offset 0 and period 20, it covers the
        // last seven days up to tonight, clipped to now.
        SimTime end = MidnightOf(now) + (offset + 1) * 86400;
        SimTime start = end - days[period] * 86400;
        return Records(s, historyLines(*w.instance, start, end), corrupt);
    }
    if (cmd == "HIST_DR2") {
        if (a.Count() != 3) return usage("HIST_DR2 <instance key> <Base64 from> <Base64 to>");
        Where w = FindInstance(a[0]);
        if (!w.instance) return Err("Unknown instance");
        std::string f, t;
        if (!b64(a[1], f) || !b64(a[2], t)) return badB64;
        auto from = timeArg(f, {kRangeFromForm}), to = timeArg(t, {kRangeToForm});
        if (!from || !to || *to < *from) return Err("Malformed date range");
        // The 400-day limit keeps the series short; StepForSpan gives daily steps past 100 days.
        if (*to - *from > 400LL * 86400) return Err("Date range longer than 400 days");
        // An extra hour is added so that the sample keyed at the range's last hour is included.
        return Records(s, historyLines(*w.instance, *from, *to + 3600), corrupt);
    }
    if (cmd == "GetSecondaryHistory") {
        if (a.Count() != 4) return usage("GetSecondaryHistory <key> {<secondary key>} <from> <to>");
        // The identifier in braces: single, or doubled as the request's literal braces make of
        // an identifier the web side sent braced. Bare only when lenient.
        std::string sec = a[1];
        // A 40-character "{{id}}" loses one brace at each end, leaving 38 characters.
        if (sec.size() == 40 && sec.starts_with("{{") && sec.ends_with("}}"))
            sec = sec.substr(1, 38);
        else if (!opt_.strict && sec.size() == 36)
            sec = "{" + sec + "}";
        // The id must now be 38 characters with "{" first and its only other brace last, at index
        // 37.
        if (sec.size() != 38 || sec.front() != '{' || sec.find_first_of("{}", 1) != 37)
            return Err("Malformed secondary instance id");
        Where w = FindInstance(sec);
        if (!w.instance) return Err("Unknown secondary instance");
        auto from = timeArg(a[2], {kSampleKeyForm}), to = timeArg(a[3], {kSampleKeyForm});
        if (!from || !to || *to < *from) return Err("Malformed sample keys");
        SimTime step = StepForSpan(*to - *from);
        // One step is added to the end so that the sample keyed at `to` is included.
        return Records(s, historyLines(*w.instance, *from, *to + step), corrupt);
    }

    // ---- events ----
    auto eventsOf = [&](auto pred) {
        std::vector<const SimEvent*> v;
        for (auto& e : ins_.events)
            if (pred(e)) v.push_back(&e);
        return v;
    };
    auto lines = [&](const std::vector<const SimEvent*>& v) {
        std::vector<std::string> l;
        for (auto* e : v) l.push_back(EventLine(*e));
        return l;
    };
    auto mostRecent = [&](auto pred) -> Reply {
        // The latest start wins, and for equal starts the higher event id wins.
        const SimEvent* best = nullptr;
        for (auto& e : ins_.events)
            if (pred(e) &&
                (!best || e.start > best->start || (e.start == best->start && e.id > best->id)))
                best = &e;
        // No match is an empty set, not an error.
        if (!best) return "+OK 0 Records\r\n";
        return Records(s, {EventLine(*best)}, corrupt);
    };
    if (cmd == "geve2") {
        if (a.Count() != 3) return usage("geve2 <instance key> <Base64 from> <Base64 to>");
        std::string f, t;
        if (!b64(a[1], f) || !b64(a[2], t)) return badB64;
        auto from = timeArg(f, {kDayStartForm}), to = timeArg(t, {kDayEndForm});
        if (!from || !to) return Err("Malformed time range");
        std::string key = a[0];
        // Events overlapping the range: started by `to` and not ended before `from`. Open events
        // count as still running.
        return Records(s, lines(eventsOf([&](const SimEvent& e) {
                           return e.instanceKey == key && e.start <= *to &&
                                  (!e.end || *e.end >= *from);
                       })),
                       corrupt);
    }
    if (cmd == "GetEvent") {
        // The argument is the numeric id of an event metric's instance, never an event id: the
        // reply is the latest event of that instance.
        std::int64_t n;
        if (a.Count() != 1 || !ParseInt(a[0], n)) return usage("GetEvent <instance number>");
        Where w = FindInstanceNumber(n);
        // An unknown number gives an empty set, not an error.
        if (!w.instance) return "+OK 0 Records\r\n";
        std::string key = w.instance->key;
        return mostRecent([&](const SimEvent& e) { return e.instanceKey == key; });
    }
    if (cmd == "GetMostRecentEvent") {
        if (!need(1)) return usage("GetMostRecentEvent <instance key>");
        if (!FindInstance(a[0]).instance) return Err("Unknown instance");
        std::string key = a[0];
        return mostRecent([&](const SimEvent& e) { return e.instanceKey == key; });
    }
    if (cmd == "GetMostRecentEventForDevice") {
        if (!need(1)) return usage("GetMostRecentEventForDevice <device id>");
        Where w = FindDevice(a[0]);
        if (!w.device) return Err("Unknown device");
        // Keys of every instance of the device, across all its objects.
        std::set<std::string> keys;
        for (auto& o : w.device->objects)
            for (auto& i : o.instances) keys.insert(i.key);
        return mostRecent([&](const SimEvent& e) { return keys.count(e.instanceKey) > 0; });
    }
    if (cmd == "GetMostRecentEventForObject") {
        if (!need(2)) return usage("GetMostRecentEventForObject <device id> <object name>");
        Where w = FindObject(a[0], FromWire(a.Rest(1)));
        if (!w.object) return Err("Unknown object of this device");
        std::set<std::string> keys;
        for (auto& i : w.object->instances) keys.insert(i.key);
        return mostRecent([&](const SimEvent& e) { return keys.count(e.instanceKey) > 0; });
    }
    if (cmd == "gnot") {
        std::int64_t id;
        // The event must belong to the given instance key; a known event id under another key is
        // refused.
        if (a.Count() != 2 || !ParseInt(a[1], id)) return usage("gnot <instance key> <event id>");
        SimEvent* e = FindEvent(static_cast<int>(id));
        if (!e || e->instanceKey != a[0]) return Err("Unknown event for this instance");
        std::vector<std::string> l;
        int n = 0;
        // Notes are numbered from 1 in stored order, with the event id repeated on each line.
        for (auto& note : e->notes)
            l.push_back(std::to_string(++n) + ";" + EventTimeText(note.time) + ";" + note.userId +
                        ";" + std::to_string(e->id) + ";" + Field(note.markup));
        return Records(s, l, corrupt);
    }
    if (cmd == "anot") {
        std::int64_t id;
        if (a.Count() != 3 || !ParseInt(a[1], id))
            return usage("anot <instance key> <event id> <Base64 note>");
        SimEvent* e = FindEvent(static_cast<int>(id));
        if (!e || e->instanceKey != a[0]) return Err("Unknown event for this instance");
        std::string text;
        if (!b64(a[2], text)) return badB64;
        if (text.empty()) return Err("Empty note");
        // The journal keeps note markup; a plain text becomes a note of its own.
        if (text.rfind("<NOTE", 0) != 0)
            text = "<NOTE severity=\"" + std::to_string(e->priority) + "\"><MSG>" + text +
                   "</MSG></NOTE>";
        // Each ";" in the stored note becomes ",", and line breaks become "<BR>".
        e->notes.push_back({now, user.id, StoredNoteText(text, ",")});
        return Ok("Note added");
    }
    if (cmd == "ueve" || cmd == "ueve2") {
        std::int64_t id;
        if ((cmd == "ueve" ? a.Count() != 3 : a.Count() != 5) || !ParseInt(a[1], id))
            return cmd == "ueve" ? usage("ueve <instance key> <event id> <Base64 time|NULL>")
                                 : usage(
                                       "ueve2 <instance key> <event id> <Base64 time|NULL> <code> "
                                       "<Base64 text>");
        SimEvent* e = FindEvent(static_cast<int>(id));
        if (!e || e->instanceKey != a[0]) return Err("Unknown event for this instance");
        // No time comes as the word "NULL" (a note's follow-up) or as its Base64 (an event
        // update); both keep the stored end. The update stamps "Y-M-D", the note's follow-up
        // "Y/M/D"; "ueve2" comes only from the update.
        std::string t;
        if (!b64(a[2], t)) return badB64;
        if (a[2] == "NULL" && cmd == "ueve2" && opt_.strict)
            return Err("Malformed time: no time is sent as Base64 of NULL");
        std::optional<SimTime> when;
        if (!t.empty() && t != "NULL") {
            when = cmd == "ueve" ? timeArg(t, {kUpdateTimeForm, kNoteStampForm})
                                 : timeArg(t, {kUpdateTimeForm});
            if (!when) return Err("Malformed time");
        }
        if (cmd == "ueve2") {
            std::int64_t code;
            std::string text;
            // The code and text are stored before the end time is applied.
            if (!ParseInt(a[3], code) || code < 0 || code > 5)
                return Err("Resolution code must be 0 to 5");
            if (!b64(a[4], text)) return badB64;
            e->resolution = static_cast<int>(code);
            e->resolutionText = text;
        }
        // A time closes the event then; "NULL" leaves its end as it is.
        if (when) e->end = std::max(*when, e->start);
        return Ok("Event updated");
    }
    if (cmd == "GETSHIPMENTFOREVENT") {
        std::int64_t id;
        if (a.Count() != 1 || !ParseInt(a[0], id)) return usage("GETSHIPMENTFOREVENT <event id>");
        SimEvent* e = FindEvent(static_cast<int>(id));
        if (!e) return Err("Unknown event");
        if (!e->shipment) return "+OK 0 Records\r\n";
        const SimEventShipment& sh = *e->shipment;
        return Records(
            s,
            {std::to_string(e->id) + ";" + Field(sh.poNumber) + ";" + Field(sh.supplier1) + ";" +
             Field(sh.supplier2) + ";" + Field(sh.distributor1) + ";" + Field(sh.distributor2) +
             ";" + Field(sh.customer)},
            corrupt);
    }
    if (cmd == "ADDSHIPPROP" || cmd == "DELSHIPPROP") {
        std::int64_t id;
        bool add = cmd == "ADDSHIPPROP";
        if ((add ? a.Count() < 3 : a.Count() != 2) || !ParseInt(a[0], id))
            return add ? usage("ADDSHIPPROP <event id> <name> <value>")
                       : usage("DELSHIPPROP <event id> <name>");
        SimEvent* e = FindEvent(static_cast<int>(id));
        if (!e) return Err("Unknown event");
        std::string name = a[1];
        // Any property of this name is removed first, so ADDSHIPPROP replaces it. DELSHIPPROP of
        // an absent name still answers +OK.
        std::erase_if(e->shipmentProperties, [&](auto& p) { return p.first == name; });
        // The value is the rest of the line as wire text and may hold blanks.
        if (add) e->shipmentProperties.emplace_back(name, FromWire(a.Rest(2)));
        return Ok();
    }

    // ---- sticky notes ----
    if (cmd == "GSNU") {
        if (a.Count() != 3) return usage("GSNU <instance key> <Base64 from> <Base64 to>");
        std::string f, t;
        if (!b64(a[1], f) || !b64(a[2], t)) return badB64;
        auto from = timeArg(f, {kDayStartForm}), to = timeArg(t, {kDayEndForm});
        if (!from || !to) return Err("Malformed time range");
        std::vector<std::string> l;
        // Only notes on this instance key whose time lies in the inclusive range.
        for (auto& n : ins_.stickyNotes)
            if (n.instanceKey == a[0] && n.time >= *from && n.time <= *to)
                l.push_back(StickyLine(n));
        return Records(s, l, corrupt);
    }
    if (cmd == "GSN") {
        if (a.Count() < 5)
            return usage("GSN <instance|NULL> NULL NULL <device|NULL> <object|NULL>");
        std::vector<std::string> l;
        // With an instance key, only that instance's notes are returned.
        if (a[0] != "NULL") {
            if (!FindInstance(a[0]).instance) return Err("Unknown instance");
            for (auto& n : ins_.stickyNotes)
                if (n.instanceKey == a[0]) l.push_back(StickyLine(n));
            return Records(s, l, corrupt);
        }
        // The object name is the rest of the line as wire text; "NULL" means the whole device.
        std::string objName = a.Rest(4) == "NULL" ? "" : FromWire(a.Rest(4));
        Where w = objName.empty() ? FindDevice(a[3]) : FindObject(a[3], objName);
        if (!w.device || (!objName.empty() && !w.object)) return Err("Unknown device or object");
        std::set<std::string> keys;
        for (auto& o : w.device->objects)
            if (!w.object || &o == w.object)
                for (auto& i : o.instances) keys.insert(i.key);
        for (auto& n : ins_.stickyNotes) {
            // A device or object note matches by device id and, for an object, by name. An
            // instance note matches when its key belongs to the chosen device or object.
            bool in = n.instanceKey.empty() ? n.deviceId == w.device->id &&
                                                  (!w.object || n.objectName == w.object->name)
                                            : keys.count(n.instanceKey) > 0;
            if (in) l.push_back(StickyLine(n));
        }
        return Records(s, l, corrupt);
    }
    if (cmd == "ASN") {
        if (a.Count() < 5)
            return usage(
                "ASN <instance|NULL> <Base64 time> <Base64 text> <device|NULL> <object|NULL>");
        SimStickyNote n;
        std::string t, text;
        if (!b64(a[1], t) || !b64(a[2], text)) return badB64;
        auto when = timeArg(t, {kNoteTimeForm});
        if (!when) return Err("Malformed note time");
        if (text.empty()) return Err("Empty sticky note");
        n.time = *when;
        n.userId = user.id;
        // A note is bound to an instance, or else to a device and an optional object name, never
        // to both.
        if (a[0] != "NULL") {
            if (!FindInstance(a[0]).instance) return Err("Unknown instance");
            n.instanceKey = a[0];
        } else {
            std::string objName = a.Rest(4) == "NULL" ? "" : FromWire(a.Rest(4));
            Where w = objName.empty() ? FindDevice(a[3]) : FindObject(a[3], objName);
            if (!w.device || (!objName.empty() && !w.object))
                return Err("Unknown device or object");
            n.deviceId = w.device->id;
            n.objectName = objName;
        }
        // A plain text has each ";" escaped as "%3B" before it is wrapped. Markup that is already
        // given gets the same escaping from StoredNoteText.
        if (text.rfind("<SN>", 0) != 0) {
            std::string esc;
            for (char c : text) esc += (c == ';') ? std::string("%3B") : std::string(1, c);
            text = "<SN><MSG>" + esc + "</MSG></SN>";
        }
        n.markup = StoredNoteText(text, "%3B");
        // Ids come from the installation's counter. The reply carries the new id, which DSN takes
        // to delete the note.
        n.id = ins_.nextNoteId++;
        ins_.stickyNotes.push_back(n);
        return Ok(std::to_string(n.id));
    }
    if (cmd == "DSN") {
        std::int64_t id;
        if (a.Count() != 1 || !ParseInt(a[0], id)) return usage("DSN <note id>");
        auto before = ins_.stickyNotes.size();
        // Every note with this id is removed; no match is reported as an error.
        std::erase_if(ins_.stickyNotes, [&](const SimStickyNote& n) { return n.id == id; });
        if (before == ins_.stickyNotes.size()) return Err("Unknown sticky note");
        return Ok("Sticky note deleted");
    }
    if (cmd == "gusr") {
        if (a.Count() != 1) return usage("gusr <user id>");
        const SimUser* u = FindUserById(a[0]);
        if (!u) return Err("Unknown user");
        // The address stands third however the fields are counted.
        return Records(
            s, {u->id + ";" + Field(u->email) + ";" + Field(u->email) + ";" + Field(u->name)},
            corrupt);
    }

    // ---- device commands, site maps ----
    if (cmd == "gcmd") {
        if (!need(1)) return usage("gcmd <node id>");
        if (!FindAny(a[0]).group) return Err("Unknown node");
        // Any known node is offered the same two commands.
        return Ok("on;off;");
    }
    if (cmd == "scmd") {
        if (a.Count() != 2) return usage("scmd <node id> <Base64 command>");
        std::string c;
        if (!b64(a[1], c) || c.empty()) return badB64;
        // Commands are stored on the instance or device. A group id finds only a group and is
        // refused.
        Where w = FindAny(a[0]);
        if (w.instance)
            w.instance->commandsReceived.push_back(c);
        else if (w.device)
            w.device->commandsReceived.push_back(c);
        else
            return Err("Commands go to a device or a metric");
        return Ok("Command sent");
    }
    if (cmd == "get_sitemapinfo") {
        if (!need(1)) return usage("get_sitemapinfo <device id>");
        Where w = FindDevice(a[0]);
        if (!w.device) return Err("Unknown device");
        std::vector<std::string> l;
        // Each site-map entry is a pair sent as "x;y;".
        for (auto& [x, y] : w.device->siteMap) l.push_back(x + ";" + y + ";");
        return Records(s, l, corrupt);
    }

    // Reached by any name no branch above handles. The name is echoed only when ShownName accepts
    // it.
    return Err(ShownName(cmd).empty() ? "Unknown command" : "Unknown command " + ShownName(cmd));
}

}  // namespace torvin::sim
