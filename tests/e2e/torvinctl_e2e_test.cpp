// The torvinctl program against tms-sim with the demo installation: settings from the
// environment, a private settings folder and no reachable keyring.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/program_run.h"
#include "support/sim_process.h"

namespace torvin::test {
namespace {

using CliRun = ProgramRun;

// Runs torvinctl with `args` and the given extra environment ("NAME=value" words), stdin from
// /dev/null, in the private settings folder `home`.
CliRun Torvinctl(const std::string& args, const std::string& env, const TempDir& home) {
    // The environment starts from the isolated one for `home`, and each "NAME=value" word is then
    // assigned over it, so a word can replace a variable the isolated environment already holds.
    ProgramOptions o;
    o.env = IsolatedEnvironment(home.Path());
    std::size_t at = 0;
    // Words are split on single spaces, so no value can contain a space. An empty `env` yields no
    // words, and two spaces in a row give an empty word, which is skipped because it has no '='.
    while (at < env.size()) {
        std::size_t end = env.find(' ', at);
        if (end == std::string::npos) end = env.size();
        std::string word = env.substr(at, end - at);
        // Only the first '=' splits, so "A=x=y" sets A to "x=y" and "A=" sets A to an empty value.
        if (std::size_t eq = word.find('='); eq != std::string::npos)
            o.env[word.substr(0, eq)] = word.substr(eq + 1);
        // This steps past the space. At the last word `end` equals the size, so `at` goes one
        // beyond it and the loop ends.
        at = end + 1;
    }
    // Standard error goes to a file in the private folder, and the tests see it as `err`.
    o.errFile = home.Path() + "/stderr.txt";
    return RunProgram(TORVINCTL_PATH, args, o);
}

// Google Test builds a new fixture for each test, so every test gets its own freshly started demo
// server and its own settings folder. A password changed or a fault set in one test does not reach
// the next.
class TorvinctlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim_ = std::make_unique<SimProcess>(TMS_SIM_PATH, std::vector<std::string>{"--demo"});
        // An ASSERT in SetUp skips the test body when the server did not start, so no test runs
        // without a port.
        ASSERT_FALSE(sim_->Failed()) << sim_->Error();
    }
    // Builds the five connection variables in the form Torvinctl parses. Because that parser
    // splits on spaces, `password` must not contain one. Env("not-it") gives a login the server
    // refuses.
    std::string Env(const std::string& password = "demo") const {
        return "TORVIN_SERVER=127.0.0.1 TORVIN_PORT=" + std::to_string(sim_->Port()) +
               " TORVIN_SPID=demo TORVIN_LOGIN=demo@example.com TORVIN_PASSWORD=" + password;
    }
    std::unique_ptr<SimProcess> sim_;
    TempDir home_;
};

TEST_F(TorvinctlTest, PasswdChangesThePasswordAndRefusesWhatThePolicyOrTheServerRefuses) {
    // Each case is a new password that must be refused with exit 1 and a fragment on standard
    // error. A refused change leaves "demo" in force, which the later Env() calls rely on.
    const struct {
        const char* fresh;
        int code;
        const char* says;  // on stderr
    } cases[] = {
        {"ab1", 1, "Password too short."},  // the policy: at least six characters
        {"winter99", 1, "recently used"},   // the server: used before
    };
    for (const auto& c : cases) {
        CliRun r = Torvinctl("passwd", Env() + " TORVIN_NEW_PASSWORD=" + c.fresh, home_);
        EXPECT_EQ(r.code, c.code) << c.fresh << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.fresh << ": " << r.err;
    }
    // Standard input is /dev/null, so without TORVIN_NEW_PASSWORD there is nowhere to read a new
    // password from, and the error names the variable to set.
    CliRun none = Torvinctl("passwd", Env(), home_);  // no terminal and no new password
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.err.find("TORVIN_NEW_PASSWORD"), std::string::npos) << none.err;

    CliRun ok = Torvinctl("passwd", Env() + " TORVIN_NEW_PASSWORD=n3wpass1", home_);
    ASSERT_EQ(ok.code, 0) << ok.err;
    EXPECT_NE(ok.out.find("was changed"), std::string::npos) << ok.out;
    // Any non-zero exit counts here, whatever its value.
    EXPECT_NE(Torvinctl("tree", Env(), home_).code, 0);  // the old password is refused
    // The new password lasts only for this test's server, since the fixture starts a new one per
    // test.
    EXPECT_EQ(Torvinctl("tree", Env("n3wpass1"), home_).code, 0);
}

