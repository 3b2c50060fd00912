// tms-sim: a simulated monitoring server for tests, demos and reproducing field problems.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>

#include "common/version.h"
#include "sim/engine.h"
#include "sim/server.h"

namespace {

// Points at the server only while Run executes, so a signal that arrives before listening starts,
// or after Run returns, is ignored.
torvin::sim::Server* g_server = nullptr;

// Handles SIGINT and SIGTERM by asking the server to stop; Run then returns and main exits with
// status 0.
void OnSignal(int) {
    if (g_server) g_server->Stop();
}

// Text printed by --help or -h, after which the program exits with status 0 without checking any
// later arguments.
const char* const kUsage =
    "Usage: tms-sim [options]\n"
    "  --port P              TCP port (default 5001; 0 picks a free one)\n"
    "  --bind ADDR           IPv4 address to listen on (default 127.0.0.1)\n"
    "  --demo                serve the built-in demo installation (the default)\n"
    "  --installation FILE   serve the installation of a JSON file\n"
    "  --generate ITEMS      serve a generated installation, ITEMS like\n"
    "                        groups=10,devices=100,objects=10,instances=10; add\n"
    "                        variety=1 to spread rights and provider kinds over it,\n"
    "                        alarms=0 to put nothing in alarm\n"
    "  --print-demo          print the demo installation as JSON and exit\n"
    "  --seed N              seed of the generated installation and readings (default 1)\n"
    "  --lenient             accept any readable time argument, not only the exact form\n"
    "                        clients send for each command (the default is strict)\n"
    "  --time-scale X        simulated seconds per real second (default 1)\n"
    "  --audit FILE          append every command received to FILE, passwords and\n"
    "                        challenge responses masked (the control channel keeps only\n"
    "                        the most recent 10,000 lines)\n"
    "  --login-timeout S     close a session that has not logged in S seconds after it\n"
    "                        connected (default 30; 0 never)\n"
    "  --max-unauthenticated N\n"
    "                        serve at most N sessions that have not logged in yet; a new\n"
    "                        connection beyond them closes the one waiting longest\n"
    "                        (default 64; 0 no cap)\n"
    "  --max-sessions N      serve at most N sessions at once; further connections are\n"
    "                        told \"-ERR Too many sessions...\" and closed (default 1000;\n"
    "                        0 no cap)\n"
    "  --control-port P      control channel on 127.0.0.1:P (0 picks a free port)\n"
    "  --fault ITEMS         inject faults (repeatable), ITEMS separated by blanks:\n"
    "                        chunk=N chunk-delay=MS delay=S[@CMD] drop-after=N drop-in=CMD\n"
    "                        drop-before=CMD close-after=CMD err=CMD malformed=CMD\n"
    "                        extra=CMD nul=CMD restart=CMD restart-down=S drip=MS\n"
    "                        once=0|1 no-pipelining=0|1 refuse=S\n"
    "  --http-port P         web side (application API, update files) on 127.0.0.1:P\n"
    "                        (0 picks a free port; without it no web side runs)\n"
    "  --http-fault ITEMS    inject HTTP faults (repeatable), ITEMS separated by blanks:\n"
    "                        status=N auth=N no-length short-body slow=MS unavailable\n"
    "  --help                this text\n"
    "  --version             print the version and exit\n";

// Succeeds only if s is non-empty, strtod consumes every character, and the result lies in [lo,
// hi]. For example, "80x" fails because end stops at 'x', while "1e3" passes as 1000. A NaN fails
// both comparisons and is rejected.
bool ParseNumber(const std::string& s, double lo, double hi, double& out) {
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return !s.empty() && end && *end == '\0' && out >= lo && out <= hi;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace torvin::sim;
    ServerOptions so;
    std::string installation, generate;
    bool demo = false, lenient = false;
    double seed = 1, timeScale = 1;
    // Every option or setup error goes through here: the message goes to stderr with the program
    // prefix, and main returns 2.
    auto fail = [](const std::string& msg) {
        std::cerr << "tms-sim: " << msg << "\n";
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and advances i so the loop skips it; it
        // returns false when the option is the last argument.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        double x = 0;
        // Options are handled in order, so "--bogus --help" fails on --bogus, while "--help
        // --bogus" prints the usage and exits 0.
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (a == "--version") {
            std::cout << "tms-sim " << TORVIN_VERSION << "\n";
            return 0;
        } else if (a == "--print-demo") {
            std::cout << DemoInstallationJson() << "\n";
            return 0;
        } else if (a == "--demo") {
            demo = true;
        } else if (a == "--lenient") {
            lenient = true;
        } else if (a == "--port") {
            // A port of 0 is passed through; per the usage text it picks a free port, which Port()
            // reports after Listen.
            if (!value(v) || !ParseNumber(v, 0, 65535, x)) return fail("--port needs 0 to 65535");
            so.port = static_cast<int>(x);
        } else if (a == "--control-port") {
            if (!value(v) || !ParseNumber(v, 0, 65535, x))
                return fail("--control-port needs 0 to 65535");
            so.controlPort = static_cast<int>(x);
        } else if (a == "--http-port") {
            if (!value(v) || !ParseNumber(v, 0, 65535, x))
                return fail("--http-port needs 0 to 65535");
            so.httpPort = static_cast<int>(x);
        } else if (a == "--http-fault") {
            std::string error;
            if (!value(v)) return fail("--http-fault needs a fault list");
            // ParseWebFaults writes into so.webFaults and reports its own message through error,
            // which becomes the exit message.
            if (!ParseWebFaults(v, so.webFaults, error)) return fail(error);
        } else if (a == "--bind") {
            if (!value(so.bind)) return fail("--bind needs an address");
        } else if (a == "--installation") {
            if (!value(installation)) return fail("--installation needs a file");
        } else if (a == "--generate") {
            if (!value(generate))
                return fail("--generate needs groups=G,devices=D,objects=O,instances=I");
        } else if (a == "--seed") {
            if (!value(v) || !ParseNumber(v, 0, 1e15, x))
                return fail("--seed needs a whole number");
            seed = x;
        } else if (a == "--time-scale") {
            if (!value(v) || !ParseNumber(v, 0, 1e6, x))
                return fail("--time-scale needs 0 to 1000000");
            timeScale = x;
        } else if (a == "--login-timeout") {
            if (!value(v) || !ParseNumber(v, 0, 86400, x))
                return fail("--login-timeout needs seconds (0 to 86400)");
            so.loginTimeoutSeconds = x;
        } else if (a == "--max-sessions") {
            // The integer comparison rejects fractions, so "2.5" fails here even though
            // ParseNumber accepts it.
            if (!value(v) || !ParseNumber(v, 0, 1000000, x) || x != static_cast<int>(x))
                return fail("--max-sessions needs a whole number (0 to 1000000)");
            so.maxSessions = static_cast<int>(x);
        } else if (a == "--max-unauthenticated") {
            if (!value(v) || !ParseNumber(v, 0, 1000000, x) || x != static_cast<int>(x))
                return fail("--max-unauthenticated needs a whole number (0 to 1000000)");
            so.maxUnauthenticated = static_cast<int>(x);
        } else if (a == "--audit") {
            if (!value(so.auditFile)) return fail("--audit needs a file");
        } else if (a == "--fault") {
            std::string error;
            if (!value(v)) return fail("--fault needs a fault list");
            // A fault list can also set so.refuseSeconds; a parse error returns the parser's own
            // message.
            if (!ParseFaults(v, so.faults, so.refuseSeconds, error)) return fail(error);
        } else {
            return fail("unknown option " + a + " (see --help)");
        }
    }
    // Each bool or non-empty string counts as 1, so two or more sources fail. With none chosen,
    // loading falls through to the demo installation.
    int sources = demo + !installation.empty() + !generate.empty();
    if (sources > 1) return fail("choose one of --demo, --installation and --generate");

    // Read once, so relative times in the installation and the engine's start share the same
    // origin.
    SimTime now = static_cast<SimTime>(std::time(nullptr));
    Installation ins;
    // Only ConfigError becomes a clean exit with status 2; any other exception propagates out of
    // main.
    try {
        if (!installation.empty())
            ins = LoadInstallationFile(installation, now);
        else if (!generate.empty())
            ins = GenerateInstallation(generate, static_cast<std::uint64_t>(seed), now);
        else
            ins = LoadInstallationJson(DemoInstallationJson(), now);
    } catch (const ConfigError& e) {
        return fail(e.what());
    }

    EngineOptions eo;
    // The same seed drives both the generated installation and the engine's readings, so a run can
    // be reproduced by giving the same seed.
    eo.seed = static_cast<std::uint64_t>(seed);
    eo.timeScale = timeScale;
    eo.start = now;
    // Strict unless --lenient was given.
    eo.strict = !lenient;
    // The installation is moved into the engine. The engine is declared before the server, so the
    // server is destroyed first at scope exit.
    Engine engine(std::move(ins), eo);
    Server server(engine, so);
    std::string error;
    // Listen must succeed before the ports are printed, because Port() reports the bound port,
    // which differs from so.port when 0 was given.
    if (!server.Listen(error)) return fail(error);
    std::printf("listening on %s:%d\n", so.bind.c_str(), server.Port());
    // The control and HTTP lines are printed only when the chosen option value is non-negative.
    if (so.controlPort >= 0) std::printf("control on 127.0.0.1:%d\n", server.ControlPort());
    if (so.httpPort >= 0) std::printf("http on 127.0.0.1:%d\n", server.HttpPort());
    // Flushing makes the port lines visible at once when stdout is a pipe, so a test harness can
    // read the bound ports before Run blocks.
    std::fflush(stdout);

    // Set before the handlers are installed, so a signal caught after installation always finds
    // the server.
    g_server = &server;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // With SIGPIPE ignored, a write to a peer that has closed its connection returns an error
    // instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    server.Run();
    // Cleared before the server goes out of scope, so a late signal no longer reaches it.
    g_server = nullptr;
    return 0;
}
