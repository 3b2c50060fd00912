// The "Trace" setting against tms-sim: the connection thread opens the trace file in the
// user's state folder, readable by the user only, and no secret of the login reaches it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/trace.h"
#include "e2e/e2e_client.h"
#include "support/sim_process.h"

namespace torvin::test {
namespace {

TEST(TraceSettingE2E, traceFileIsWrittenPrivatelyWithoutTheLoginSecrets) {
    TempDir state;
    ::setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
    auto sim = std::make_unique<SimProcess>(TMS_SIM_PATH, std::vector<std::string>{"--demo"});
    ASSERT_FALSE(sim->Failed()) << sim->Error();
    {
        ClientConfig cfg;
        cfg.port = sim->Port();
        cfg.settings = {{"Trace", std::uint32_t{1}}};
        E2EClient client(cfg);
        client.Start();
        ASSERT_TRUE(client.WaitComplete());
    }
    SetTraceFile("");
    const std::string path = state.Path() + "/torvin/trace.log";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << "no trace file at " << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    const std::string trace = text.str();
    EXPECT_NE(trace.find("MakeTMSCall called with cmd=grps4"), std::string::npos);
    EXPECT_NE(trace.find("MakeTMSCall called with cmd=resp ****"), std::string::npos);

    std::string response;
    for (const std::string& c : sim->SessionCommands(1))
        if (c.rfind("resp ", 0) == 0) response = c.substr(5);
    ASSERT_GT(response.size(), 8u);
    EXPECT_EQ(trace.find(response), std::string::npos) << "the challenge response is traced";
    EXPECT_EQ(trace.find("demo@example.com|demo"), std::string::npos);
    ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace torvin::test
