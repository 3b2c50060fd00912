// The Qt host: calls from the connection thread reach the frame on the UI thread, in order,
// and never block; a login the thread waits on is answered from the dialog, and quitting with
// the dialog open ends the wait at once.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>

#include "gui/shell/login_dialogs.h"
#include "gui/shell/main_frame.h"
#include "gui/shell/qt_host.h"
#include "gui/shell/tray_icon.h"
#include "gui_fakes.h"

namespace torvin {
namespace {

using test::FakeControl;
using test::ThreadCheckingHost;

// Records the order of the calls and fails on any that is not on the UI thread.
class RecordingFrame : public IDesktopFrame {
  public:
    std::vector<std::string> calls;
    void Note(const std::string& what) {
        if (QThread::currentThread() != qApp->thread())
            ADD_FAILURE() << what << " reached the frame off the UI thread";
        calls.push_back(what);
    }
    void OnTrayIcon(IConnectionHost::TrayImage, int level) override {
        Note("tray " + std::to_string(level));
    }
    void OnTrayTip(const std::string& tip) override { Note("tip " + tip); }
    void OnNotification(const HostMessage& m) override { Note("note " + m.text); }
    void OnMessageRequest(std::shared_ptr<CMessageRequest> r) override {
        Note("ask");
        r->Answer(MessageAnswer::Yes);
    }
    void OnLoginRequest(std::shared_ptr<CLoginRequest>) override { Note("login"); }
    void OnChangePasswordRequest(std::shared_ptr<CChangePasswordRequest>) override {
        Note("password");
    }
    void OnProblem(const ConnectionProblem& p) override { Note("problem " + p.text); }
    void OnAuthenticated(bool a) override { Note(a ? "auth" : "unauth"); }
    void OnTreeChanges(std::shared_ptr<const TreeChangeList> c) override {
        Note("tree " + std::to_string(c->serial));
    }
    void OnCloseTreeWindow() override { Note("close"); }
    void OnShowTreeWindow(bool) override { Note("show"); }
    void OnApplicationsChanged(const std::vector<AppEntry>&) override { Note("apps"); }
    void OnOfferPasswordChange() override { Note("offer"); }
    void OnComplianceEvent(const EventRecord&, ComplianceDialogKind, NodeKey,
                           const TreeItemDetails&) override {
        Note("event");
    }
    void OnReloadChart(const std::string& k) override { Note("reload " + k); }
    void OnCloseChart(const std::string& k) override { Note("closechart " + k); }
    void OnPlaySound(const std::string& f) override { Note("sound " + f); }
    void OnStartUpdateCheck() override { Note("update"); }
    void OnOpenSettings() override { Note("settings"); }
    void OnCleanUpShortcuts() override { Note("cleanup"); }
};

TEST(QtHost, CallsFromTheConnectionThreadArriveOnTheUiThreadInOrder) {
    RecordingFrame frame;
    CQtConnectionHost host(frame);
    ThreadCheckingHost checked(host);
    std::vector<std::string> expected;
    std::atomic<bool> answered{false};
    std::thread worker([&] {
        checked.BindToCurrentThread();
        for (int i = 0; i < 50; ++i) {
            checked.SetTrayIcon(IConnectionHost::TrayImage::LoggedIn, i);
            auto list = std::make_shared<TreeChangeList>();
            list->serial = static_cast<std::uint64_t>(i + 1);
            checked.ApplyTreeChanges(list);
            checked.PlaySound("redalert.wav");
        }
        // A question: the thread waits, the UI answers.
        auto ask = std::make_shared<CMessageRequest>(
            HostMessage{"Sure?", "Torvin™", MessageIcon::Warning, MessageButtons::YesNo});
        checked.PostMessageRequest(ask);
        answered = ask->Wait() && ask->Answered() == MessageAnswer::Yes;
        checked.SetAuthenticated(true);
    });
    for (int i = 0; i < 50; ++i) {
        expected.push_back("tray " + std::to_string(i));
        expected.push_back("tree " + std::to_string(i + 1));
        expected.push_back("sound redalert.wav");
    }
    expected.push_back("ask");
    expected.push_back("auth");
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame.calls.size() == expected.size(); }, 10000));
    worker.join();
    EXPECT_EQ(frame.calls, expected);
    EXPECT_TRUE(answered);
}

