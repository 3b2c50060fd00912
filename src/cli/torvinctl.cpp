// torvinctl: the command-line client on the same core as the desktop client.
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/settings_table.h"
#include "app/update_checker.h"
#include "chart/chart_window_logic.h"
#include "chart/overlays.h"
#include "cli/chart_command.h"
#include "cli/cli_settings.h"
#include "cli/terminal_host.h"
#include "cli/tree_mirror.h"
#include "cli/tree_render.h"
#include "cli/user_command_cli.h"
#include "common/trace.h"
#include "common/version.h"
#include "connection/connection_thread.h"
#include "events/compliance_journal.h"
#include "hvlib/web/hv_service.h"
#include "platform/qt/chart_image_export.h"
#include "platform/qt/keychain_credential_store.h"
#include "platform/qt/qsettings_backend.h"

namespace {

using namespace torvin;
using namespace torvin::cli;

// Set by the signal handler and polled by every wait in the commands. Once true it stays true for
// the run, so each command ends with "interrupted" at its next check, and watch leaves its loop.
std::atomic<bool> g_interrupted{false};
// A signal writes a byte here so that a waiting thread learns of it at once (a wait on a
// condition cannot be woken from a signal handler).
int g_signalPipe[2] = {-1, -1};

// Handles SIGINT and SIGTERM. It only stores to the atomic flag and writes one byte to the pipe,
// both of which may be done inside a signal handler. A skipped or failed write is ignored, because
// the flag alone still ends the waits when they next check it.
void OnSignal(int) {
    g_interrupted = true;
    // The write end is -1 when the pipe could not be made, and also before InstallSignalHandlers
    // has run.
    if (g_signalPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    }
}

// Calls `wake` on its own thread each time a signal arrives, until destroyed.
class SignalWaker {
  public:
    // The reader thread starts only when the pipe exists. Otherwise no thread runs, and signals
    // reach the waits only through the flag.
    explicit SignalWaker(std::function<void()> wake) : wake_(std::move(wake)) {
        if (g_signalPipe[0] < 0) return;
        thread_ = std::thread([this] {
            char byte = 0;
            for (;;) {
                // Blocks until a byte arrives. A read cut short by a signal returns -1 and the
                // loop reads again. A zero-byte read means the write end is gone, which ends the
                // thread.
                const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
                // quit_ is checked before wake_, so the byte the destructor writes never calls
                // wake_ while the owner is being torn down.
                if (quit_) return;
                if (n == 1) wake_();
                if (n == 0) return;
            }
        });
    }
    // Sets quit_ first and then writes one byte, so the blocked read returns and the thread sees
    // quit_. Joining without that byte would wait forever on the read. With no thread (no pipe)
    // there is nothing to stop.
    ~SignalWaker() {
        if (!thread_.joinable()) return;
        quit_ = true;
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
        thread_.join();
    }
    // The thread captures this, so the object must stay at one address for its whole life.
    SignalWaker(const SignalWaker&) = delete;
    SignalWaker& operator=(const SignalWaker&) = delete;

