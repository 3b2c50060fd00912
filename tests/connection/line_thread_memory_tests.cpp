// The connection thread keeps no large reply: the loads' replies are not copied into its last
// reply, and the last reply (with the buffer it grew) does not outlive its step.
#include <string>
#include <vector>

#include "thread_fixture.h"

namespace torvin::test {
namespace {

using C = ConnectionCommand;

class ReplyMemoryTest : public ThreadFixture {
  protected:
    // Replies of about a megabyte, deciphered as they arrive: room for sanitizer builds on a
    // busy machine.
    ReplyMemoryTest() { replyTimeout = std::chrono::seconds(10); }
};

TEST_F(ReplyMemoryTest, noLargeReplyOutlivesItsStepOrIsCopied) {
    constexpr std::size_t kSmall = 64 << 10;
    // A large application list goes into the thread's own last reply; a large group list is a
    // reply the loads keep themselves.
    const std::vector<std::string> apps(20000, "Application;https://apps.example/");
    std::vector<std::string> groups;
    for (int i = 0; i < 5000; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "{%08d-2222-3333-4444-555555555555}", i);
        groups.push_back(std::string(id) + ";Store " + std::to_string(i) + ";;;0;0;0;1;0;;");
    }
    Remember(kUser, kPassword);
    tms.SetOverride([&](const std::string& line, int) -> std::optional<std::string> {
        if (line == "GET_APPS") return ScriptedTms::Multi(apps, kPassword);
        if (line == "grps4") return ScriptedTms::Multi(groups, kPassword);
        return std::nullopt;
    });
    StartAtIdle();
    ASSERT_TRUE(StepToState(C::AUTHENTICATED));
    ASSERT_EQ(host.Apps().size(), apps.size());
    EXPECT_LT(Access().LastReply().capacity(), kSmall) << "the login's replies outlived it";

    ASSERT_TRUE(StepUntil([&] { return tms.WaitForCommand("grps4", 0); }));
    EXPECT_EQ(Thread().Nodes().Size(), groups.size());
    EXPECT_LT(Access().LastReply().size(), kSmall) << "the group reply was copied";
    EXPECT_LT(Access().LastReply().capacity(), kSmall) << "a large buffer was kept";
}

}  // namespace
}  // namespace torvin::test