TEST(QtHost, ACallFromTheWrongThreadFailsTheCheckingWrapper) {
    RecordingFrame frame;
    CQtConnectionHost host(frame);
    ThreadCheckingHost checked(host);
    std::thread worker([&] { checked.BindToCurrentThread(); });
    worker.join();
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        checked.SetTrayTip("from the UI thread");
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("SetTrayTip"),
              std::string::npos);
}

TEST(QtHost, CallsQueuedBeforeTheFrameLeftAreDropped) {
    RecordingFrame frame;
    CQtConnectionHost host(frame);
    std::thread worker([&] { host.SetTrayTip("late"); });
    worker.join();
    host.Detach();
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame.calls.empty());
}

class FrameTest : public ::testing::Test {
  protected:
    FrameTest() : tray(true), frame(Parts()) {
        frame.SetControl(&control);
        frame.Create();
    }
    ~FrameTest() override {
        CLoginDialog::ClearScriptedAnswers();
        CChangePasswordDialog::ClearScriptedAnswers();
    }
    MainFrameParts Parts() {
        MainFrameParts p;
        p.tray = &tray;
        p.settings = CRegistryKey(MakeMemorySettingsBackend(), "Software\\Halvane\\Torvin");
        return p;
    }
    CFakeTrayIcon tray;
    FakeControl control;
    CTorvinMainFrame frame;
};

TEST_F(FrameTest, LoginRequestIsAnsweredFromTheDialog) {
    CLoginDialog::ScriptNextAnswer(
        {true, QStringLiteral("demo@example.com"), QStringLiteral("demo"), true});
    ThreadCheckingHost checked(frame.Host());
    std::optional<LoginPrompt> answer;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        auto request = std::make_shared<CLoginRequest>(
            LoginPrompt{"Invalid login", "old@example.com", "", false, true});
        checked.PostLoginRequest(request);
        if (request->Wait()) answer = request->Answered();
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    worker.join();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->login, "demo@example.com");
    EXPECT_EQ(answer->password, "demo");
    EXPECT_TRUE(answer->remember);
}

TEST_F(FrameTest, QuittingWithTheLoginDialogOpenEndsTheWaitAtOnce) {
    QSignalSpy shown(&frame, &CTorvinMainFrame::loginDialogShown);
    QSignalSpy quit(&frame, &CTorvinMainFrame::quitRequested);
    std::atomic<bool> done{false};
    std::atomic<bool> answered{true};
    auto request = std::make_shared<CLoginRequest>(LoginPrompt{});
    std::thread worker([&] {
        frame.Host().PostLoginRequest(request);
        answered = request->Wait();
        done = true;
    });
    ASSERT_TRUE(shown.wait(5000));
    ASSERT_NE(frame.OpenDialog(), nullptr);
    EXPECT_FALSE(done);
    frame.Quit();
    EXPECT_EQ(quit.count(), 1);
    EXPECT_TRUE(control.stopped);
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000));
    worker.join();
    EXPECT_FALSE(answered);
    EXPECT_FALSE(request->IsOpen());
    (void)QTest::qWaitFor([&] { return frame.OpenDialog() == nullptr; }, 2000);
    EXPECT_EQ(frame.OpenDialog(), nullptr);
}

TEST_F(FrameTest, ChangePasswordRequestGetsTheCheckedNewPassword) {
    CChangePasswordDialog::ScriptNextAnswer(
        {true, QStringLiteral("N3wPassword"), QStringLiteral("N3wPassword")});
    std::string answer;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        auto request = std::make_shared<CChangePasswordRequest>(
            "Your password has expired.", LoginSettings{}, "demo@example.com");
        frame.Host().PostChangePasswordRequest(request);
        if (request->Wait()) answer = request->Answered();
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    worker.join();
    EXPECT_EQ(answer, "N3wPassword");
}

}  // namespace
}  // namespace torvin