  private:
    // Runs on the reader thread, not on the thread that owns the waker, so it must be callable
    // from another thread; in this program it is CTerminalHost::Poke.
    std::function<void()> wake_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

// Must run before any SignalWaker is built, since a waker starts its thread only when the pipe
// exists. If pipe() fails, both ends become -1 and signals still set the flag.
void InstallSignalHandlers() {
    if (::pipe(g_signalPipe) != 0) g_signalPipe[0] = g_signalPipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a prompt waiting for input ends at Ctrl-C
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Ignoring SIGPIPE turns a write to a closed pipe, such as stdout piped into a program that
    // has quit, into a failed write instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

// Printed to stdout for --help with no command, and to stderr with exit code 2 when no command is
// given at all.
const char* const kUsage =
    "Usage: torvinctl [options] COMMAND [arguments]\n"
    "\n"
    "Commands:\n"
    "  login          log in, and offer to remember the password in the keyring\n"
    "  tree           print the installation with labels, alarm levels and values\n"
    "  status         overall alarm level and open events, with a monitoring exit code\n"
    "  watch          stay connected and print what changes at each refresh\n"
    "  web available  ask the provider's web application whether it is available\n"
    "  web overlays SHIPMENT\n"
    "                 print the tracking overlays of a shipment instance\n"
    "  passwd         change the password (the new one asked twice, or TORVIN_NEW_PASSWORD)\n"
    "  update-check   look for a newer version of Torvin\n"
    "  chart METRIC --out FILE\n"
    "                 write a metric's chart as PNG, BMP, JPEG, GIF or CSV\n"
    "  ack NODE       acknowledge the alarms of a device, object or metric\n"
    "  oos NODE       take a device, object or metric out of service\n"
    "  in-service NODE\n"
    "                 bring it back into service\n"
    "  delete-inactive NODE\n"
    "                 delete the inactive metrics of a device, object or metric\n"
    "  events         list the open events\n"
    "  journal EVENT  print (or --save FILE) the journal of an open event\n"
    "  note EVENT TEXT [--action N]... [--close]\n"
    "                 post a note on an open event\n"
    "  sticky list NODE | sticky add NODE TEXT [--time T] | sticky delete NOTE\n"
    "  threshold get METRIC | threshold set METRIC UG UY UR LG LY LR [--mode M] [--disable]\n"
    "  command METRIC On|Off\n"
    "                 send a command to a metric's device\n"
    "  sitemap DEVICE print the site map of a device\n"
    "  menu NODE      print the items of the node's context menu with their state\n"
    "  page NODE ITEM print the address of the page a menu item opens\n"
    "NODE is a path of names (\"Group/Device/Object/Metric\") or an id ({...}).\n"
    "\n"
    "Connection options (else TORVIN_SERVER, TORVIN_PORT, TORVIN_SPID, TORVIN_LOGIN, else the\n"
    "desktop client's settings):\n"
    "  --server HOST   --port PORT   --spid SPID   --login LOGIN\n"
    "The password comes from TORVIN_PASSWORD, the keyring or a prompt; never from an option.\n"
    "\n"
    "Other options: --timeout SECONDS (default 60), --verbose (trace lines on stderr),\n"
    "--help (also after a command: torvinctl tree --help), --version.\n";

// Appended to the help of each command that takes a NODE (ack, oos, in-service, delete-inactive,
// menu and page), so a change here shows in all six.
const char* const kNodeHelp =
    "NODE is a path of the names the tree shows, separated by '/' (\\/ for a slash in a\n"
    "name): \"Group/Device\", \"Group/Device/Object\", \"Group/Device/Object/Metric\"; or the\n"
    "id of a device or metric ({...}). Prints what the server answered; exit code 0 when the\n"
    "server took the command, 1 when it refused it or it could not be sent.\n";

// Looked up by main when --help comes with a command. A key must match the command word exactly,
// or the help request fails with exit code 2. The update-check entry splices TORVIN_VERSION into
// its text at compile time.
const std::map<std::string, std::string> kCommandHelp = {
    {"ack",
     std::string("Usage: torvinctl ack NODE [--yes]\n"
                 "Acknowledges the alarms of a device, an object or a metric. Asks for\n"
                 "confirmation on a terminal; --yes answers it (needed without a terminal).\n"
                 "Refused, with the right that is missing, where the tree window greys the\n"
                 "item (no alarm, or the device does not allow acknowledging).\n") +
         kNodeHelp},
    {"oos", std::string("Usage: torvinctl oos NODE\n"
                        "Takes a device, an object or a metric out of service (a device or an\n"
                        "object with everything under it). Refused where the device does not\n"
                        "allow it (canDisableMetric).\n") +
                kNodeHelp},
    {"in-service", std::string("Usage: torvinctl in-service NODE\n"
                               "Brings a device, an object or a metric back into service.\n"
                               "Refused where the device does not allow it.\n") +
                       kNodeHelp},
    {"delete-inactive",
     std::string("Usage: torvinctl delete-inactive NODE [--yes]\n"
                 "Deletes the inactive metrics of a device, an object or a metric. Asks up to\n"
                 "three times on a terminal (once for an unavailable item); --yes answers.\n"
                 "Refused, with the reason, where the tree window does not offer it.\n") +
         kNodeHelp},
    {"menu",
     std::string("Usage: torvinctl menu NODE\n"
                 "Prints the items of the node's context menu as the tree window builds it, one\n"
                 "line each: command id, text (& marks the access key) and \"enabled\",\n"
                 "\"greyed: REASON\" or \"removed: REASON\".\n") +
         kNodeHelp},
    {"page",
     std::string("Usage: torvinctl page NODE ITEM\n"
                 "Prints the sign-in address of the page that menu item ITEM opens (ITEM is the\n"
                 "command id or the text without &, in any case, as 'menu' lists them). The\n"
                 "address carries the enciphered login and password, never the password.\n") +
         kNodeHelp},
    {"events",
     "Usage: torvinctl events\n"
     "Lists the open events: id, severity, start, end and the instance label.\n"},
    {"journal",
     "Usage: torvinctl journal EVENT [--save FILE]\n"
     "Prints the compliance journal of the open event EVENT (its id), or writes it to\n"
     "FILE (created anew; a folder gets the name [mm-dd-yy]_(HH-MM-SS).txt).\n"},
    {"note",
     "Usage: torvinctl note EVENT TEXT [--action N]... [--close]\n"
     "Posts a note on the open event EVENT: TEXT, and each recommended corrective\n"
     "action N (from 0, as 'journal' lists them) as completed. --close closes the\n"
     "event now. TEXT may be empty (\"\") when an action is given.\n"},
    {"sticky",
     "Usage: torvinctl sticky list NODE\n"
     "       torvinctl sticky add NODE TEXT [--time \"MM/DD/YYYY HH:MM:SS\"]\n"
     "       torvinctl sticky delete NOTE\n"
     "Lists, adds (at the given time, default now) or deletes sticky notes. A text may\n"
     "not hold < > or &.\n"},
    {"threshold",
     "Usage: torvinctl threshold get METRIC\n"
     "       torvinctl threshold set METRIC UG UY UR LG LY LR [--mode M] [--disable]\n"
     "                 [--message-upper-green TEXT] ... [--message-lower-red TEXT]\n"
     "Prints or sets a metric's thresholds: upper green, yellow, red and lower green,\n"
     "yellow, red; mode 0 upper, 1 lower, 2 both (default 0). Each value must be a\n"
     "number. The metric's custom alarm messages stay as they are unless given with\n"
     "--message-upper-green, -upper-yellow, -upper-red, -lower-green, -lower-yellow\n"
     "or -lower-red (\"\" removes one).\n"},
    {"command",
     "Usage: torvinctl command METRIC On|Off\n"
     "Sends a command to the device of METRIC, as the command dialog does.\n"},
    {"sitemap",
     "Usage: torvinctl sitemap DEVICE\n"
     "Prints the site map pairs (site id; second id) of a device.\n"},
    {"login",
     "Usage: torvinctl login [--remember | --no-remember] [connection options]\n"
     "Logs in to the server. Asks for the login and the password (without echo), or takes the\n"
     "password from TORVIN_PASSWORD, and offers to remember it in the system keyring. The\n"
     "server, port, SPID and login are then saved in the settings the desktop client uses.\n"
     "When the server asks for a new password, asks for it and checks it against the server's\n"
     "password rules. Exit code 0 when logged in, 1 otherwise.\n"},
    {"passwd",
     "Usage: torvinctl passwd [connection options]\n"
     "Logs in and changes the password: asks for the new one twice (without echo) and checks\n"
     "it against the server's password rules, or takes it from TORVIN_NEW_PASSWORD without a\n"
     "terminal. Exit code 0 when the server changed it, 1 otherwise.\n"},
    {"tree",
     "Usage: torvinctl tree [--expand all|PATH] [--json] [connection options]\n"
     "Prints the installation: groups, devices, objects and metric instances with the labels\n"
     "of the tree window, alarm levels, event severities, values and the out-of-service and\n"
     "unavailable marks.\n"
     "  --expand all    load every group, device and object\n"
     "  --expand PATH   load the nodes along PATH, names separated by '/' (\\/ for a slash in\n"
     "                  a name), e.g. \"Northside Market/Store 101 Refrigeration\"\n"
     "  --json          print JSON instead of text\n"
     "Without --expand only what the server's automatic expansion loads is shown.\n"
     "Exit code 0, or 1 with one line on stderr when the tree cannot be had in time.\n"},
    {"status",
     "Usage: torvinctl status [connection options]\n"
     "Prints one summary line (monitoring plugin format) and then one line per open event.\n"
     "Exit code: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN or not connected.\n"
     "Alarm levels 0-4 are OK, 5-6 WARNING, 7-10 CRITICAL (10: unavailable), 11 UNKNOWN;\n"
     "event severities Level 1 (Green) OK, Level 2 (Yellow) WARNING, Level 3 (Red) and\n"
     "Level 4 (Black) CRITICAL. The worse of the two decides.\n"},
    {"watch",
     "Usage: torvinctl watch [--expand all|PATH|none] [--bell] [connection options]\n"
     "Stays connected and prints, after each refresh of the tree, the nodes that appeared (+)\n"
     "or went away (-), alarm-level, event and value changes (~), and events opening and\n"
     "closing; connection changes appear as status lines. --expand defaults to all.\n"
     "--bell rings the terminal bell where the desktop plays an alert sound. Ctrl-C ends it.\n"},
    {"web",
     "Usage: torvinctl web available [--url URL]\n"
     "       torvinctl web overlays SHIPMENT [--url URL] [--json]\n"
     "Calls the provider's web application at URL (default https://<server>). 'available'\n"
     "exits 0 when it answers that it is available, 1 when not; 'overlays' prints the\n"
     "tracking overlays of the shipment instance SHIPMENT for the last 31 days.\n"},
    {"chart",
     "Usage: torvinctl chart METRIC [--period 1|3|7|30|365 | --from DATE --to DATE]\n"
     "                [--offset N] [--type bar|line|scatter] [--size WxH] [--url URL]\n"
     "                --out FILE\n"
     "Writes the chart of one metric instance as the chart window draws it: history,\n"
     "thresholds, events and sticky notes. METRIC is \"group/device/object/metric\n"
     "description\" (\\/ for a slash in a name) or the instance id {...}.\n"
     "  --period DAYS     1 (today, the default), 3, 7, 30 or 365 days\n"
     "  --from, --to      a date range YYYY-MM-DD .. YYYY-MM-DD (less than a year)\n"
     "  --offset N        end the period N days before today (0 or negative)\n"
     "  --type TYPE       bar, line or scatter instead of the metric's chart options\n"
     "  --size WxH        image size in pixels (default 1000x600)\n"
     "  --out FILE        .png, .bmp, .jpg, .gif (palette image) or .csv (the samples)\n"
     "  --url URL         the web application whose tracking overlays a shipment tag's chart\n"
     "                    shows, with its trailer air series (default: none)\n"
     "Needs no display. Exit code 0 when the file is written, 1 otherwise.\n"},
    {"update-check",
     "Usage: torvinctl update-check [--url URL]\n"
     "Asks the web application (default https://<server>) whether it is available and reads\n"
     "its update file; prints whether a newer version than " TORVIN_VERSION " is offered.\n"
     "Exit code 0 when the check ran, 1 when it could not.\n"},
};

// Everything ParseArgs collected. CheckCommandOptions then decides which of these the chosen
// command may carry, so a new option needs a field here, a branch in ParseArgs and a rule there.
struct Options {
    // The first word that is not an option; args holds the words after it, in order.
    std::string command;
    std::vector<std::string> args;
    ConnectionOverrides overrides;
    // Unset means the command's default: none for tree and status, all for watch.
    std::optional<std::string> expand;
    bool json = false;
    bool help = false;
    bool version = false;
    bool verbose = false;
    bool bell = false;
    // Three states: unset, --remember or --no-remember. Only login accepts it.
    std::optional<bool> remember;
    std::string url;
    int timeoutSeconds = 60;
    // Holds --period, --from, --to, --offset, --type, --size and --out as flat name/value pairs in
    // command-line order, e.g. {"--period", "7", "--out", "a.png"}. They are not checked here;
    // RunServerCommand hands them to ParseChartCommandOptions.
    std::vector<std::string> chartOptions;  // name, value, ...
    bool yes = false;
    std::string save;
    std::vector<int> actions;
    bool close = false;
    std::string time;
    // 0 to 2, as ParseArgs enforces.
    int mode = 0;
    bool disable = false;
    // threshold set: new custom messages by threshold (upper green ... lower red).
    std::array<std::optional<std::string>, 6> messages;
};

// The options that give threshold set a custom message, in threshold order.
constexpr const char* kMessageOptions[6] = {"--message-upper-green",  "--message-upper-yellow",
                                            "--message-upper-red",    "--message-lower-green",
                                            "--message-lower-yellow", "--message-lower-red"};

// Replaces each CR LF pair with one space first, so "a\r\nb" becomes "a b" and not "a  b"; any
// lone CR or LF left after that also becomes a space. Keeps a server or dialog message on the
// single line Fail prints.
std::string OneLineText(std::string s) {
    for (std::size_t p; (p = s.find("\r\n")) != std::string::npos;) s.replace(p, 2, " ");
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

// Prints the line to stderr with the program's prefix and returns code, so callers can write
// return Fail(...). The default 1 is for failed commands; main passes 2 for usage errors.
int Fail(const std::string& line, int code = 1) {
    std::fprintf(stderr, "torvinctl: %s\n", line.c_str());
    return code;
}

// Parses options anywhere on the line; the first word that is not an option is the command.
std::optional<Options> ParseArgs(int argc, char** argv, std::string& error) {
    // Options and their values may come before or after the command, so "--server h tree" and
    // "tree --server h" parse alike.
    Options o;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next word as the option's value and moves i past it; at the end of the line it
        // fails with an error naming the option. The lambda captures the loop's i by reference, so
        // the message-option branch's own i, declared later in an inner scope, does not affect it.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--server") {
            if (!value(o.overrides.server)) return std::nullopt;
        } else if (a == "--spid") {
            if (!value(o.overrides.spid)) return std::nullopt;
        } else if (a == "--login") {
            if (!value(o.overrides.login)) return std::nullopt;
        } else if (a == "--port") {
            if (!value(v)) return std::nullopt;
            std::optional<int> p = ParsePort(v);
            if (!p) {
                error = "--port needs a port number from 1 to 65535, not \"" + v + "\"";
                return std::nullopt;
            }
            o.overrides.port = *p;
        } else if (a == "--password") {
            error =
                "the password is never taken from the command line: use TORVIN_PASSWORD, "
                "the keyring (torvinctl login) or the prompt";
            return std::nullopt;
        } else if (a == "--expand") {
            if (!value(v)) return std::nullopt;
            o.expand = v;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--verbose" || a == "-v") {
            o.verbose = true;
        } else if (a == "--bell") {
            o.bell = true;
        } else if (a == "--remember") {
            o.remember = true;
        } else if (a == "--no-remember") {
            o.remember = false;
        } else if (a == "--yes" || a == "-y") {
            o.yes = true;
        } else if (a == "--close") {
            o.close = true;
        } else if (a == "--disable") {
            o.disable = true;
        } else if (std::find(std::begin(kMessageOptions), std::end(kMessageOptions), a) !=
                   std::end(kMessageOptions)) {
            // The option's position in kMessageOptions is the threshold index 0 to 5, upper green
            // first.
            const auto i = static_cast<std::size_t>(
                std::find(std::begin(kMessageOptions), std::end(kMessageOptions), a) -
                std::begin(kMessageOptions));
            if (!value(v)) return std::nullopt;
            o.messages[i] = v;
        } else if (a == "--save") {
            if (!value(o.save)) return std::nullopt;
        } else if (a == "--time") {
            if (!value(o.time)) return std::nullopt;
        } else if (a == "--action" || a == "--mode") {
            if (!value(v)) return std::nullopt;
            // --action and --mode reuse the event id parser, so they accept exactly what it
            // accepts; --mode is further limited to at most 2. Each --action adds one entry, so
            // "--action 0 --action 2" yields {0, 2}.
            std::optional<std::int32_t> n = ParseEventId(v);
            if (!n || (a == "--mode" && *n > 2)) {
                error = a + " needs a number" + (a == "--mode" ? " from 0 to 2" : "");
                return std::nullopt;
            }
            if (a == "--mode")
                o.mode = *n;
            else
                o.actions.push_back(*n);
        } else if (a == "--url") {
            if (!value(o.url)) return std::nullopt;
        } else if (a == "--timeout") {
            if (!value(v)) return std::nullopt;
            // strtol with the end-pointer check refuses trailing text: "30" gives 30, while "30s",
            // "" and "0" are refused.
            char* end = nullptr;
            long t = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || t < 1 || t > 86400) {
                error = "--timeout needs seconds from 1 to 86400";
                return std::nullopt;
            }
            o.timeoutSeconds = static_cast<int>(t);
        } else if (a == "--period" || a == "--from" || a == "--to" || a == "--offset" ||
                   a == "--type" || a == "--size" || a == "--out") {
            if (!value(v)) return std::nullopt;
            o.chartOptions.insert(o.chartOptions.end(), {a, v});
        } else if (a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1])) &&
                   a[1] != '.') {
            // (a negative number is a word: threshold values)
            error = "unknown option " + a + " (see torvinctl --help)";
            return std::nullopt;
        } else {
            // Reached by non-option words, by negative numbers such as "-5" or "-.5", and by a
            // lone "-". The test above lets all of these through as words.
            words.push_back(a);
        }
    }
    // With no words the command stays empty, and main answers that with the usage text.
    if (!words.empty()) {
        o.command = words.front();
        o.args.assign(words.begin() + 1, words.end());
    }
    return o;
}

