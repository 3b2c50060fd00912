// Installation files, the demo, the generator and the program's command line.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "sim_client.h"
#include "sim_program.h"

namespace torvin::sim::testing {
namespace {

// Builds the smallest installation the loader accepts here: one user, and one group holding one
// device, object and instance. instanceExtra is spliced into the instance object after its
// description, and top into the outer object after the groups array, so each must be empty or
// start with a comma.
std::string Minimal(const std::string& instanceExtra = "", const std::string& top = "") {
    return R"({"users": [{"login": "u", "password": "p"}],
      "groups": [{"id": "{6A000000-0000-4000-8000-0000000000AA}", "name": "G", "devices": [
        {"id": "{DE000000-0000-4000-8000-0000000000AA}", "name": "D", "objects": [
          {"name": "O", "instances": [{"id": 1, "key": "{1A000000-0000-4000-8000-0000000000AA}",
             "description": "M")" +
           instanceExtra + "}]}]}]}]" + top + "}";
}

// Each case must make LoadInstallationJson throw ConfigError with a message that starts with the
// expected path and reason. A case that loads instead is reported as accepted.
TEST(InstallationTest, FaultsNameTheirJsonPath) {
    struct Case {
        std::string json, expect;
    };
    // The path of the single instance that Minimal builds, used as the prefix for the
    // instance-level cases.
    const std::string inst = "/groups/0/devices/0/objects/0/instances/0";
    const Case cases[] = {
        {"{", "/: not valid JSON"},
        {"[]", "/: must be an object"},
        {Minimal(", \"dataType\": \"fuzzy\""), inst + "/dataType: unknown data type \"fuzzy\""},
        {Minimal(", \"alarmLevel\": 12"), inst + "/alarmLevel: must lie in 0 to 11"},
        {Minimal(", \"alarmLevle\": 2"), inst + "/alarmLevle: unknown field"},
        {Minimal(", \"labels\": [[1]]"), inst + "/labels/0: must be [value, label]"},
        {Minimal(", \"series\": {\"kind\": \"lava\"}"), inst + "/series/kind: unknown series kind"},
        {Minimal(", \"thresholds\": {\"mode\": \"both\"}"),
         inst + "/thresholds/mode: must be a whole number"},
        {Minimal("",
                 ", \"events\": [{\"id\": 1, \"instance\": "
                 "\"{1A000000-0000-4000-8000-0000000000BB}\", \"start\": 0}]"),
         "/events/0/instance: no such instance"},
        {Minimal("",
                 ", \"events\": [{\"id\": 1, \"instance\": "
                 "\"{1A000000-0000-4000-8000-0000000000AA}\"}]"),
         "/events/0/start: is required"},
        {Minimal("",
                 ", \"events\": [{\"id\": 1, \"instance\": "
                 "\"{1A000000-0000-4000-8000-0000000000AA}\", \"start\": \"2024-13-01\"}]"),
         "/events/0/start: is not a time"},
        {Minimal("",
                 ", \"stickyNotes\": [{\"id\": 1, \"time\": 0, \"user\": "
                 "\"{D0000000-0000-4000-8000-000000000001}\", \"text\": \"x\"}]"),
         "/stickyNotes/0: needs an existing \"instance\" or \"device\""},
        {R"({"groups": [{"id": "{6A000000-0000-4000-8000-0000000000A}", "name": "G"}]})",
         "/groups/0/id: must be a brace-enclosed GUID"},
        {R"({"groups": [{"id": "{6A000000-0000-4000-8000-0000000000AA}", "name": "G"},
                        {"id": "{6A000000-0000-4000-8000-0000000000AA}", "name": "H"}]})",
         "/groups/1/id: duplicate id"},
        {R"({"groups": [{"id": "{6A000000-0000-4000-8000-0000000000AA}"}]})",
         "/groups/0/name: is required"},
        {R"({"users": [{"login": "u"}]})", "/users/0/password: is required"},
        {R"({"apps": [{"name": "a;b", "value": "x"}]})",
         "/apps/0: name and value must not contain"},
    };
    for (const Case& k : cases) {
        try {
            LoadInstallationJson(k.json, kStart);
            ADD_FAILURE() << "accepted: " << k.expect;
        } catch (const ConfigError& e) {
            // rfind at position 0 tests for a prefix, so any text after the expected reason is
            // free to vary.
            EXPECT_EQ(std::string(e.what()).rfind(k.expect, 0), 0u) << e.what();
        }
    }
}

TEST(InstallationTest, RelativeAndAbsoluteTimes) {
    auto ins = LoadInstallationJson(Minimal("", R"(, "events": [
          {"id": 7, "instance": "{1A000000-0000-4000-8000-0000000000AA}", "start": -90, "end": "2024-03-15 11:00:00"}]
        )"),
                                    kStart);
    ASSERT_EQ(ins.events.size(), 1u);
    // A negative start counts minutes before kStart, so -90 gives kStart - 90 * 60 = kStart - 5400
    // seconds. The absolute end is expected to fall one hour before kStart.
    EXPECT_EQ(ins.events[0].start, kStart - 90 * 60);
    EXPECT_EQ(*ins.events[0].end, kStart - 3600);
    // The next event id is one past the highest loaded id, 7.
    EXPECT_EQ(ins.nextEventId, 8);
}

// Walks every group, device, object and instance of the demo, and every event. It gathers alarm
// levels, data types, event priorities and types, plus flags for features the demo must show at
// least once.
TEST(InstallationTest, DemoShowsEveryFeature) {
    Installation ins = Demo();
    std::set<int> levels, priorities, types;
    std::set<std::string> dataTypes;
    bool oos = false, secondary = false, emptyGroup = false, logistics = false;
    for (auto& g : ins.groups) {
        emptyGroup |= g.devices.empty();
        // Only an empty group whose name contains LOGISTICS sets this flag.
        logistics |= g.devices.empty() && g.name.find("LOGISTICS") != std::string::npos;
        for (auto& d : g.devices) {
            oos |= d.outOfService != 0;
            levels.insert(d.severity);
            for (auto& o : d.objects)
                for (auto& i : o.instances) {
                    levels.insert(i.severity);
                    dataTypes.insert(i.dataType);
                    secondary |= !i.secondaryKey.empty();
                }
        }
    }
    for (auto& e : ins.events) {
        priorities.insert(e.priority);
        types.insert(e.type);
    }
    // Levels are pooled from devices and instances alike, so a band counts when it appears at
    // either level.
    for (int band : {2, 5, 8, 10, 11}) EXPECT_TRUE(levels.count(band)) << band;
    EXPECT_EQ(priorities, (std::set<int>{1, 2, 3, 4}));
    EXPECT_TRUE(types.count(220) && types.count(100));
    for (const char* t : {"state", "count", "sparse", "status", "event", "sparse_discrete"})
        EXPECT_TRUE(dataTypes.count(t)) << t;
    EXPECT_TRUE(oos && secondary && emptyGroup && logistics);
    EXPECT_FALSE(ins.stickyNotes.empty());
    EXPECT_EQ(ins.apps.size(), 3u);
}

TEST(InstallationTest, GeneratorBuildsTheBenchmarkInstallation) {
    Installation ins =
        GenerateInstallation("groups=10,devices=100,objects=10,instances=10", 1, kStart);
    std::size_t n = 0;
    std::set<std::string> keys;
    for (auto& g : ins.groups)
        for (auto& d : g.devices)
            for (auto& o : d.objects)
                for (auto& i : o.instances) {
                    ++n;
                    // The spec gives 10 * 100 * 10 * 10 = 100000 instances, and every 997th is
                    // sampled. 997 * 100 = 99700 fits and 997 * 101 does not, so 100 distinct keys
                    // means no two sampled instances share a key.
                    if (n % 997 == 0) keys.insert(i.key);
                }
    EXPECT_EQ(n, 100000u);
    EXPECT_EQ(keys.size(), 100u);
    EXPECT_TRUE(IsGuid(*keys.begin()));
    // Every spec in this list must throw ConfigError rather than yield an installation.
    for (const char* bad : {"groups=x", "planets=3", "groups=-1", "groups=100000,devices=100000",
                            "groups=1,alarms=2"})
        EXPECT_THROW(GenerateInstallation(bad, 1, kStart), ConfigError) << bad;

    // A quiet installation, with and without variety: nothing in alarm and no alarm events.
    for (const char* quiet : {"groups=3,devices=20,objects=5,instances=10,alarms=0",
                              "groups=3,devices=20,objects=5,instances=10,variety=1,alarms=0"}) {
        // With alarms=0, every instance must stay at severity 0 and no events may be created, with
        // or without variety=1.
        SCOPED_TRACE(quiet);
        const Installation q = GenerateInstallation(quiet, 1, kStart);
        std::size_t alarmed = 0;
        for (auto& g : q.groups)
            for (auto& d : g.devices)
                for (auto& o : d.objects)
                    for (auto& i : o.instances) alarmed += i.severity != 0;
        EXPECT_EQ(alarmed, 0u);
        EXPECT_TRUE(q.events.empty());
    }

    // A small generated installation served end to end. groups=2 must give two group records, and
    // field 7 of the first is expected to read 3, matching devices=3.
    SimServer sim(GenerateInstallation("groups=2,devices=3,objects=2,instances=4", 1, kStart));
    Client c(sim.Port());
    ASSERT_EQ(c.Login("demo@example.com", "demo"), "+OK Logged in\r\n");
    auto groups = c.CallRecords("grps4");
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(Fields(groups[0])[7], "3");
    // Takes the first device of the first group by its id in field 0 and loads the instances of
    // one of its objects. instances=4 must give four records.
    auto dev = Fields(c.CallRecords("hsts3 " + Fields(groups[0])[0]).at(0))[0];
    EXPECT_EQ(c.CallRecords("ists2_1 " + dev + " Object 2").size(), 4u);
}

// ---- the program ----

std::string RunProgram(const std::string& args, int& status) {
    std::string out;
    // Runs the built program through the shell with stderr merged into the pipe, so error messages
    // land in out along with normal output.
    FILE* p = popen((std::string(TMS_SIM_PATH) + " " + args + " 2>&1").c_str(), "r");
    // If popen fails, the output is empty and status keeps whatever value the caller gave it.
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    // pclose returns the wait status of the shell, which callers compare with zero.
    status = pclose(p);
    return out;
}

// Each bad invocation must exit non-zero with a message naming the problem. --print-demo must exit
// zero with output that loads as an installation, and since both streams are merged, nothing else
// may be printed.
TEST(ProgramTest, BadInputExitsWithAClearMessage) {
    std::string path = ::testing::TempDir() + "sim_bad_installation.json";
    std::ofstream(path) << R"({"groups": [{"id": "nope", "name": "G"}]})";
    int status = 0;
    std::string out = RunProgram("--installation " + path + " --port 0", status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("/groups/0/id: must be a brace-enclosed GUID"), std::string::npos) << out;
    // 70000 lies above 65535, the largest TCP port.
    out = RunProgram("--port 70000", status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("--port"), std::string::npos);
    out = RunProgram("--fault bogus=1", status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("unknown fault"), std::string::npos);
    out = RunProgram("--print-demo", status);
    EXPECT_EQ(status, 0);
    EXPECT_NO_THROW(LoadInstallationJson(out, kStart));
}

TEST(ProgramTest, ServesOnAPickedPortAndAudits) {
    std::string audit = ::testing::TempDir() + "sim_audit.log";
    std::remove(audit.c_str());
    // With --port 0 the program picks its own port and reports it on its first line of output,
    // which is parsed below.
    SimProgram program(TMS_SIM_PATH, {"--demo", "--port", "0", "--audit", audit});
    ASSERT_TRUE(program.Started());
    const std::string line = program.ReadLine();
    ASSERT_FALSE(line.empty());
    int port = 0;
    EXPECT_EQ(std::sscanf(line.c_str(), "listening on 127.0.0.1:%d", &port), 1) << line;
    {
        Client c(port);
        EXPECT_EQ(c.Login("demo@example.com", "demo"), "+OK Logged in\r\n");
        EXPECT_EQ(c.CallRecords("grps4").size(), kDemoGroups);
        c.Call("CHANGEPASSWORD2 abc demo");
    }
    // Stop must end the program with a normal exit and status 0.
    const int status = program.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream a(audit);
    std::stringstream ss;
    ss << a.rdbuf();
    // The audit file holds one line per command, giving the session number and then the command;
    // session 1 is the client above.
    EXPECT_NE(ss.str().find("1 grps4\n"), std::string::npos) << ss.str();
    EXPECT_NE(ss.str().find("1 CHANGEPASSWORD2 *** ***\n"), std::string::npos);
    // The challenge response is masked like the password.
    EXPECT_NE(ss.str().find("1 resp ***\n"), std::string::npos) << ss.str();
    // The first and last "1 resp " lines are the same line, so session 1 logged its response
    // exactly once, and only in masked form.
    EXPECT_EQ(ss.str().find("1 resp ***\n"), ss.str().rfind("1 resp "));
}

}  // namespace
}  // namespace torvin::sim::testing
