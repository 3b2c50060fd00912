// The "Trace" setting against tms-sim: the connection thread opens the trace file in the
// user's state folder, readable by the user only, and no secret of the login reaches it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/crypto.h"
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

    // The response to the challenge the trace shows appears nowhere in it (the server's audit
    // file masks it too, so it is worked out here).
    const std::string mark = "Challenge = [";
    const std::size_t at = trace.find(mark);
    ASSERT_NE(at, std::string::npos);
    const std::size_t from = at + mark.size();
    const std::optional<std::string> challenge =
        Base64Decode(trace.substr(from, trace.find(']', from) - from));
    ASSERT_TRUE(challenge);
    const Md5Digest digest = Md5(*challenge + "|demo");
    const std::string response =
        Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    EXPECT_EQ(trace.find(response), std::string::npos) << "the challenge response is traced";
    const std::vector<std::string> sent = sim->SessionCommands(1);
    EXPECT_NE(std::find(sent.begin(), sent.end(), "resp ***"), sent.end());
    EXPECT_EQ(trace.find("demo@example.com|demo"), std::string::npos);
    ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace torvin::test