// Picks the commands that main sends to RunUserCommand. Every other command except web and
// update-check goes to RunServerCommand.
bool IsUserCommand(const std::string& c) {
    static const std::set<std::string> user = {
        "ack",    "oos",       "in-service", "delete-inactive", "events", "journal", "note",
        "sticky", "threshold", "command",    "sitemap",         "menu",   "page"};
    return user.count(c) != 0;
}

// The arguments and options of the user commands.
bool CheckUserCommand(const Options& o, std::string& error) {
    const std::string& c = o.command;
    const std::vector<std::string>& a = o.args;
    // Appends a pointer to the command's own help to each message and returns false, so every
    // check below can be a one-line return.
    auto fail = [&](const std::string& e) {
        error = e + " (see torvinctl " + c + " --help)";
        return false;
    };
    if (o.expand || o.json || o.bell || o.remember || !o.url.empty())
        return fail("connection options only for " + c);
    // Only ack and delete-inactive accept --yes. For the other user commands it is an error rather
    // than being ignored.
    if (o.yes && c != "ack" && c != "delete-inactive") return fail("--yes does not apply to " + c);
    if (!o.save.empty() && c != "journal") return fail("--save does not apply to " + c);
    if ((!o.actions.empty() || o.close) && c != "note")
        return fail("--action and --close apply to note only");
    // --time needs both the sticky command and its add subcommand. The subcommand is tested on the
    // first argument, because subcommands are plain words.
    if (!o.time.empty() && !(c == "sticky" && !a.empty() && a[0] == "add"))
        return fail("--time applies to sticky add only");
    const bool messageGiven = std::any_of(o.messages.begin(), o.messages.end(),
                                          [](const auto& m) { return m.has_value(); });
    if ((o.mode != 0 || o.disable || messageGiven) &&
        !(c == "threshold" && !a.empty() && a[0] == "set"))
        return fail("--mode, --disable and --message-... apply to threshold set only");
    // Expected number of words after the command. It is 1 by default (NODE or EVENT), 0 for
    // events, and 2 for note, command and page. For sticky and threshold the subcommand counts
    // too: sticky add NODE TEXT is 3, threshold set METRIC plus six values is 8, and list, delete
    // and get are 2.
    std::size_t want = 1;
    if (c == "events") want = 0;
    if (c == "note" || c == "command" || c == "page") want = 2;
    if (c == "sticky" || c == "threshold") {
        if (a.empty()) return fail(c + " needs a subcommand");
        const std::string& sub = a[0];
        if (c == "sticky" && sub != "list" && sub != "add" && sub != "delete")
            return fail("sticky takes list, add or delete");
        if (c == "threshold" && sub != "get" && sub != "set")
            return fail("threshold takes get or set");
        want = sub == "add" ? 3 : sub == "set" ? 8 : 2;
    }
    if (a.size() != want)
        return fail(c + " takes " + std::to_string(want) + " argument" + (want == 1 ? "" : "s"));
    // EVENT and NOTE must parse here, which RunUserCommand counts on when it dereferences
    // ParseEventId on them.
    if ((c == "journal" || c == "note") && !ParseEventId(a[0]))
        return fail("EVENT is the number of an open event");
    if (c == "sticky" && a[0] == "delete" && !ParseEventId(a[1]))
        return fail("NOTE is the number of a sticky note");
    return true;
}

// Which options each command takes beyond the connection options.
bool CheckCommandOptions(const Options& o, std::string& error) {
    // Every command the program runs. A word outside this set is reported here, before any
    // connection is made.
    static const std::set<std::string> known = {
        "login",     "tree",       "status",          "watch",  "update-check", "web",  "ack",
        "oos",       "in-service", "delete-inactive", "events", "journal",      "note", "sticky",
        "threshold", "command",    "sitemap",         "chart",  "menu",         "page", "passwd"};
    if (!known.count(o.command)) {
        error = "unknown command \"" + o.command + "\" (see torvinctl --help)";
        return false;
    }
    // Sets error and returns false only when the option was given where it does not belong; a true
    // result leaves error untouched.
    auto refuse = [&](bool given, const char* option) {
        if (given) error = std::string(option) + " does not apply to " + o.command;
        return !given;
    };
    bool tree = o.command == "tree", watch = o.command == "watch", web = o.command == "web";
    // Options that belong to a few commands are refused for all others first. The order of these
    // checks decides which message a line with several misplaced options gets.
    if (!refuse(o.expand && !tree && !watch, "--expand")) return false;
    if (!refuse(o.json && !tree && !web, "--json")) return false;
    if (!refuse(o.bell && !watch, "--bell")) return false;
    if (!refuse(o.remember.has_value() && o.command != "login", "--remember")) return false;
    if (!refuse(!o.url.empty() && !web && o.command != "update-check" && o.command != "chart",
                "--url"))
        return false;
    if (!o.chartOptions.empty() && o.command != "chart") {
        error = o.chartOptions[0] + " does not apply to " + o.command;
        return false;
    }
    // chart checks only its argument count here; the values of its own options are checked when it
    // runs.
    if (o.command == "chart") {
        if (o.args.size() != 1) {
            error = "chart needs one METRIC (see torvinctl chart --help)";
            return false;
        }
        return true;
    }
    // User commands hand over to their own argument rules and return here.
    if (IsUserCommand(o.command)) return CheckUserCommand(o, error);
    // The remaining commands (login, tree, status, watch, passwd, update-check and web) take none
    // of the user-command options.
    if (!refuse(o.yes, "--yes") || !refuse(!o.save.empty(), "--save") ||
        !refuse(!o.actions.empty(), "--action") || !refuse(o.close, "--close") ||
        !refuse(!o.time.empty(), "--time") || !refuse(o.disable, "--disable"))
        return false;
    // web needs a subcommand: "web available" is one word, "web overlays SHIPMENT" is two. Every
    // other remaining command takes no words after the command.
    if (web) {
        if (o.args.empty() || (o.args[0] != "available" && o.args[0] != "overlays")) {
            error = "web needs 'available' or 'overlays SHIPMENT'";
            return false;
        }
        std::size_t want = o.args[0] == "overlays" ? 2 : 1;
        if (o.args.size() != want) {
            error = o.args[0] == "overlays" ? "web overlays needs one SHIPMENT instance id"
                                            : "web available takes no arguments";
            return false;
        }
    } else if (!o.args.empty()) {
        error = o.command + " takes no arguments (unexpected \"" + o.args[0] + "\")";
        return false;
    }
    return true;
}

// Unset gives nullopt. A set but empty variable gives an empty password, which callers take as
// given instead of falling back to the keyring or a prompt.
std::optional<std::string> EnvPassword() {
    const char* p = std::getenv("TORVIN_PASSWORD");
    if (!p) return std::nullopt;
    return std::string(p);
}

// --------------------------------------------------------------------------------------------
// Commands that talk to the monitoring server

struct Session {
    // The stored settings as the Qt backend reads them; overlay is built on top of it.
    std::shared_ptr<ISettingsBackend> base;
    std::shared_ptr<ICredentialStore> keyring;
    // The settings the connection thread is given: base, with the per-run values OpenSession sets
    // on top.
    std::shared_ptr<COverlaySettingsBackend> overlay;
    // Wraps the keyring. Only the login command hands it to the thread, and it starts persisting
    // once the login prompt has been answered.
    std::shared_ptr<CCliCredentialStore> credentials;
    ResolvedConnection conn;
};

// Fails before anything else is built when the environment is unusable, or when no server is known
// from the options, the environment or the stored settings.
std::optional<Session> OpenSession(const Options& o, std::string& error) {
    Session s;
    ConnectionOverrides ov = o.overrides;
    if (!ApplyEnvironment(ov, error)) return std::nullopt;
    s.base = MakeQtSettingsBackend();
    s.conn = ResolveConnection(ov, s.base);
    if (s.conn.server.empty()) {
        error = "no server: use --server or TORVIN_SERVER (torvinctl login saves it)";
        return std::nullopt;
    }
    // The keyring is given a 5-second limit, passed as its argument.
    s.keyring = MakeKeychainCredentialStore(std::chrono::seconds(5));
    s.overlay = std::make_shared<COverlaySettingsBackend>(s.base, std::string(kSettingsKeyName));
    // The resolved server, port and SPID are set on the overlay, so the connection thread uses
    // what the options and environment chose instead of only the stored values.
    s.overlay->Override("ServiceProvider", s.conn.server);
    s.overlay->Override("Port", static_cast<std::uint32_t>(s.conn.port));
    s.overlay->Override("SPID", s.conn.spid);
    // No dialogs and no sounds of the desktop on a terminal.
    s.overlay->Override("AutoOpenComplianceJournal", std::uint32_t{0});
    // Audio alerts are on for the run only with --bell.
    s.overlay->Override("AudioAlerts", std::uint32_t{o.bell ? 1u : 0u});
    s.overlay->Override("AutoUpdate", std::uint32_t{0});
    s.credentials = std::make_shared<CCliCredentialStore>(s.keyring);
    return s;
}

