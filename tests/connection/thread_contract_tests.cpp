// The host contract with the thread running on its own: every host call comes from the
// connection thread, whatever the other threads do through the facade; requests are answered
// from another thread later, and Stop() ends a wait on an open request at once.
#include <atomic>
#include <chrono>
#include <thread>

#include "thread_fixture.h"

namespace torvin::test {
namespace {

using C = ConnectionCommand;
using namespace std::chrono_literals;

class ContractTest : public ThreadFixture {
  protected:
    template <typename Pred>
    static bool Eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (pred()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return pred();
    }
    void ExpectOnlyTheConnectionThreadCalled() {
        EXPECT_TRUE(host.WrongThreadCalls().empty())
            << ::testing::PrintToString(host.WrongThreadCalls());
    }
};

TEST_F(ContractTest, EveryHostCallComesFromTheConnectionThread) {
    // The front-end call below waits for the line while the connection thread sends the
    // acknowledgements the poking threads queue: room for sanitizer builds on a busy machine.
    mutexWait = std::chrono::seconds(10);
    const std::string group = "{11111111-2222-3333-4444-555555555555}";
    // By value: the server may still read a line the thread sent before it stopped once this
    // body has returned.
    tms.SetOverride([group](const std::string& line, int) -> std::optional<std::string> {
        if (line == "grps4")
            return ScriptedTms::Multi({group + ";Store 1;Main store;;0;7;3;1;0;;"}, kPassword);
        if (line.rfind("hsts3 ", 0) == 0) return "+OK 0 Records\r\n";
        // The acknowledgements the poking threads queue succeed: a refused one would drop the
        // line, and the call below could then find it down before its size is checked.
        if (line.rfind("ackh ", 0) == 0) return "+OK Alarms acknowledged\r\n";
        return std::nullopt;
    });
    Remember(kUser, kPassword);
    Thread().Start();
    ASSERT_TRUE(Eventually([&] { return host.View().Size() > 0; }));

    // Front-end calls from two other threads meanwhile, through the facade only.
    std::atomic<bool> done{false};
    auto poke = [&] {
        while (!done) {
            const CTreeViewState view = host.View();
            for (NodeKey k : view.Roots()) {
                Thread().SetItemExpanded(k, true);
                Thread().Queue(C::ACKALARMS, k);
            }
            Thread().RequestTreeSnapshot();
            Thread().SetTreeWindowOpen(true);
            Thread().SetComplianceWindowShowing(false);
            (void)Thread().TrayAlertLevel();
            (void)Thread().GetState();
            std::this_thread::sleep_for(1ms);
        }
    };
    std::thread a(poke), b(poke);
    // A command over the server's limit from a front-end thread: its warning is shown by the
    // connection thread, after the call.
    std::string reply;
    EXPECT_FALSE(Thread().MakeTMSCall("NOTE " + std::string(10000, 'x') + "\r\n", reply));
    EXPECT_TRUE(Eventually([&] { return host.CountEvents("message:Output buffer length") == 1; }));
    EXPECT_TRUE(Eventually([&] { return host.TreeLists() > 5; }));
    done = true;
    a.join();
    b.join();
    Thread().Stop();
    Thread().Join();
    ExpectOnlyTheConnectionThreadCalled();
    EXPECT_TRUE(host.ViewConsistent());
}

TEST_F(ContractTest, AWindowOpenedAfterAClosedWindowsLoadGetsTheTreeAtOnce) {
    // Two groups: a lone one would be expanded, and its devices loaded, at once.
    const std::string group = "{11111111-2222-3333-4444-555555555555}";
    const std::string other = "{11111111-2222-3333-4444-666666666666}";
    tms.SetOverride([group, other](const std::string& line, int) -> std::optional<std::string> {
        if (line == "grps4")
            return ScriptedTms::Multi({group + ";Store 1;Main store;;0;7;3;1;0;;",
                                       other + ";Store 2;Second store;;0;7;3;1;0;;"},
                                      kPassword);
        return std::nullopt;
    });
    Remember(kUser, kPassword);
    Thread().SetTreeWindowOpen(false);  // closed while the login's load runs
    Thread().Start();
    // The groups were asked for (in LOADGROUPS), and the machine is back in AUTHENTICATED: the
    // refresh after the load ran.
    ASSERT_TRUE(tms.WaitForCommand("grps4", 10000));
    ASSERT_TRUE(Eventually([&] { return Thread().IsAuthenticated(); }));
    EXPECT_EQ(host.View().Size(), 0u);

    // Opened: the tree as it stands, without waiting for the next reload.
    Thread().SetTreeWindowOpen(true);
    Thread().RequestTreeSnapshot();
    EXPECT_TRUE(Eventually([&] { return host.View().Size() > 0; }));
    Thread().Stop();
    Thread().Join();
}

TEST_F(ContractTest, StopWhileTheLoginDialogIsOpenEndsTheThreadAtOnce) {
    host.HoldLoginRequests(true);  // the user leaves the dialog open
    Thread().Start();
    ASSERT_TRUE(Eventually([&] { return host.HeldLoginRequests().size() == 1; }));
    std::shared_ptr<CLoginRequest> open = host.HeldLoginRequests()[0];
    EXPECT_TRUE(open->IsOpen());

    Thread().Stop();
    Thread().Join();  // would wait for ever if the thread still waited on the dialog
    EXPECT_FALSE(Thread().IsRunning());
    EXPECT_FALSE(open->IsOpen());
    EXPECT_FALSE(open->WasAnswered());
    // The dialog closing afterwards answers nothing and breaks nothing.
    LoginPrompt late;
    late.login = kUser;
    late.password = kPassword;
    open->Answer(late);
    EXPECT_FALSE(open->WasAnswered());
    ExpectOnlyTheConnectionThreadCalled();
}

TEST_F(ContractTest, ALoginDialogAnsweredLaterFromAnotherThreadLogsIn) {
    host.HoldLoginRequests(true);
    Thread().Start();
    ASSERT_TRUE(Eventually([&] { return host.HeldLoginRequests().size() == 1; }));
    std::shared_ptr<CLoginRequest> open = host.HeldLoginRequests()[0];
    // The thread waits; nothing else happens meanwhile.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Thread().GetState(), C::PROMPTLOGON);
    std::thread ui([&] {
        LoginPrompt p = open->Prompt();
        p.login = kUser;
        p.password = kPassword;
        open->Answer(p);
    });
    ui.join();
    EXPECT_TRUE(Eventually([&] { return Thread().IsAuthenticated(); }));
    Thread().Stop();
    Thread().Join();
    ExpectOnlyTheConnectionThreadCalled();
}

}  // namespace
}  // namespace torvin::test