TEST_F(TorvinctlTest, TreeJsonHoldsTheWholeDemoInstallation) {
    CliRun r = Torvinctl("tree --expand all --json", Env(), home_);
    ASSERT_EQ(r.code, 0) << r.err;
    // parse throws on output that is not JSON, and Google Test reports that as a failure of this
    // test.
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_TRUE(j["complete"].get<bool>());
    // This is the same level 10 that the status test expects in its summary line.
    EXPECT_EQ(j["overallAlarmLevel"], 10);
    std::vector<std::string> groups;
    // Each label ends with a bracketed count, e.g. "Southgate Market [5]"; the "[0]" groups are
    // those without devices.
    for (auto& g : j["groups"]) groups.push_back(g["label"]);
    // Groups without devices show: "HideEmptyGroups" is not read for the demo's provider. The
    // groups come sorted by label, as the tree window shows them.
    EXPECT_EQ(groups,
              (std::vector<std::string>{
                  "Cold Chain DC 4 [1]", "Distribution Center East [3]", "Inbound Shipments [1]",
                  "LOGISTICS Pool [0]", "Northside Market [3]", "Outbound Scorecards [1]",
                  "Outbound Shipments [1]", "QSR Inbound Shipments [1]",
                  "RAILCAR Yard Milltown [1]", "Southgate Market [5]", "Spare Stores [0]",
                  "TRUCK and TRAILER Fleet [2]", "poms Parts Ordering [1]"}));
    // Walk down to a few nodes whose marks the terminal must show like the desktop.
    std::map<std::string, nlohmann::json> instances;
    // Walks four levels deep: groups, devices, objects, instances. Instances are keyed by
    // description, so a description used twice keeps the last one seen.
    for (auto& g : j["groups"])
        for (auto& d : g["children"])
            for (auto& o : d["children"])
                for (auto& i : o["children"]) instances[i["description"]] = i;
    // Checked first because map::operator[] on a missing key would insert a null entry, and the
    // label check would then report a confusing mismatch instead of the absence.
    ASSERT_TRUE(instances.count("Supply Air"));
    EXPECT_EQ(instances["Supply Air"]["label"], "Supply Air [out of service]");
    EXPECT_TRUE(instances["Supply Air"]["outOfService"].get<bool>());
    ASSERT_TRUE(instances.count("Demand kW"));
    EXPECT_EQ(instances["Demand kW"]["label"], "Demand kW [unavailable]");
    EXPECT_TRUE(instances["Demand kW"]["unavailable"].get<bool>());
    ASSERT_TRUE(instances.count("Compressor"));
    EXPECT_EQ(instances["Compressor"]["label"], "Compressor [Running]");  // a metric label
    // Not guarded by count: if "Freezer Temperature" is missing, operator[] inserts a null entry
    // and this comparison fails.
    EXPECT_EQ(instances["Freezer Temperature"]["eventSeverity"], 3);
    // Four open events, the same count the status test expects in "4 open events".
    EXPECT_EQ(j["openEvents"].size(), 4u);
}