// Login and password for every command but login: options and environment, the stored login,
// TORVIN_PASSWORD, the keyring, and on a terminal a prompt.
bool ResolveCredentials(Session& s, ITerminal& term, std::string& login,
                        std::optional<std::string>& password, std::string& error) {
    // The login is the resolved one or, on a terminal, a prompt; an empty answer or end of input
    // is refused. The password comes from TORVIN_PASSWORD first, then the keyring entry for this
    // login and server, then a prompt on a terminal.
    login = s.conn.login;
    if (login.empty()) {
        if (!term.Interactive()) {
            error = "no login: use --login or TORVIN_LOGIN (torvinctl login saves it)";
            return false;
        }
        // The second argument is true here and false for the password prompt below, which the help
        // describes as asking without echo.
        std::optional<std::string> l = term.ReadLine("Login: ", true);
        if (!l || l->empty()) {
            error = "no login given";
            return false;
        }
        login = *l;
    }
    password = EnvPassword();
    if (password) return true;
    std::string secret;
    // The entry is looked up by login and server together, so the same login on two servers has
    // two entries.
    ICredentialStore::Status st = s.keyring->Read(CTorvinConnectionThread::kKeyringService,
                                                  KeyringAccount(login, s.conn.server), secret);
    if (st == ICredentialStore::Status::Ok) {
        password = secret;
        return true;
    }
    // Without a terminal, the hint depends on the keyring's status: no keyring at all, or simply
    // no entry for this account.
    if (!term.Interactive()) {
        error = std::string("no password for ") + login + ": set TORVIN_PASSWORD" +
                (st == ICredentialStore::Status::Unavailable
                     ? " (no system keyring is available)"
                     : " or remember it in the keyring with torvinctl login");
        return false;
    }
    // An empty password from the prompt is accepted; only a read that returns nothing (nullopt)
    // fails.
    std::optional<std::string> p = term.ReadLine("Password for " + login + ": ", false);
    if (!p) {
        error = "no password given";
        return false;
    }
    password = *p;
    return true;
}

// "host:port", used in every message that names the server.
std::string ServerName(const Session& s) {
    return s.conn.server + ":" + std::to_string(s.conn.port);
}

// Why the run has not reached its goal, or empty.
std::string HostFailure(const CTerminalHost& host, const Session& s) {
    // Empty means no failure has been recorded, so callers fall back to "interrupted" or a timeout
    // message. A connect failure without text becomes "cannot connect to host:port".
    switch (host.LastFailure()) {
        case CTerminalHost::Failure::None:
            return {};
        case CTerminalHost::Failure::ConnectFailed:
            return host.FailureText().empty() ? "cannot connect to " + ServerName(s)
                                              : host.FailureText();
        default:
            return host.FailureText();
    }
}

// Declared ahead because RunServerCommand uses it for chart's --url, while it is defined with the
// web commands below.
std::optional<HvWeb::HvServiceEndpoint> WebEndpoint(const Options& o, std::string& error);

// torvinctl chart: finds the metric in the tree, runs the chart-data sequence into a chart
// window of its own and renders the model.
template <typename WaitTree>
int RunChart(const ChartCommandOptions& c, CTorvinConnectionThread& thread, CTerminalHost& host,
             const Session& s, WaitTree& waitTree, std::chrono::seconds timeout,
             const std::function<bool()>& stopped) {
    // The start time lets the chart wait get whatever the tree wait left of the one timeout.
    const auto started = std::chrono::steady_clock::now();
    // Stops waiting as soon as the metric shows up, even before the tree is complete. A complete
    // tree without the metric also ends the wait, so a missing metric fails without waiting out
    // the timeout.
    std::optional<TreeSnapshot> snap = waitTree(
        [&](const TreeSnapshot& t) { return t.complete || FindChartMetric(t, c) != nullptr; },
        timeout);
    const NodeView* metric = snap ? FindChartMetric(*snap, c) : nullptr;
    // The message is the first that applies: a host failure, an interrupt, a tree that came but
    // lacks the metric (named by its four-part path or its instance key), or a timeout.
    if (!metric) {
        std::string why = HostFailure(host, s);
        if (why.empty())
            why = g_interrupted ? "interrupted"
                  : snap        ? "no metric " +
                               (c.instanceKey.empty() ? "\"" + c.path[0] + "/" + c.path[1] + "/" +
                                                            c.path[2] + "/" + c.path[3] + "\""
                                                      : c.instanceKey) +
                               " on " + ServerName(s)
                         : "timed out waiting for the tree of " + ServerName(s);
        return Fail(why);
    }
    // The instance is taken from the thread by the metric's id; nullopt means the thread no longer
    // knows the metric.
    std::optional<ChartInstance> instance = ChartInstanceOf(thread, std::string(metric->id()));
    if (!instance) return Fail("the metric went away before its chart could be asked for");
    CCliChartWindow window(*instance);
    // The registry key and the window are locals, and Model().settings points at the key, so both
    // must outlive the render below; they do, since it runs in this scope.
    CRegistryKey settings(s.overlay, std::string(kSettingsKeyName));
    window.Model().settings = &settings;
    // When data arrives, the window pokes the host, which wakes WaitUntil instead of letting it
    // sleep out its interval.
    window.SetWake([&host] { host.Poke(); });
    // Chart replies from the host go to this window. The sink captures window by reference, so it
    // is cleared below before the window goes out of scope.
    host.SetChartSink(
        [&window](std::shared_ptr<const ChartReply> r) { return window.Post(std::move(r)); });
    CThreadServerCall server(thread);
    RequestChart(thread, window, c, server);
    std::string error;
    bool readable = true;
    // What is left of the one timeout, never less than 1 s. With a 60 s timeout and a tree that
    // took 42.7 s, the cast truncates to 42, leaving 18 s; a tree that took 61 s leaves -1 s,
    // which is raised to 1 s.
    const auto left = timeout - std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::steady_clock::now() - started);
    host.WaitUntil(
        [&] {
            // Drain reads what has arrived into the window. Once it fails, readable stays false,
            // draining stops and the error is reported. Complete, an interrupt or a host failure
            // also ends the wait.
            if (readable) readable = window.Drain(error);
            return !readable || window.Complete() || stopped();
        },
        std::max<std::chrono::milliseconds>(left, std::chrono::seconds(1)));
    // The window is unregistered and the sink cleared before any return below, so the host holds
    // no reference to the window when it is destroyed.
    thread.UnregisterChartWindow(window.Key());
    host.SetChartSink(nullptr);
    if (!readable) return Fail(error);
    if (!window.Complete()) {
        std::string why = HostFailure(host, s);
        if (why.empty())
            why = g_interrupted
                      ? "interrupted"
                      : "timed out waiting for the chart data of " + std::string(metric->id());
        return Fail(why);
    }
    // The --type choice is applied only after the data has arrived, over the model's own chart
    // options.
    ApplyChartTypeOption(window.Model(), c);
    if (!RenderChartToFile(window.Model(), c.out, c.width, c.height, &error)) {
        // The render error may span several lines; they are joined into one, since Fail prints a
        // single line.
        for (char& ch : error)
            if (ch == '\n' || ch == '\r') ch = ' ';
        return Fail(error.empty() ? "cannot write " + c.out : error);
    }
    // Reports the file, the number of primary samples and the instance title on stdout.
    std::printf("%s: %zu samples, %s\n", c.out.c_str(), window.Model().primary.size(),
                window.Model().instance.title.c_str());
    return 0;
}

// The connection thread as a terminal runs it.
ConnectionThreadOptions TerminalThreadOptions() {
    // RunServerCommand and RunUserCommand both start from these options and add their own
    // credentials, and chart its tracking endpoint, on top.
    ConnectionThreadOptions o;
    o.treeTooltips = false;  // a terminal shows none
    // The mirror applies each list as it comes: a large refresh in parts is never held whole.
    o.treeListLimit = 4096;
    return o;
}

int RunServerCommand(const Options& o) {
    // Serves login, passwd, tree, status, watch and chart. One connection thread is started and
    // this thread waits on the host for the command's goal; every path after Start ends through
    // finish.
    auto term = MakeStdTerminal();
    std::string error;
    std::optional<Session> session = OpenSession(o, error);
    const bool status = o.command == "status";
    // For status, every failure still prints a summary line on stdout in the monitoring format and
    // exits with the UNKNOWN code. Other commands print to stderr only and exit 1.
    auto failStatus = [&](const std::string& why) {
        if (!status) return Fail(why);
        StatusReport r = UnknownStatus(why);
        std::printf("%s\n", r.summary.c_str());
        std::fflush(stdout);
        Fail(why);
        return static_cast<int>(StatusCode::Unknown);
    };
    if (!session) return failStatus(error);
    Session& s = *session;

    TerminalHostOptions ho;
    ho.bell = o.bell;
    // Only watch shows connection changes as status lines and rides out server errors; the other
    // commands fail on the first server error.
    ho.statusLines = o.command == "watch";
    ho.failOnServerError = o.command != "watch";
    ConnectionThreadOptions threadOptions = TerminalThreadOptions();
    // By default the thread gets the keyring itself; login swaps in the wrapping store below.
    std::shared_ptr<ICredentialStore> credentials = s.keyring;
    std::string login;
    std::optional<std::string> password;
    bool remembered = false;
    if (o.command == "login") {
        // The host is told to answer the first prompt from these values and to ask about
        // remembering, with --remember or --no-remember as the preset answer.
        ho.login = s.conn.login;
        ho.password = EnvPassword();
        ho.answerFirstPromptFromOptions = true;
        ho.askRemember = true;
        ho.remember = o.remember;
        // Without TORVIN_PASSWORD the password can only come from a prompt, so a stdin that is not
        // a terminal fails before the thread starts.
        if (!ho.password && !term->Interactive())
            return Fail(
                "cannot ask for the password: standard input is not a terminal (set "
                "TORVIN_PASSWORD)");
        // The thread starts without stored credentials, so it asks at once.
        s.overlay->Override("RememberPassword", std::uint32_t{0});
        credentials = s.credentials;
    } else {
        if (!ResolveCredentials(s, *term, login, password, error)) return failStatus(error);
        ho.login = login;
        ho.password = password;
        // passwd takes the new password from TORVIN_NEW_PASSWORD when it is set and otherwise from
        // a prompt, so one of the two must be available.
        if (o.command == "passwd") {
            if (const char* fresh = std::getenv("TORVIN_NEW_PASSWORD")) ho.newPassword = fresh;
            if (!ho.newPassword && !term->Interactive())
                return Fail(
                    "cannot ask for the new password: standard input is not a terminal (set "
                    "TORVIN_NEW_PASSWORD)");
        }
        // The run's login and password go to the thread as what they are; the keyring and the
        // stored settings stay untouched.
        threadOptions.credentials = RunCredentials{login, password.value_or("")};
    }

    ExpandMode mode = ExpandMode::None;
    std::vector<std::string> path;
    // watch expands everything unless told otherwise; tree and status default to no expansion.
    // "none" and the empty string both mean None, and any other value is a path, e.g. "A/B" for
    // the nodes along A then B.
    std::string expand = o.expand.value_or(o.command == "watch" ? "all" : "");
    if (expand == "all") {
        mode = ExpandMode::All;
    } else if (!expand.empty() && expand != "none") {
        mode = ExpandMode::Path;
        path = SplitNodePath(expand);
    }
    std::optional<ChartCommandOptions> chart;
    std::optional<HvWeb::HvServiceEndpoint> web;
    if (o.command == "chart") {
        chart = ParseChartCommandOptions(o.args[0], o.chartOptions, error);
        if (!chart) return Fail(error);
        // The chart decides the expansion itself, from its metric's path or id.
        mode = ChartExpandMode(*chart);
        path = ChartExpandPath(*chart);
        // --url is parsed only when given, and an unusable URL fails before any connection is
        // made.
        if (!o.url.empty()) {
            web = WebEndpoint(o, error);
            if (!web) return Fail(error);
        }
        // The connection thread fetches a chart's overlays from --url, and without it none.
        threadOptions.trackingEndpoint = [web] { return web; };
    }
    // Receives the thread's tree and hands snapshots to the waits below. It is built with the
    // expansion chosen above.
    CTreeMirror mirror(mode, path);
    // The tree's text is printed from the mirror's own view: a large tree is not copied again.
    const bool treeText = o.command == "tree" && !o.json;
    // One-shot mode is only for the text tree, the one case that reads mirror.View() after the
    // thread has stopped instead of using a snapshot.
    mirror.SetOneShot(treeText);
    CTerminalHost host(*term, ho, &mirror);
    if (o.command == "login") {
        // When the login prompt is answered, remembered records the answer, the RememberPassword
        // override is dropped, and both the settings overlay and the credential store start
        // persisting.
        host.SetLoginAnsweredCallback([&](const LoginPrompt& p) {
            // From here on the login command saves what the connection thread saves.
            remembered = p.remember;
            s.overlay->ClearOverride("RememberPassword");
            s.overlay->SetPersist(true);
            s.credentials->SetPersist(true);
        });
    }
    // The order matters: the host exists first, the thread is given the host, the host is attached
    // to the thread, and only then does the thread start.
    CTorvinConnectionThread thread(host, s.overlay, credentials, threadOptions);
    host.Attach(&thread);
    thread.Start();
    // What the line last failed with, for a run that ends without reaching its goal.
    auto lastFailure = [&] {
        // The thread's last link failure, appended to messages as " (last failure: ...)", or
        // nothing when there was none.
        const LinkFailure f = thread.LastLinkFailure();
        return f.kind == LinkFailureKind::None ? std::string() : " (last failure: " + f.text + ")";
    };
    // Stops the thread, detaches the host and joins, then returns its argument, so return
    // finish(Fail(...)) both ends the thread and reports.
    auto finish = [&](int code) {
        thread.Stop();
        host.Detach();
        thread.Join();
        return code;
    };
    const auto timeout = std::chrono::seconds(o.timeoutSeconds);
    // Any recorded host failure ends the waits, not only an interrupt; watch uses its own narrower
    // test below.
    auto stopped = [&] {
        return g_interrupted.load() || host.LastFailure() != CTerminalHost::Failure::None;
    };
    // An interrupt wakes the waits below, which sleep until something happens.
    SignalWaker waker([&] { host.Poke(); });
    // Waits for a snapshot, answering the thread's prompts meanwhile (this thread plays the
    // part of a desktop's event loop).
    auto waitTree = [&](const std::function<bool(const TreeSnapshot&)>& done,
                        std::chrono::milliseconds limit) -> std::optional<TreeSnapshot> {
        std::optional<TreeSnapshot> snap;
        host.WaitUntil(
            [&] {
                // The stop test comes first, so a failure ends the wait even when a snapshot is
                // ready.
                if (stopped()) return true;
                // TakeIf yields a snapshot only when done accepts it; the predicate is checked
                // again each time the host wakes.
                snap = mirror.TakeIf(done);
                return snap.has_value();
            },
            limit);
        // A failure wins over what was loaded before it: that tree is not complete.
        if (stopped()) return std::nullopt;
        return snap;
    };

    if (o.command == "login") {
        // ok says whether the wait ended on its predicate rather than on the timeout, which picks
        // "login failed" over "timed out" when nothing else explains the failure.
        bool ok = host.WaitUntil([&] { return host.IsAuthenticated() || stopped(); }, timeout);
        if (!host.IsAuthenticated()) {
            std::string why = HostFailure(host, s);
            if (why.empty())
                why = g_interrupted ? "interrupted"
                                    : (ok ? "login failed" : "timed out") + lastFailure();
            return finish(Fail(why));
        }
        // The login reported is the one from the thread's settings, not ho.login.
        std::string who = thread.GetSettings().login;
        std::string note;
        bool kept = false;
        // Whether the password was remembered is checked by reading the entry back from the
        // keyring, not taken from the prompt's answer.
        if (remembered) {
            std::string secret;
            kept = s.keyring->Read(CTorvinConnectionThread::kKeyringService,
                                   KeyringAccount(who, s.conn.server),
                                   secret) == ICredentialStore::Status::Ok;
            note = kept ? "; the password is remembered in the keyring"
                        : "; the password could not be remembered";
        }
        // The thread is stopped and joined before the settings are touched below, so its writes
        // have finished when RememberPassword is reset and FailedWrites is read.
        finish(0);
        // Without the password in the keyring, "remembered" would only make the next start
        // look for one that is not there.
        if (remembered && !kept)
            CRegistryKey(s.overlay, std::string(kSettingsKeyName))
                .WriteNumber("RememberPassword", 0);
        // Logging in is only half of this command: the next commands need what it stores.
        if (s.overlay->FailedWrites() > 0)
            return Fail("logged in to " + ServerName(s) + " as " + who +
                        ", but the settings could not be saved, so later commands will not "
                        "find them");
        std::printf("Logged in to %s as %s%s.\n", ServerName(s).c_str(), who.c_str(), note.c_str());
        return 0;
    }

    if (o.command == "passwd") {
        // The result of this wait is not kept; the next line checks authentication directly.
        host.WaitUntil([&] { return host.IsAuthenticated() || stopped(); }, timeout);
        // RequestPasswordChange returning false counts as a failure, and gets the same "login
        // failed" text when the host records none.
        if (!host.IsAuthenticated() || !thread.RequestPasswordChange()) {
            std::string why = HostFailure(host, s);
            if (why.empty()) why = g_interrupted ? "interrupted" : "login failed" + lastFailure();
            return finish(Fail(why));
        }
        // The thread says what became of the change in a message: changed (then it logs out),
        // not changed, or the server's error; a prompt that was refused ends the run too.
        auto said = [&](const std::string& text) {
            // Matches by substring in every message the host has collected, so any message
            // containing one of the texts counts.
            for (const std::string& m : host.Results().messages)
                if (m.find(text) != std::string::npos) return true;
            return false;
        };
        const char* kChanged = "Your password has been changed.";
        // This second wait gets the full timeout again, so passwd can take up to twice --timeout.
        host.WaitUntil(
            [&] {
                return stopped() || said(kChanged) || said("Password could not be changed") ||
                       said("trying 'Change Password'");
            },
            timeout);
        if (said(kChanged)) {
            std::printf("The password of %s was changed.\n", thread.GetSettings().login.c_str());
            return finish(0);
        }
        std::string why = HostFailure(host, s);
        if (why.empty()) why = g_interrupted ? "interrupted" : "the password was not changed";
        return finish(Fail(why));
    }

    if (o.command == "tree" || status) {
        // tree and status both wait for a complete tree; the expansion chosen above decides how
        // much of it is loaded.
        std::optional<TreeSnapshot> snap =
            waitTree([](const TreeSnapshot& t) { return t.complete; }, timeout);
        if (!snap) {
            std::string why = HostFailure(host, s);
            if (why.empty())
                why = g_interrupted
                          ? "interrupted"
                          : "timed out after " + std::to_string(o.timeoutSeconds) +
                                " s waiting for the tree of " + ServerName(s) + lastFailure();
            return finish(failStatus(why));
        }
        if (status) {
            // The summary and detail lines go to stdout, and the exit code is the report's level
            // (0 OK up to 3 UNKNOWN per the help).
            StatusReport r = BuildStatus(*snap);
            std::printf("%s\n", r.summary.c_str());
            for (const std::string& d : r.details) std::printf("%s\n", d.c_str());
            std::fflush(stdout);
            return finish(static_cast<int>(r.code));
        }
        // The view is read once the thread that applies lists to it has stopped.
        if (treeText) snap.reset();
        finish(0);
        // A --expand path that names nothing fails here with exit 1, after the thread has stopped.
        if (!mirror.PathFound())
            return Fail("there is no \"" + expand + "\" in the tree of " + ServerName(s));
        if (treeText) {
            (void)WriteTreeText(mirror.View(), stdout);
            std::fflush(stdout);
            return 0;
        }
        std::printf("%s\n", RenderTreeJson(*snap).dump(2).c_str());
        std::fflush(stdout);
        return 0;
    }

    // chart runs with the same waitTree, timeout and stop test, and its result becomes the exit
    // code after the thread is stopped.
    if (chart) return finish(RunChart(*chart, thread, host, s, waitTree, timeout, stopped));

    // watch
    std::optional<TreeSnapshot> last;
    // The refresh count of the last snapshot printed. Only a complete snapshot with a higher count
    // is taken, so each refresh is printed once.
    std::uint64_t seen = 0;
    // Only a failed login, a password-change failure or missing settings ends watch; a lost
    // connection does not end it.
    auto fatal = [&] {
        const CTerminalHost::Failure f = host.LastFailure();
        return f == CTerminalHost::Failure::LoginFailed ||
               f == CTerminalHost::Failure::PasswordChange ||
               f == CTerminalHost::Failure::SettingsMissing;
    };
    while (!g_interrupted) {
        if (fatal()) return finish(Fail(host.FailureText()));
        std::optional<TreeSnapshot> snap;
        host.WaitUntil(
            [&] {
                if (g_interrupted || fatal()) return true;
                snap = mirror.TakeIf(
                    [&](const TreeSnapshot& t) { return t.complete && t.refresh > seen; });
                return snap.has_value();
            },
            std::chrono::hours(24));
        if (!snap) continue;
        seen = snap->refresh;
        // The local time as HH:MM:SS; the 16-byte buffer leaves room for the eight characters and
        // the terminator.
        std::time_t now = std::time(nullptr);
        char stamp[16];
        std::strftime(stamp, sizeof stamp, "%H:%M:%S", std::localtime(&now));
        // The first snapshot prints a header (group count, node count and the status summary) and
        // then one line per status detail. Later snapshots print only their differences from the
        // previous one.
        if (!last) {
            std::size_t groups = 0;
            for (const NodeView& n : snap->nodes) groups += n.kind == NodeKind::Group;
            StatusReport r = BuildStatus(*snap);
            std::printf("%s tree of %s: %zu groups, %zu nodes; %s\n", stamp, ServerName(s).c_str(),
                        groups, snap->nodes.size(), r.summary.c_str());
            for (const std::string& d : r.details) std::printf("%s   %s\n", stamp, d.c_str());
        } else {
            for (const std::string& line : DiffSnapshots(*last, *snap))
                std::printf("%s %s\n", stamp, line.c_str());
        }
        std::fflush(stdout);
        last = std::move(snap);
    }
    // Reached on Ctrl-C or SIGTERM, and watch then exits 0.
    return finish(0);
}