TEST_F(TorvinctlTest, TreeExpandPathLoadsOnlyThatBranch) {
    CliRun r = Torvinctl("tree --expand 'Northside Market/Store 101 HVAC'", Env(), home_);
    ASSERT_EQ(r.code, 0) << r.err;
    // Two spaces of indent put the device under its group, and four put its object under the
    // device. The expanded branch therefore shows down to the object level.
    EXPECT_NE(r.out.find("  Store 101 HVAC  (out of service)\n    Sales floor"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Trailer 4471"), std::string::npos) << r.out;
    // "Multi-deck dairy" is an object of Store 101 Refrigeration, a sibling device in the same
    // group, so its absence shows that the path's siblings are not loaded.
    EXPECT_EQ(r.out.find("Multi-deck dairy"), std::string::npos) << r.out;
}

// What names nothing, or finds nothing to show, fails with one line saying so (and says it
// once); what is there is printed with exit 0.
TEST_F(TorvinctlTest, PathsAndSiteMapsThatAreNotThereFailWithOneLine) {
    // `out` is checked only for cases with exit 0, and `err` only for exit 1; the other field is
    // left empty.
    struct Case {
        const char* args;
        int code;
        const char* out;  // on standard output (exit 0)
        const char* err;  // the one line on standard error (exit 1)
    };
    const Case cases[] = {
        {"tree --expand 'No/Such'", 1, "", "there is no \"No/Such\" in the tree"},
        {"tree --json --expand 'Northside Market/No Such'", 1, "",
         "there is no \"Northside Market/No Such\""},
        {"sitemap 'Northside Market/Store 101 Refrigeration'", 0,
         "{5A000000-0000-4000-8000-000000000001};{5B000000-0000-4000-8000-000000000001}", ""},
        {"sitemap 'Northside Market/Store 101 HVAC'", 1, "",
         "There is no site map associated with this device"},
        {"sitemap 'Northside Market'", 1, "", "a group has no device of its own"},
    };
    for (const Case& c : cases) {
        // Labels any failure in the loop with the arguments of the case that failed.
        SCOPED_TRACE(c.args);
        CliRun r = Torvinctl(c.args, Env(), home_);
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.code == 0) {
            // A success only has to contain the expected text; the sitemap case expects its two
            // identifiers joined by ';'.
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        } else {
            // A failure prints nothing on standard output. Exactly one newline on standard error
            // means one line, so the message is neither repeated nor followed by more.
            EXPECT_TRUE(r.out.empty()) << r.out;
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

// A load that fails names the command and what happened to it in one line: never the bytes
// that came (half an enciphered record list is ciphertext).
TEST_F(TorvinctlTest, AFailedLoadSaysWhichCommandFailedAndWhy) {
    // Each case sets one simulator fault, runs one command and expects one line that names the
    // failed command and its cause.
    const struct {
        const char* fault;
        const char* args;
        const char* text;
    } cases[] = {
        {"drop-in=grps4", "tree",
         "the server failed 'grps4': the server closed the connection before the end of the "
         "reply to \"grps4\""},
        {"drop-in=hsts3", "tree --expand all",
         "the server failed 'hsts3': the server closed the connection before the end of the "
         "reply to \"hsts3\""},
        {"err=hsts3", "tree --expand all",
         "the server failed 'hsts3': -ERR Simulated failure of hsts3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Counts audit entries whose first word is "auth". For a command with no space, find
        // returns npos and substr(0, npos) takes the whole command, so a bare "auth" counts too.
        auto logins = [&] {
            int n = 0;
            for (auto& e : sim_->Audit()) n += e.command.substr(0, e.command.find(' ')) == "auth";
            return n;
        };
        // The server lives for the whole test, so the logins of this case are counted as a
        // difference from `before`.
        const int before = logins();
        // The control channel answers "+OK" to an accepted fault; rfind(..., 0) == 0 checks that
        // the reply starts with it.
        ASSERT_EQ(sim_->Control(std::string("fault ") + c.fault).rfind("+OK", 0), 0u);
        // --timeout 20 bounds the run, so a command left waiting on a dropped reply still ends.
        CliRun r = Torvinctl(std::string(c.args) + " --timeout 20", Env(), home_);
        // Cleared before the checks, so the next case starts with only its own fault.
        ASSERT_EQ(sim_->Control("clear").rfind("+OK", 0), 0u);
        // The run ends on the failure: no reconnect and login after it.
        EXPECT_EQ(logins() - before, 1);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        // The word "Records" must not appear, because the message carries only the command and its
        // cause, never the reply's content.
        EXPECT_EQ(r.err.find("Records"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(TorvinctlTest, StatusExitCodesFollowTheServersLevels) {
    CliRun ok = Torvinctl("status", Env(), home_);
    // Exit 2 goes with the CRITICAL line, and that line starts standard output.
    EXPECT_EQ(ok.code, 2) << ok.out << ok.err;  // the demo has a black event and level 10
    EXPECT_EQ(ok.out.rfind("TORVIN CRITICAL - alarm level 10, 4 open events", 0), 0u) << ok.out;

    CliRun wrong = Torvinctl("status", Env("not-it"), home_);
    // A refused login here is exit 3 with an UNKNOWN line on standard output, while for tree it is
    // exit 1.
    EXPECT_EQ(wrong.code, 3);
    EXPECT_EQ(wrong.out.rfind("TORVIN UNKNOWN - login failed", 0), 0u) << wrong.out;

    // The --port option overrides TORVIN_PORT from Env(), as the error names port 1 and not the
    // server's port.
    CliRun down = Torvinctl("status --port 1", Env(), home_);
    EXPECT_EQ(down.code, 3);
    EXPECT_NE(down.err.find("cannot connect to 127.0.0.1:1"), std::string::npos) << down.err;
}

TEST_F(TorvinctlTest, ErrorsAreOneLineAndNonZero) {
    // `env` is a std::string, so a case can pass an empty one and run with only the isolated
    // environment.
    struct Case {
        const char* args;
        std::string env;
        int code;
        const char* text;
    };
    // Exit 2 is used for faults in the arguments themselves, and exit 1 for settings that are
    // missing or malformed.
    const Case cases[] = {
        {"tree --password demo", "", 2, "never taken from the command line"},
        {"tree --port 99999", "", 2, "--port needs a port number"},
        {"frobnicate", "", 2, "unknown command"},
        {"status --json", "", 2, "--json does not apply to status"},
        {"tree", "TORVIN_PORT=x", 1, "TORVIN_PORT must be a port number"},
        {"tree", "", 1, "no server"},
        {"tree --server 127.0.0.1", "", 1, "no login"},
        {"tree --server 127.0.0.1 --login a@b", "", 1, "no password for a@b"},
        {"login --server 127.0.0.1 --login a@b", "", 1, "standard input is not a terminal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        CliRun r = Torvinctl(c.args, c.env, home_);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// "cannot connect" only when the TCP connection failed; a server that takes the connection
// and then says nothing useful gets its own message.
TEST_F(TorvinctlTest, ConnectionFailuresSayWhatHappened) {
    // A listener that takes each connection and closes it before any greeting.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialized, so sin_port is 0. bind then lets the kernel choose a free loopback port,
    // which getsockname reads back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    // sin_port is in network byte order, and ntohs turns it into the number given to the client.
    const int closingPort = ntohs(a.sin_port);
    std::atomic<bool> done{false};
    // Accepts and at once closes each connection. The client's connect succeeds, but its first
    // read hits end of stream before any greeting.
    std::thread closer([&] {
        while (!done) {
            // The 50 ms poll timeout makes the loop check `done` at least that often, so the join
            // below returns quickly.
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) ::close(::accept(listener, nullptr, nullptr));
        }
    });
    // A port nobody listens on.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // This socket is bound only to get a free port and is then closed without listening, so a
    // connection to that port is refused.
    sockaddr_in b{};
    b.sin_family = AF_INET;
    b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // `len` is reset because getsockname above wrote into it.
    len = sizeof b;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&b), len), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&b), &len);
    const int deadPort = ntohs(b.sin_port);
    ::close(probe);

    // Starts with a space so it can follow the port word directly.
    const std::string user = " TORVIN_SPID=demo TORVIN_LOGIN=demo@example.com TORVIN_PASSWORD=demo";
    const struct {
        int port;
        std::string text;
    } cases[] = {
        {deadPort,
         "cannot connect to 127.0.0.1:" + std::to_string(deadPort) + ": Connection refused"},
        {closingPort, "connected to 127.0.0.1:" + std::to_string(closingPort) +
                          ", but the server closed the connection before its greeting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        // --timeout 10 ends the run even if a case does not fail as quickly as expected.
        CliRun r = Torvinctl("tree --timeout 10",
                             "TORVIN_SERVER=127.0.0.1 TORVIN_PORT=" + std::to_string(c.port) + user,
                             home_);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    }
    // The thread is stopped and joined before the listener is closed, so it never polls a closed
    // descriptor.
    done = true;
    closer.join();
    ::close(listener);
}

TEST_F(TorvinctlTest, LoginSavesTheConnectionAndLaterCommandsUseIt) {
    // No keyring here: the login is kept, the password cannot be.
    CliRun login = Torvinctl("login --remember", Env(), home_);
    // login with --remember still exits 0 even though the password could not be kept.
    ASSERT_EQ(login.code, 0) << login.err;
    EXPECT_NE(login.out.find("Logged in to 127.0.0.1:"), std::string::npos);
    EXPECT_NE(login.out.find("could not be remembered"), std::string::npos) << login.out;
    // ... and the settings do not say it is.
    std::ifstream conf(home_.Path() + "/Halvane/Torvin.conf");
    // Reads the whole settings file into one string.
    const std::string stored((std::istreambuf_iterator<char>(conf)), {});
    EXPECT_NE(stored.find("Login="), std::string::npos) << stored;
    EXPECT_EQ(stored.find("RememberPassword=dword:1"), std::string::npos) << stored;
    // Only the password comes from the environment now.
    CliRun tree = Torvinctl("tree", "TORVIN_PASSWORD=demo", home_);
    // Server, port, SPID and login now come from the saved settings, with only the password from
    // the environment.
    EXPECT_EQ(tree.code, 0) << tree.err;
    EXPECT_NE(tree.out.find("Northside Market [3]"), std::string::npos);
    // A wrong password from the environment changes nothing that is stored.
    CliRun wrong = Torvinctl("tree", "TORVIN_PASSWORD=bad", home_);
    // The bad password fails the run, but the stored settings remain, as the next run with the
    // right password shows.
    EXPECT_EQ(wrong.code, 1);
    CliRun again = Torvinctl("tree", "TORVIN_PASSWORD=demo", home_);
    EXPECT_EQ(again.code, 0) << again.err;
}

// A login whose settings cannot be stored is no success: later commands would not find them.
TEST_F(TorvinctlTest, LoginFailsWhenTheSettingsCannotBeSaved) {
    // A file where the settings folder belongs: nothing can be written below it.
    std::ofstream(home_.Path() + "/Halvane") << "in the way\n";
    // The settings path is a plain file, so nothing can be written below it. The login must fail
    // even though the server accepted the password.
    CliRun login = Torvinctl("login", Env(), home_);
    EXPECT_EQ(login.code, 1) << login.out << login.err;
    EXPECT_EQ(login.out.find("Logged in"), std::string::npos) << login.out;
    EXPECT_NE(login.err.find("the settings could not be saved"), std::string::npos) << login.err;
    EXPECT_EQ(std::count(login.err.begin(), login.err.end(), '\n'), 1) << login.err;
}

TEST_F(TorvinctlTest, LoginWithoutRememberingKeepsTheServerButNotTheLogin) {
    // With --no-remember the server settings are kept but the login is not, so the next tree
    // without TORVIN_LOGIN has no login.
    CliRun login = Torvinctl("login --no-remember", Env(), home_);
    ASSERT_EQ(login.code, 0) << login.err;
    CliRun tree = Torvinctl("tree", "TORVIN_PASSWORD=demo", home_);
    EXPECT_EQ(tree.code, 1);
    EXPECT_NE(tree.err.find("no login"), std::string::npos) << tree.err;
    // Giving the login in the environment is enough; the server and port still come from the saved
    // settings.
    CliRun named = Torvinctl("tree", "TORVIN_LOGIN=demo@example.com TORVIN_PASSWORD=demo", home_);
    EXPECT_EQ(named.code, 0) << named.err;
}

TEST_F(TorvinctlTest, AOneShotCommandFailsAtTheFirstFailedCallWithTheServersText) {
    // One object's instances cannot be loaded: the tree would be partial.
    ASSERT_EQ(sim_->Control("fault err=ists2_1").rfind("+OK", 0), 0u);
    // Both the text form and the JSON form must fail without output. The 60-second timeout is far
    // beyond the failure, so "timed out" in the message would mean the failure was not acted on at
    // once.
    for (const char* args : {"tree --expand all --timeout 60", "tree --expand all --json"}) {
        SCOPED_TRACE(args);
        CliRun r = Torvinctl(args, Env(), home_);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.out.empty()) << "no partial tree: " << r.out;
        EXPECT_NE(r.err.find("Simulated failure of ists2_1"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("timed out"), std::string::npos) << r.err;
    }
    // A refused login ends the command at once too, in the server's words.
    ASSERT_EQ(sim_->Control("clear").rfind("+OK", 0), 0u);
    // After clear, the wrong password is the only failure left.
    CliRun wrong = Torvinctl("tree --timeout 60", Env("not-the-password"), home_);
    EXPECT_EQ(wrong.code, 1);
    EXPECT_NE(wrong.err.find("login failed"), std::string::npos) << wrong.err;
    EXPECT_EQ(wrong.err.find("timed out"), std::string::npos) << wrong.err;
}

TEST_F(TorvinctlTest, WatchAgainstAServerFailingOneLoadKeepsToTheRecoveryPause) {
    ASSERT_EQ(sim_->Control("fault err=ists2_1").rfind("+OK", 0), 0u);
    // watch keeps reconnecting: it runs until interrupted.
    ProgramOptions o;
    o.env = IsolatedEnvironment(home_.Path());
    o.env["TORVIN_SERVER"] = "127.0.0.1";
    o.env["TORVIN_PORT"] = std::to_string(sim_->Port());
    o.env["TORVIN_SPID"] = "demo";
    o.env["TORVIN_LOGIN"] = "demo@example.com";
    o.env["TORVIN_PASSWORD"] = "demo";
    o.errFile = home_.Path() + "/watch-stderr.txt";
    // timeout sends SIGINT after six seconds, which ends watch the way an interrupt would.
    ProgramRun r = RunProgram("timeout", std::string("-s INT 6 ") + TORVINCTL_PATH + " watch", o);
    int logins = 0;
    // At least two logins shows watch reconnected after the failed load. More than eleven in six
    // seconds would mean it reconnects without the pause.
    for (const SimProcess::Entry& e : sim_->Audit()) logins += e.command.rfind("auth ", 0) == 0;
    EXPECT_GE(logins, 2) << r.err;
    EXPECT_LE(logins, 11) << "a login storm: " << logins << " logins in six seconds";
}

TEST_F(TorvinctlTest, HelpForEveryCommand) {
    for (const char* cmd : {"login", "tree", "status", "watch", "web", "update-check", "ack", "oos",
                            "in-service", "delete-inactive", "events", "journal", "note", "sticky",
                            "threshold", "command", "sitemap", "menu", "page"}) {
        SCOPED_TRACE(cmd);
        // No environment is given, since help needs no server settings.
        CliRun r = Torvinctl(std::string(cmd) + " --help", "", home_);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out.rfind("Usage: torvinctl ", 0), 0u) << r.out;
    }
}

// --- User commands ------------------------------------------------------------------------------

const std::string kFreezer =
    "'Northside Market/Store 101 Refrigeration/Low-temperature reach-ins/Freezer Temperature'";

TEST_F(TorvinctlTest, AckAsksOrTakesYesAndPrintsTheServersAnswer) {
    // No terminal and no --yes: refused, nothing sent.
    CliRun refused = Torvinctl("ack " + kFreezer, Env(), home_);
    // Without a terminal and without --yes, nothing is sent; the audit check below counts only the
    // acknowledgement of the second run.
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("asks for confirmation"), std::string::npos) << refused.err;
    CliRun done = Torvinctl("ack " + kFreezer + " --yes", Env(), home_);
    ASSERT_EQ(done.code, 0) << done.err;
    EXPECT_EQ(done.out, "+OK Alarms acknowledged\n");
    int acks = 0;
    // Exactly one acknowledgement of the freezer metric's instance is allowed across both runs.
    for (const SimProcess::Entry& e : sim_->Audit())
        acks += e.command == "ackinst {1A000000-0000-4000-8000-000000000003}";
    EXPECT_EQ(acks, 1);
}

const std::string kRack = "'Northside Market/Store 101 Refrigeration'";

// Splits on '\n'. A trailing newline adds no empty last line, but an empty line in the middle
// gives an empty entry: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The menus the tree window would show, from the demo's rights (every right granted).
TEST_F(TorvinctlTest, MenuOfADeviceAndOfAMetric) {
    CliRun device = Torvinctl("menu " + kRack, Env(), home_);
    ASSERT_EQ(device.code, 0) << device.err;
    const std::vector<std::string> d = Lines(device.out);
    ASSERT_FALSE(d.empty());
    // Each line holds the item number, the label with its '&' mark, and its state: enabled, or
    // removed or greyed with a reason.
    EXPECT_EQ(d.front(), "32815  &View Sitemap  enabled");
    EXPECT_TRUE(HasLine(d, "32936  Show Location  enabled")) << device.out;
    EXPECT_TRUE(HasLine(d, "32885  Enable Device  enabled")) << device.out;
    EXPECT_TRUE(HasLine(d,
                        "32895  Edit Last Event  removed: events are edited on a metric, "
                        "not here"))
        << device.out;
    // The demo login is no staff login: no deleting of inactive metrics.
    EXPECT_NE(device.out.find("32785  Delete &Inactive Metrics  removed: only the maker's staff"),
              std::string::npos)
        << device.out;
    EXPECT_EQ(d.back(), "40001  Cop&y Path  enabled");

    CliRun metric = Torvinctl("menu " + kFreezer, Env(), home_);
    ASSERT_EQ(metric.code, 0) << metric.err;
    const std::vector<std::string> m = Lines(metric.out);
    // At least seven lines, so m[5] and the last line can be read.
    ASSERT_GE(m.size(), 7u);
    EXPECT_EQ(m[0], "32843  T&oday  enabled");
    EXPECT_EQ(m[5], "32933  Date Range  enabled");
    EXPECT_TRUE(HasLine(m, "32845  Disable Metric  enabled")) << metric.out;
    EXPECT_TRUE(HasLine(m, "32792  &Thresholds  enabled")) << metric.out;
    EXPECT_EQ(m.back(), "40001  Cop&y Path  enabled");

    // A page of the menu: the sign-in address with the enciphered password, never "demo".
    CliRun page = Torvinctl("page " + kFreezer + " 'create sticky note'", Env(), home_);
    ASSERT_EQ(page.code, 0) << page.err;
    // The address must start with the sign-in page and the SPID. The password travels in
    // enciphered form, so "&pass=demo&" must not appear.
    EXPECT_EQ(page.out.rfind("http://127.0.0.1/WebTorvin5/SignInRemote.aspx?remote=1&preserve=1&"
                             "secure=1&spid=demo&email=",
                             0),
              0u)
        << page.out;
    EXPECT_EQ(page.out.find("&pass=demo&"), std::string::npos) << page.out;
    // The target page is carried percent-encoded in `goto`.
    EXPECT_NE(page.out.find("&goto=%2FApplications%2FGeneric%2FStickyNotes%2FStickyNotesForm.aspx"),
              std::string::npos)
        << page.out;
    CliRun chart = Torvinctl("page " + kFreezer + " today", Env(), home_);
    // The "today" item opens no page, so page refuses it with exit 1.
    EXPECT_EQ(chart.code, 1);
    EXPECT_NE(chart.err.find("opens no page"), std::string::npos) << chart.err;
}

// The demo grants every right; an installation whose rack does not allow acknowledging shows
// the item greyed, and torvinctl refuses it the same way, sending nothing.
TEST(TorvinctlRights, AckWithoutCanAckIsRefusedWithTheMissingRight) {
    // Uses its own server instead of the fixture's, because the installation must be changed
    // before the server starts.
    TempDir home;
    CliRun demo = RunProgram(TMS_SIM_PATH, "--print-demo");
    ASSERT_EQ(demo.code, 0);
    nlohmann::json installation = nlohmann::json::parse(demo.out);
    bool changed = false;
    // Clears canAck on every device named Store 101 Refrigeration, in whichever group it appears.
    for (auto& g : installation["groups"])
        for (auto& d : g["devices"])
            if (d["name"] == "Store 101 Refrigeration") {
                d["canAck"] = false;
                changed = true;
            }
    // Stops the test if the device was not found, since the run would otherwise check the
    // unchanged demo.
    ASSERT_TRUE(changed);
    const std::string file = home.Path() + "/no-ack.json";
    {
        // The file is written and closed before the server below reads it.
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_TRUE(f);
        const std::string text = installation.dump();
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    SimProcess sim(TMS_SIM_PATH, {"--installation", file});
    ASSERT_FALSE(sim.Failed()) << sim.Error();
    const std::string env = "TORVIN_SERVER=127.0.0.1 TORVIN_PORT=" + std::to_string(sim.Port()) +
                            " TORVIN_SPID=demo TORVIN_LOGIN=demo@example.com TORVIN_PASSWORD=demo";

    CliRun menu = Torvinctl("menu " + kFreezer, env, home);
    ASSERT_EQ(menu.code, 0) << menu.err;
    // The item shows greyed with its reason, naming the right that is missing.
    EXPECT_TRUE(HasLine(Lines(menu.out),
                        "32844  &Ack Alarm  greyed: the device does not allow acknowledging "
                        "alarms (canAck)"))
        << menu.out;
    CliRun ack = Torvinctl("ack " + kFreezer + " --yes", env, home);
    EXPECT_EQ(ack.code, 1);
    EXPECT_NE(ack.err.find("ack refused: \"Ack Alarm\" is greyed here: the device does not allow "
                           "acknowledging alarms (canAck)"),
              std::string::npos)
        << ack.err;
    // No audit entry may start with "ackinst": the refusal happens before anything is sent.
    for (const SimProcess::Entry& e : sim.Audit())
        EXPECT_NE(e.command.rfind("ackinst", 0), 0u) << "nothing is sent: " << e.command;
    // The other rights stay: taking the metric out of service is allowed.
    CliRun oos = Torvinctl("oos " + kFreezer, env, home);
    EXPECT_EQ(oos.code, 0) << oos.err;
}

TEST_F(TorvinctlTest, ThresholdSetReadsBackAndARefusalExitsNonZero) {
    // Six limits in the order that the read-back lists them: upper green, yellow and red, then
    // lower green, yellow and red.
    CliRun set =
        Torvinctl("threshold set " + kFreezer + " 10 20 30.5 0 -5 -10 --mode 2", Env(), home_);
    ASSERT_EQ(set.code, 0) << set.err;
    CliRun get = Torvinctl("threshold get " + kFreezer, Env(), home_);
    ASSERT_EQ(get.code, 0) << get.err;
    // Values are read back with two decimals, so 30.5 shows as 30.50.
    EXPECT_EQ(get.out,
              "enabled: true\nmode: 2\nupper green: 10.00\nupper yellow: 20.00\nupper red: "
              "30.50\nlower green: 0.00\nlower yellow: -5.00\nlower red: -10.00\n");
    ASSERT_EQ(sim_->Control("fault err=scmd").rfind("+OK", 0), 0u);
    // The simulated fault on scmd makes the server refuse, and its "-ERR" reply is quoted in the
    // one-line error.
    CliRun cmd = Torvinctl("command " + kFreezer + " on", Env(), home_);
    EXPECT_EQ(cmd.code, 1);
    EXPECT_NE(cmd.err.find("the server refused it: -ERR"), std::string::npos) << cmd.err;
    // Thresholds the editor refuses are not sent.
    CliRun bad = Torvinctl("threshold set " + kFreezer + " 30 20 10 0 0 0", Env(), home_);
    EXPECT_EQ(bad.code, 1);
}

TEST_F(TorvinctlTest, ThresholdSetKeepsTheCustomMessagesAndReadsNumbersStrictly) {
    // The path holds a comma and spaces inside the quotes, as part of one argument.
    const std::string dairy =
        "'Northside Market/Store 101 Refrigeration/Multi-deck dairy, aisle 1/Case Temperature'";
    // The demo's values, unchanged: the messages the case has stay.
    CliRun same = Torvinctl("threshold set " + dairy + " 40 42 45 30 28 25 --mode 2", Env(), home_);
    // These are the demo's own limits, so the messages already set on this case must survive the
    // set.
    ASSERT_EQ(same.code, 0) << same.err;
    CliRun get = Torvinctl("threshold get " + dairy, Env(), home_);
    ASSERT_EQ(get.code, 0) << get.err;
    EXPECT_NE(get.out.find("upper red message: Dairy case too warm\n"), std::string::npos)
        << get.out;
    EXPECT_NE(get.out.find("lower red message: Dairy case freezing\n"), std::string::npos)
        << get.out;
    // One given anew, one removed, the others kept.
    CliRun some = Torvinctl("threshold set " + dairy +
                                " 40 42 46 30 28 25 --mode 2 --message-upper-red 'Too warm now' "
                                "--message-lower-red ''",
                            Env(), home_);
    ASSERT_EQ(some.code, 0) << some.err;
    get = Torvinctl("threshold get " + dairy, Env(), home_);
    EXPECT_NE(get.out.find("upper red: 46.00\n"), std::string::npos) << get.out;
    EXPECT_NE(get.out.find("upper red message: Too warm now\n"), std::string::npos) << get.out;
    // The empty --message-lower-red removes the message, so its line is absent from the read-back.
    EXPECT_EQ(get.out.find("lower red message"), std::string::npos) << get.out;

    // "4O" (a letter O) and "nan" are no numbers: refused, nothing sent.
    const std::size_t seen = sim_->Audit().size();
    // Both lists have six values, so each is refused for a value that is not a number, not for a
    // wrong count.
    for (const char* values : {"40 42 4O 30 28 25", "40 42 45 nan 28 25"}) {
        CliRun bad = Torvinctl("threshold set " + dairy + " " + values + " --mode 2", Env(), home_);
        EXPECT_EQ(bad.code, 1) << values;
        EXPECT_NE(bad.err.find("Invalid entry"), std::string::npos) << bad.err;
    }
    // Audit entries from `seen` onward come from the two refused runs, and none of them may start
    // with SetThreshold.
    const auto audit = sim_->Audit();
    for (std::size_t i = seen; i < audit.size(); ++i)
        EXPECT_NE(audit[i].command.rfind("SetThreshold", 0), 0u) << audit[i].command;
}

}  // namespace
}  // namespace torvin::test