// --------------------------------------------------------------------------------------------
// User commands: they run on the connection thread as the desktop's menus and dialogs queue
// them; this thread waits for what became of them.

// "\n" line breaks as the dialogs' "\r\n".
std::string DialogText(const std::string& text) {
    // Inserts a CR before each LF that lacks one: "a\nb" becomes "a\r\nb", while "a\r\nb" stays as
    // it is.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

// Asks the questions of the tree's menu; --yes answers them. Without a terminal and without
// --yes the command is refused.
bool Confirm(const Options& o, ITerminal& term, const std::vector<std::string>& texts,
             std::string& error) {
    // With no questions or with --yes it agrees without reading anything.
    if (texts.empty() || o.yes) return true;
    if (!term.Interactive()) {
        error = o.command + " asks for confirmation: run it on a terminal or give --yes";
        return false;
    }
    for (const std::string& t : texts) {
        std::string shown = t;
        // Shown with plain line breaks on the terminal.
        for (std::size_t p; (p = shown.find("\r\n")) != std::string::npos;)
            shown.replace(p, 2, "\n");
        std::optional<std::string> a = term.ReadLine(shown + " [y/N] ", true);
        // Only y, Y, yes and Yes agree. Any other answer, an empty line or end of input cancels
        // the whole command at the first question.
        if (!a || (*a != "y" && *a != "Y" && *a != "yes" && *a != "Yes")) {
            error = "cancelled";
            return false;
        }
    }
    return true;
}

int RunUserCommand(const Options& o) {
    // Waits for a complete tree holding the target. It then either answers from the tree and the
    // thread's menu facts, or queues one connection command and waits for its outcome.
    auto term = MakeStdTerminal();
    std::string error;
    std::optional<Session> session = OpenSession(o, error);
    if (!session) return Fail(error);
    Session& s = *session;
    std::string login;
    std::optional<std::string> password;
    if (!ResolveCredentials(s, *term, login, password, error)) return Fail(error);
    TerminalHostOptions ho;
    ho.login = login;
    ho.password = password;
    // A failed call is ridden out: a command the connection failed under is sent again after
    // the reconnect.
    ho.failOnServerError = false;
    ConnectionThreadOptions threadOptions = TerminalThreadOptions();
    // The run's login and password go to the thread directly, as in RunServerCommand.
    threadOptions.credentials = RunCredentials{login, password.value_or("")};

    const std::string& c = o.command;
    const std::vector<std::string>& a = o.args;
    // The node the command names, if any.
    std::string target;
    // These commands name a node in their first argument, while sticky list, sticky add and
    // threshold name it in their second, after the subcommand. Sticky delete, events, journal and
    // note have no node.
    if (c == "ack" || c == "oos" || c == "in-service" || c == "delete-inactive" || c == "command" ||
        c == "sitemap" || c == "menu" || c == "page")
        target = a[0];
    if ((c == "sticky" && a[0] != "delete") || c == "threshold") target = a[1];
    ExpandMode mode = ExpandMode::None;
    std::vector<std::string> path;
    if (!target.empty()) {
        // An id says nothing about where the node sits, so everything is loaded; a path loads only
        // the nodes along it.
        if (LooksLikeId(target)) {
            mode = ExpandMode::All;
        } else {
            mode = ExpandMode::Path;
            path = SplitNodePath(target);
        }
    }
    CTreeMirror mirror(mode, path);
    CTerminalHost host(*term, ho, &mirror);
    CTorvinConnectionThread thread(host, s.overlay, s.keyring, threadOptions);
    host.Attach(&thread);
    thread.Start();
    auto finish = [&](int code) {
        thread.Stop();
        host.Detach();
        thread.Join();
        return code;
    };
    // One deadline covers the tree, any threshold read and the command's outcome together, and
    // left() never goes below zero.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeoutSeconds);
    auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(deadline - std::chrono::steady_clock::now(),
                     std::chrono::steady_clock::duration::zero()));
    };
    auto failed = [&] {
        CTerminalHost::Failure f = host.LastFailure();
        return g_interrupted.load() || f == CTerminalHost::Failure::LoginFailed ||
               f == CTerminalHost::Failure::PasswordChange ||
               f == CTerminalHost::Failure::SettingsMissing;
    };
    auto why = [&](const std::string& waitingFor) {
        std::string w = HostFailure(host, s);
        if (!w.empty()) return w;
        if (g_interrupted) return std::string("interrupted");
        return "timed out after " + std::to_string(o.timeoutSeconds) + " s waiting for " +
               waitingFor;
    };

    // The tree, complete and holding the target.
    std::optional<TreeSnapshot> snap;
    // Serves the host's requests between waits of at most 200 ms, so what the thread asks for is
    // handled while the tree loads. The loop ends on a failure, an interrupt or when no time is
    // left.
    for (;;) {
        host.ServeRequests();
        if (failed() || left().count() == 0)
            return finish(Fail(why("the tree of " + ServerName(s))));
        // WaitFor also returns early when failed() turns true.
        snap = mirror.WaitFor([](const TreeSnapshot& t) { return t.complete; },
                              std::min(left(), std::chrono::milliseconds(200)), failed);
        if (snap) break;
    }
    const NodeView* node = nullptr;
    if (!target.empty()) {
        std::string ambiguity;
        // When the target matches ambiguously, FindNode fills ambiguity, and that text is printed
        // as it stands.
        node = FindNode(*snap, target, &ambiguity);
        if (!node && !ambiguity.empty()) return finish(Fail(ambiguity));
        if (!node)
            return finish(Fail("no item \"" + target + "\" in the tree of " + ServerName(s)));
    }

    // Outcomes before this index belong to earlier commands; queue resets it each time it queues.
    std::size_t outcomesBefore = host.Results().outcomes.size();
    CommandToken queued = kNoCommandToken;
    // Waits for the final outcome of the command queued last: the one of its token (of any
    // command, when it was merged into one already queued).
    auto waitOutcome = [&]() -> std::optional<CommandOutcome> {
        // Outcomes with other tokens are skipped. WillRetry is announced once on stderr and
        // skipped, since the command will be sent again; the first other outcome is the answer.
        // kNoCommandToken accepts an outcome of any token.
        bool toldRetry = false;
        std::optional<CommandOutcome> last;
        host.WaitUntil(
            [&] {
                CTerminalHost::CommandResults r = host.Results();
                for (std::size_t i = outcomesBefore; i < r.outcomes.size(); ++i) {
                    if (queued != kNoCommandToken && r.outcomes[i].token != queued) continue;
                    if (r.outcomes[i].result == CommandOutcome::Result::WillRetry) {
                        if (!toldRetry)
                            std::fprintf(stderr,
                                         "torvinctl: the connection failed; sending again after "
                                         "the reconnect\n");
                        toldRetry = true;
                        continue;
                    }
                    last = r.outcomes[i];
                    return true;
                }
                // With no final outcome yet, the wait ends only on failed() or the deadline, which
                // leaves last empty.
                return failed();
            },
            left());
        return last;
    };
    // Done gives 0. Every other result prints why and gives 1; no outcome at all means an
    // interrupt, a host failure or the deadline.
    auto report = [&](const std::optional<CommandOutcome>& r) -> int {
        using R = CommandOutcome::Result;
        if (!r) return Fail(why("the server's answer"));
        switch (r->result) {
            case R::Done:
                return 0;
            case R::Refused:
                return Fail("the server refused it: " + ReplyLine(r->reply));
            case R::NotSaved:
                // NotSaved and MaybeSaved print the unsaved text on one line.
                return Fail("not saved, the connection failed twice: " + OneLineText(r->unsaved));
            case R::MaybeSaved:
                return Fail("the connection failed after it was sent: " + OneLineText(r->unsaved) +
                            " " + r->reply);
            default:
                return Fail(r->reply.empty() ? "it could not be sent" : ReplyLine(r->reply));
        }
    };
    // Records the outcome count before queueing, so waitOutcome sees only what follows; the token
    // Queue returns is what waitOutcome matches.
    auto queue = [&](ConnectionCommand cmd, NodeKey key, std::shared_ptr<CommandParam> param) {
        outcomesBefore = host.Results().outcomes.size();
        queued = param ? thread.Queue(cmd, key, std::move(param)) : thread.Queue(cmd, key);
    };

    // events answers from the tree snapshot alone; nothing is sent.
    if (c == "events") {
        for (const std::string& l : EventLines(*snap)) std::printf("%s\n", l.c_str());
        if (snap->openEvents.empty()) std::printf("no open events\n");
        return finish(0);
    }
    if (c == "journal" || c == "note") {
        // CheckUserCommand has already made sure the id parses.
        const std::int32_t id = *ParseEventId(a[0]);
        // Only events open in this snapshot can be found.
        const EventRecord* event = FindEvent(*snap, id);
        if (!event) return finish(Fail("event " + a[0] + " is not an open event"));
        if (c == "note") {
            std::shared_ptr<EventNoteParam> p =
                BuildNoteParam(*event, DialogText(a[1]), o.actions, o.close, error);
            if (!p) return finish(Fail(error));
            queue(ConnectionCommand::SEND_CREATE_NOTE, kNoNodeKey, p);
            std::optional<CommandOutcome> r = waitOutcome();
            if (r && r->result == CommandOutcome::Result::Done)
                std::printf("%s\n", ReplyLine(r->reply).c_str());
            return finish(report(r));
        }
        // The journal count before the request. A larger count means this request's answer has
        // arrived, and the last entry is taken as that answer.
        const std::size_t before = host.Results().journals.size();
        thread.RequestEventJournal(*event);
        host.WaitUntil([&] { return host.Results().journals.size() > before || failed(); }, left());
        CTerminalHost::CommandResults r = host.Results();
        if (r.journals.size() <= before) return finish(Fail(why("the journal")));
        const auto& [ok, text] = r.journals.back();
        if (!ok) return finish(Fail("the journal could not be loaded: " + ReplyLine(text)));
        if (o.save.empty()) {
            std::fputs(text.c_str(), stdout);
            std::fputs("\n", stdout);
            return finish(0);
        }
        std::string file = o.save;
        struct stat st {};
        // A --save path that is an existing folder gets a file name made from the local time; any
        // other path is written as given.
        if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::time_t now = std::time(nullptr);
            std::tm t{};
            localtime_r(&now, &t);
            file += "/" + JournalFileName(t);
        }
        std::string werr;
        if (!WriteJournalFile(file, text, werr)) return finish(Fail(werr));
        std::printf("%s\n", file.c_str());
        return finish(0);
    }
    if (c == "sticky" && a[0] == "delete") {
        auto p = std::make_shared<StickyNoteParam>();
        // Parsed with the event id parser, which CheckUserCommand has already run on this
        // argument.
        p->noteId = *ParseEventId(a[1]);
        // A deletion names the note by id only, so no node key is sent.
        queue(ConnectionCommand::DELETE_STICKYNOTE, kNoNodeKey, p);
        std::optional<CommandOutcome> r = waitOutcome();
        if (r && r->result == CommandOutcome::Result::Done)
            std::printf("%s\n", ReplyLine(r->reply).c_str());
        return finish(report(r));
    }

    if (c == "menu") {
        // menu and page are answered locally from the node's chain in the tree and the thread's
        // menu facts; nothing is sent to the server.
        const NodeChain chain = ChainOf(*snap, *node);
        for (const std::string& l : MenuLines(BuildNodeMenu(chain, thread.MenuFacts())))
            std::printf("%s\n", l.c_str());
        std::fflush(stdout);
        return finish(0);
    }
    if (c == "page") {
        const std::string address =
            PageAddressOf(ChainOf(*snap, *node), a[1], thread.MenuFacts(), thread.SignIn(), error);
        if (address.empty()) return finish(Fail(error));
        std::printf("%s\n", address.c_str());
        std::fflush(stdout);
        return finish(0);
    }

    // The tree item key of the node; every command queued below is aimed at it.
    const NodeKey key = node->item;
    std::shared_ptr<CommandParam> param;
    std::optional<ConnectionCommand> cmd;
    if (c == "ack" || c == "oos" || c == "in-service" || c == "delete-inactive") {
        // The same rights as the tree window's menu: what it greys or leaves out is refused.
        const VerbAction v = ActionForVerb(c, ChainOf(*snap, *node), thread.MenuFacts());
        // The refusal names what the tree window's menu would grey or leave out, and the
        // confirmations are the questions that menu asks.
        if (!v.refusal.empty()) return finish(Fail(c + " refused: " + v.refusal));
        cmd = v.command;
        // Confirmation comes after the refusal check, so a refused command never asks anything.
        if (!Confirm(o, *term, v.confirmations, error)) return finish(Fail(error));
    } else if (c == "sitemap") {
        // (Refused here, the thread's own message is not printed beside this one.)
        if (node->kind == NodeKind::Group)
            return finish(Fail("a group has no device of its own, so it has no site map"));
        cmd = ConnectionCommand::VIEW_SITEMAP;
    } else if (c == "command") {
        if (node->kind != NodeKind::Instance) return finish(Fail("command needs a metric"));
        // The command dialog offers "On" and "Off".
        std::string v = a[1];
        // Case-folded, so "ON", "on" and "On" all send "On".
        for (char& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (v != "on" && v != "off") return finish(Fail("the command is On or Off"));
        auto p = std::make_shared<DeviceCommandParam>();
        p->command = v == "on" ? "On" : "Off";
        param = p;
        cmd = ConnectionCommand::SEND_COMMAND_REQUEST;
    } else if (c == "sticky") {
        if (node->kind == NodeKind::Group)
            return finish(Fail("sticky needs a device, object or metric"));
        if (a[0] == "list") {
            cmd = ConnectionCommand::SHOW_STICKYNOTES;
        } else {
            // Without --time the current local time is used, formatted as MM/DD/YYYY HH:MM:SS.
            std::string timeText = o.time;
            if (timeText.empty()) {
                std::time_t now = std::time(nullptr);
                std::tm t{};
                localtime_r(&now, &t);
                timeText = FormatTime("%m/%d/%Y %H:%M:%S", t);
            }
            // The check sees the same dialog text that is then sent. A non-empty message refuses
            // the note, and the accepted time comes back in check.time.
            StickyNoteSave check = CheckStickyNoteSave(DialogText(a[2]), timeText);
            if (!check.message.empty()) return finish(Fail(OneLineText(check.message)));
            auto p = std::make_shared<StickyNoteParam>();
            p->text = DialogText(a[2]);
            p->time = check.time;
            param = p;
            cmd = ConnectionCommand::SEND_CREATE_STICKYNOTE;
        }
    } else if (c == "threshold") {
        if (node->kind != NodeKind::Instance) return finish(Fail("threshold needs a metric"));
        if (a[0] == "get") {
            cmd = ConnectionCommand::EDITTHRESHOLD;
        } else {
            ThresholdEditorFields f;
            // --disable saves the thresholds disabled; the mode defaults to 0.
            f.enabled = !o.disable;
            f.mode = o.mode;
            // The six values follow "set" and METRIC: a[2] is upper green through a[7], lower red.
            for (int i = 0; i < 6; ++i) f.values[i] = a[2 + i];
            // Values that are refused are refused before anything is asked of the server.
            InstanceThresholds check;
            // The editor runs once into a throwaway, so bad values fail before the server is asked
            // for the current messages.
            if (std::string warning = ApplyThresholdEditor(f, check); !warning.empty())
                return finish(Fail(OneLineText(warning)));
            // The messages the metric has now stay unless new ones are given: read them first
            // (only when some are not given).
            if (std::any_of(o.messages.begin(), o.messages.end(),
                            [](const auto& m) { return !m.has_value(); })) {
                // The threshold reply count before the read, to tell this read's reply from older
                // ones.
                const std::size_t before = host.Results().thresholdReplies.size();
                queue(ConnectionCommand::EDITTHRESHOLD, key, nullptr);
                std::optional<CommandOutcome> got = waitOutcome();
                // A failed read ends the command with its outcome, and nothing is set.
                if (!got || got->result != CommandOutcome::Result::Done) return finish(report(got));
                CTerminalHost::CommandResults res = host.Results();
                if (res.thresholdReplies.size() <= before)
                    return finish(Fail("the metric's current thresholds could not be read"));
                // The current messages fill every slot, and those given as options replace theirs
                // just below. With only --message-upper-red given, five messages come from the
                // server and one from the option.
                f.messages = CurrentThresholdMessages(res.thresholdReplies.back());
            }
            for (std::size_t i = 0; i < 6; ++i)
                if (o.messages[i]) f.messages[i] = *o.messages[i];
            auto p = std::make_shared<ThresholdParam>();
            // The second run fills the parameter that is sent, now including the messages.
            std::string warning = ApplyThresholdEditor(f, p->thresholds);
            if (!warning.empty()) return finish(Fail(OneLineText(warning)));
            param = p;
            cmd = ConnectionCommand::SETTHRESHOLD;
        }
    }
    // Counts taken before queueing, so a reply counts as this command's only if its list grew.
    const std::size_t stickyBefore = host.Results().stickyNotes.size();
    const std::size_t mapsBefore = host.Results().siteMaps.size();
    const std::size_t thresholdsBefore = host.Results().thresholdReplies.size();
    queue(*cmd, key, param);
    std::optional<CommandOutcome> r = waitOutcome();
    // Only Done gets output below; any other outcome goes through report, with exit 1.
    if (!r || r->result != CommandOutcome::Result::Done) return finish(report(r));
    CTerminalHost::CommandResults res = host.Results();
    // Output depends on the command: sticky notes, site-map pairs as "site;second", thresholds, or
    // else the server's reply line.
    if (*cmd == ConnectionCommand::SHOW_STICKYNOTES) {
        if (res.stickyNotes.size() > stickyBefore) {
            for (const std::string& l : StickyNoteLines(res.stickyNotes.back()))
                std::printf("%s\n", l.c_str());
        } else {
            std::printf("no sticky notes\n");
        }
    } else if (*cmd == ConnectionCommand::VIEW_SITEMAP) {
        // Without a new site map the exit code is 1, with nothing printed here.
        if (res.siteMaps.size() > mapsBefore) {
            for (const auto& [site, second] : res.siteMaps.back())
                std::printf("%s;%s\n", site.c_str(), second.c_str());
        } else {
            // The thread has said so in its message: no second line.
            return finish(1);
        }
    } else if (*cmd == ConnectionCommand::EDITTHRESHOLD &&
               res.thresholdReplies.size() > thresholdsBefore) {
        for (const std::string& l : ThresholdLines(res.thresholdReplies.back()))
            std::printf("%s\n", l.c_str());
    } else {
        std::printf("%s\n", ReplyLine(r->reply).c_str());
    }
    std::fflush(stdout);
    return finish(0);
}

// --------------------------------------------------------------------------------------------
// Commands that talk to the web application

std::optional<HvWeb::HvServiceEndpoint> WebEndpoint(const Options& o, std::string& error) {
    std::string url = o.url;
    std::string login;
    std::optional<std::string> password = EnvPassword();
    ConnectionOverrides ov = o.overrides;
    if (!ApplyEnvironment(ov, error)) return std::nullopt;
    ResolvedConnection conn = ResolveConnection(ov, MakeQtSettingsBackend());
    if (url.empty()) {
        if (conn.server.empty()) {
            error = "no web address: use --url, --server or TORVIN_SERVER";
            return std::nullopt;
        }
        url = "https://" + conn.server;
    }
    // A parse failure keeps the parser's reason after the URL in the message.
    std::optional<HvWeb::HvServiceEndpoint> e = HvWeb::HvParseServiceBaseUrl(url, &error);
    if (!e) {
        error = "bad --url \"" + url + "\": " + error;
        return std::nullopt;
    }
    // The calls carry the account when one is known; the web side never gets a prompt.
    e->email = conn.login;
    if (!password && !conn.login.empty()) {
        std::string secret;
        auto keyring = MakeKeychainCredentialStore(std::chrono::seconds(5));
        if (keyring->Read(CTorvinConnectionThread::kKeyringService,
                          KeyringAccount(conn.login, conn.server),
                          secret) == ICredentialStore::Status::Ok)
            password = secret;
    }
    e->password = password.value_or("");
    // The endpoint's own timeout is kept when it is shorter than --timeout.
    e->timeoutSeconds = std::min(e->timeoutSeconds, o.timeoutSeconds);
    return e;
}

// Prints the offer the updater reports: version and address, then the notes when there are any.
class PrintingNotifier : public IUpdateNotifier {
  public:
    void NotifyUpdateAvailable(const UpdateOffer& offer) override {
        std::printf("Torvin %s is available: %s\n", offer.version.c_str(), offer.url.c_str());
        if (!offer.notes.empty()) std::printf("%s\n", offer.notes.c_str());
    }
};

// Runs web and update-check without a connection thread; each call is made directly on this
// thread.
int RunWebCommand(const Options& o) {
    std::string error;
    std::optional<HvWeb::HvServiceEndpoint> e = WebEndpoint(o, error);
    if (!e) return Fail(error);
    if (o.command == "update-check") {
        PrintingNotifier notifier;
        CUpdateFileUpdater updater(notifier, TORVIN_VERSION, e->extraCaBundle, e->timeoutSeconds);
        CUpdateChecker checker(updater);
        checker.SetServer(*e);
        // Availability is asked first, and a failed answer or "not available" ends the check
        // before the update file is read.
        HvWeb::HvAvailability a = HvWeb::HvQueryIsAvailable(*e);
        if (!a.ok) return Fail("the web application did not answer: " + a.error);
        if (!a.available) return Fail("the update service is not available now");
        if (!checker.ForcedCheck()) return Fail("the update service is not available now");
        // The newer-version case prints nothing here; PrintingNotifier is what prints an offer.
        switch (updater.LastOutcome()) {
            case CUpdateFileUpdater::Outcome::NewerVersion:
                return 0;
            case CUpdateFileUpdater::Outcome::UpToDate:
                std::printf("Torvin %s is up to date.\n", TORVIN_VERSION);
                return 0;
            default:
                return Fail("the update check failed: " + updater.LastError());
        }
    }
    // Exit 0 only when the answer is "available".
    if (o.args[0] == "available") {
        HvWeb::HvAvailability a = HvWeb::HvQueryIsAvailable(*e);
        if (!a.ok) return Fail("the web application did not answer: " + a.error);
        std::printf("%s\n", a.available ? "available" : "not available");
        return a.available ? 0 : 1;
    }
    // overlays: the same window the tree's shipment items ask for.
    std::time_t now = std::time(nullptr);
    // The range runs from 31 days before now (2,678,400 s) to 26 hours after it (93,600 s), each
    // end passed through DayKey.
    OverlayResult r =
        FetchOverlays(*e, o.args[1], DayKey(now - 31 * 86400), DayKey(now + 26 * 3600));
    if (!r.ok) return Fail("the overlays could not be fetched: " + r.error);
    if (o.json) {
        // One object per overlay: start and end (empty when absent), title, shipment id, data
        // status, markers as label/time pairs, and the item's properties.
        nlohmann::json out = nlohmann::json::array();
        for (const TrackingOverlay& ov : r.overlays) {
            TrackingItem item = MakeTrackingItem(ov);
            nlohmann::json markers = nlohmann::json::array();
            for (const TrackingMarker& m : item.markers)
                markers.push_back({{"label", m.label}, {"time", m.time}});
            out.push_back({{"start", ov.start.value_or("")},
                           {"end", ov.end.value_or("")},
                           {"title", item.Title()},
                           {"shipmentId", item.shipmentId},
                           {"dataStatus", item.dataStatus},
                           {"markers", markers},
                           {"properties", item.properties}});
        }
        std::printf("%s\n", out.dump(2).c_str());
        return 0;
    }
    // In the text form, each overlay gets its title and span ("-" for a missing end), the data
    // status in brackets when set, then one indented line per marker.
    if (r.overlays.empty()) std::printf("no overlays\n");
    for (const TrackingOverlay& ov : r.overlays) {
        TrackingItem item = MakeTrackingItem(ov);
        std::printf("%s  %s .. %s", item.Title().c_str(), ov.start.value_or("-").c_str(),
                    ov.end.value_or("-").c_str());
        if (!item.dataStatus.empty()) std::printf("  [%s]", item.dataStatus.c_str());
        std::printf("\n");
        for (const TrackingMarker& m : item.markers)
            std::printf("  %s %s\n", m.label.c_str(), m.time.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    // Parse errors exit 2 before anything else is set up.
    std::optional<Options> parsed = ParseArgs(argc, argv, error);
    if (!parsed) return Fail(error, 2);
    Options& o = *parsed;
    // --version is honoured unless --help is also given; help then takes precedence.
    if (o.version && !o.help) {
        std::printf("torvinctl %s\n", TORVIN_VERSION);
        return 0;
    }
    // With no command, usage goes to stdout with exit 0 for --help, and otherwise to stderr with
    // exit 2.
    if (o.command.empty()) {
        if (o.help) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fputs(kUsage, stderr);
        return 2;
    }
    // --help after a command prints that command's entry and runs nothing, even when its arguments
    // are wrong.
    if (o.help) {
        auto it = kCommandHelp.find(o.command);
        if (it == kCommandHelp.end()) return Fail("unknown command \"" + o.command + "\"", 2);
        std::fputs(it->second.c_str(), stdout);
        return 0;
    }
    // Option and argument errors exit 2 before any signal handler, Qt object or connection exists.
    if (!CheckCommandOptions(o, error)) return Fail(error, 2);
    // Trace lines go to stderr, so they never mix with a command's output on stdout.
    if (o.verbose) {
        SetTraceCallback([](std::string_view line) {
            std::fprintf(stderr, "trace: %.*s\n", static_cast<int>(line.size()), line.data());
        });
    }
    // Installed before any command starts waiting, so Ctrl-C ends the waits from the start.
    InstallSignalHandlers();
    // The settings and the keyring need an application object; no event loop runs. Charts
    // draw text, which needs the GUI application; without a display it renders offscreen.
    std::unique_ptr<QCoreApplication> appHolder;
    if (o.command == "chart") {
        // With neither display variable set and no platform chosen by the user, Qt is told to draw
        // offscreen; a QT_QPA_PLATFORM already set is left alone.
        const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
        if (!display && !std::getenv("QT_QPA_PLATFORM"))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Qt's own warnings (a missing runtime folder, say) are no concern of the user's.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            const QByteArray line = text.toLocal8Bit();
            // A fatal Qt message is printed and the process aborts. Every other Qt message goes to
            // the trace, which --verbose prints on stderr.
            if (type == QtFatalMsg) {
                std::fprintf(stderr, "torvinctl: %s\n", line.constData());
                std::abort();
            }
            TraceF("Qt: %s", line.constData());
        });
        // The application object lives in appHolder until main returns, for the whole command.
        appHolder = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        appHolder = std::make_unique<QCoreApplication>(argc, argv);
    }
    // Set before dispatch, so the settings and keyring objects the commands create see these
    // names.
    QCoreApplication::setOrganizationName(QStringLiteral("Halvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Torvin"));
    // web and update-check need no server connection; user commands and the rest each run their
    // own connection thread.
    if (o.command == "web" || o.command == "update-check") return RunWebCommand(o);
    if (IsUserCommand(o.command)) return RunUserCommand(o);
    return RunServerCommand(o);
}
