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

#include "connection/chart_window.h"
#include "events/compliance_journal.h"
#include "gui/chart/chart_host_handler.h"
#include "gui/commands/commands_host_handler.h"
#include "gui/events/events_host_handler.h"
#include "gui/settings/settings_host_handler.h"
#include "gui/shell/dialogs_host_handler.h"
#include "gui/shell/login_dialogs.h"
#include "gui/shell/main_frame.h"
#include "gui/shell/qt_host.h"
#include "gui/shell/tray_host_handler.h"
#include "gui/shell/tray_icon.h"
#include "gui/tree/tree_host_handler.h"
#include "gui_fakes.h"

namespace torvin {
namespace {

using test::FakeControl;
using test::ThreadCheckingHost;

// Takes every section of the host's calls, records their order and fails on any that is not on
// the UI thread.
class RecordingHandlers : public ITrayHostHandler,
                          public IDialogsHostHandler,
                          public ITreeHostHandler,
                          public ICommandsHostHandler,
                          public IChartHostHandler,
                          public IEventsHostHandler,
                          public ISettingsHostHandler {
  public:
    // Every Note appends here in arrival order, and the tests compare the whole vector against an
    // expected list, so both the order and the count of calls are checked.
    std::vector<std::string> calls;
    // The same object fills every one of the seven handler slots, so all sections record into one
    // shared calls list and a test sees a single order across sections.
    DesktopHostHandlers All() { return {this, this, this, this, this, this, this}; }
    // Compares the running thread with the application's thread. A call that arrives off the UI
    // thread is still recorded after the failure, so the order check can run as well.
    void Note(const std::string& what) {
        if (QThread::currentThread() != qApp->thread())
            ADD_FAILURE() << what << " reached a handler off the UI thread";
        calls.push_back(what);
    }
    // ITrayHostHandler
    void OnTrayIcon(IConnectionHost::TrayImage, int level) override {
        Note("tray " + std::to_string(level));
    }
    void OnTrayTip(const std::string& tip) override { Note("tip " + tip); }
    // One override serves both the tray and the tree interface, so a single SetAuthenticated from
    // the connection thread produces two "auth" entries.
    void OnAuthenticated(bool a) override { Note(a ? "auth" : "unauth"); }
    void OnPlaySound(const std::string& f) override { Note("sound " + f); }
    // IDialogsHostHandler
    void OnNotification(const HostMessage& m) override { Note("note " + m.text); }
    // Answers Yes at once instead of showing a dialog, so the worker blocked in Wait is released
    // as soon as this runs on the UI thread.
    void OnMessageRequest(std::shared_ptr<CMessageRequest> r) override {
        Note("ask");
        r->Answer(MessageAnswer::Yes);
    }
    // Only recorded and left unanswered. The login answers are tested through the real frame in
    // FrameTest.
    void OnLoginRequest(std::shared_ptr<CLoginRequest>) override { Note("login"); }
    void OnChangePasswordRequest(std::shared_ptr<CChangePasswordRequest>) override {
        Note("password");
    }
    void OnProblem(const ConnectionProblem& p) override { Note("problem " + p.text); }
    // ITreeHostHandler (OnAuthenticated is shared with the tray)
    void OnTreeChanges(std::shared_ptr<const TreeChangeList> c) override {
        Note("tree " + std::to_string(c->serial));
    }
    void OnCloseTreeWindow() override { Note("close"); }
    void OnShowTreeWindow(bool) override { Note("show"); }
    void OnApplicationsChanged(const std::vector<AppEntry>&) override { Note("apps"); }
    // ICommandsHostHandler
    void OnCommandRequest(std::shared_ptr<CCommandRequest> r) override {
        Note("command");
        r->Answer("Off");
    }
    void OnCommandFinished(const CommandOutcome& o) override {
        Note("finished " + std::to_string(o.token));
    }
    void OnSiteMap(const std::string& device, const SiteMapPairs&) override {
        Note("sitemap " + device);
    }
    // IChartHostHandler
    void OnReloadChart(const std::string& k) override { Note("reload " + k); }
    void OnCloseChart(const std::string& k) override { Note("closechart " + k); }
    // Records the key and the request code, e.g. key "{I}" with code 2 gives "chartreply {I}:2".
    void OnChartReply(std::shared_ptr<const ChartReply> r) override {
        Note("chartreply " + r->key + ":" + std::to_string(r->requestCode));
    }
    void OnOpenChart(const std::string& k, NodeKey, const std::string& day) override {
        Note("openchart " + k + "@" + day);
    }
    void OnThresholdEditor(NodeKey, const std::string& k, const std::string&) override {
        Note("thresholds " + k);
    }
    // IEventsHostHandler
    void OnComplianceEvent(const EventRecord&, ComplianceDialogKind, NodeKey,
                           const TreeItemDetails&) override {
        Note("event");
    }
    void OnComplianceOffer(const EventRecord& e, ComplianceDialogKind, NodeKey,
                           const TreeItemDetails&) override {
        Note("offer " + std::to_string(e.eventId));
    }
    // The ok flag picks the prefix and the id comes from the journal's event, e.g. event 501 with
    // ok true gives "compliance 501".
    void OnComplianceJournal(std::shared_ptr<const ComplianceJournalState> j, bool ok,
                             const std::string&) override {
        Note((ok ? "compliance " : "nocompliance ") + std::to_string(j->event.eventId));
    }
    void OnOpenEvents(const std::vector<EventRecord>& events) override {
        Note("open " + std::to_string(events.size()));
    }
    void OnStickyNotes(NodeKey, StickyNoteTarget, const std::vector<StickyNoteRecord>& n) override {
        Note("sticky " + std::to_string(n.size()));
    }
    void OnEventJournal(const EventRecord&, bool ok, const std::string&) override {
        Note(ok ? "journal" : "nojournal");
    }
    // ISettingsHostHandler
    void OnOfferPasswordChange() override { Note("offer"); }
    void OnStartUpdateCheck() override { Note("update"); }
    void OnOpenSettings() override { Note("settings"); }
    void OnCleanUpShortcuts() override { Note("cleanup"); }
};

// The worker makes 50 rounds of three calls, then a question and a login, so 50 * 3 + 1 + 2 = 153
// entries are expected.
TEST(QtHost, CallsFromTheConnectionThreadArriveOnTheUiThreadInOrder) {
    RecordingHandlers frame;
    CQtConnectionHost host(frame.All());
    // The wrapper is bound to the worker's thread by BindToCurrentThread, so any call made through
    // it from another thread fails the test, as the third test shows.
    ThreadCheckingHost checked(host);
    std::vector<std::string> expected;
    // Atomic because the worker writes it while the main thread reads it.
    std::atomic<bool> answered{false};
    std::thread worker([&] {
        checked.BindToCurrentThread();
        for (int i = 0; i < 50; ++i) {
            checked.SetTrayIcon(IConnectionHost::TrayImage::LoggedIn, i);
            auto list = std::make_shared<TreeChangeList>();
            // Serials start at 1, so round 0 must appear as "tree 1" in the expected list built
            // below.
            list->serial = static_cast<std::uint64_t>(i + 1);
            checked.ApplyTreeChanges(list);
            checked.PlaySound("redalert.wav");
        }
        // A question: the thread waits, the UI answers.
        auto ask = std::make_shared<CMessageRequest>(
            HostMessage{"Sure?", "Torvin™", MessageIcon::Warning, MessageButtons::YesNo});
        checked.PostMessageRequest(ask);
        // True only if Wait reports an answer and that answer is Yes.
        answered = ask->Wait() && ask->Answered() == MessageAnswer::Yes;
        checked.SetAuthenticated(true);
    });
    for (int i = 0; i < 50; ++i) {
        expected.push_back("tray " + std::to_string(i));
        expected.push_back("tree " + std::to_string(i + 1));
        expected.push_back("sound redalert.wav");
    }
    expected.push_back("ask");
    // The tray and the tree window both follow the login.
    expected.push_back("auth");
    expected.push_back("auth");
    // qWaitFor pumps the UI event loop, which is what delivers the queued calls. Joining first
    // would deadlock, because the worker blocks in Wait until the UI thread answers the question.
    // The size is checked here and the content after the join.
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame.calls.size() == expected.size(); }, 10000));
    worker.join();
    EXPECT_EQ(frame.calls, expected);
    EXPECT_TRUE(answered);
}

TEST(QtHost, EverySectionReachesItsHandlerAndChartRepliesNeedARegisteredWindow) {
    RecordingHandlers handlers;
    CQtConnectionHost host(handlers.All());
    ThreadCheckingHost checked(host);
    auto reply = std::make_shared<ChartReply>();
    reply->key = "{I}";
    reply->requestCode = 2;
    // takenBefore starts true and takenAfter starts false, so each expectation at the end can only
    // pass if UpdateChart actually returned the value checked.
    std::atomic<bool> takenBefore{true}, takenAfter{false};
    std::string commandAnswer;
    std::thread worker([&] {
        checked.BindToCurrentThread();
        HostMessage hello;
        hello.text = "hello";
        checked.ShowNotification(hello);
        checked.ReportProblem(ConnectionProblem{ConnectionProblem::Kind::ServerError, "bad", ""});
        checked.ApplicationsChanged({});
        checked.ShowTreeWindow(true);
        checked.CloseTreeWindow();
        auto request = std::make_shared<CCommandRequest>(NodeKey{7}, TreeItemDetails{}, "on;off;");
        checked.PostCommandRequest(request);
        // Blocks until OnCommandRequest answers on the UI thread. commandAnswer is read only after
        // the join.
        if (request->Wait()) commandAnswer = request->Answered();
        CommandOutcome o;
        o.token = 42;
        checked.CommandFinished(o);
        checked.ShowSiteMap("{D}", {});
        // No window registered the key: the sequence stops at once, nothing is queued.
        takenBefore = checked.UpdateChart(reply);
        // Registering "{I}" with true makes the next UpdateChart for that key accepted and
        // delivered.
        host.SetChartReplyKey("{I}", true);
        takenAfter = checked.UpdateChart(reply);
        checked.ReloadChart("{I}");
        checked.CloseChart("{I}");
        checked.OpenChart("{I}", 7, "2024-05-01");
        checked.ShowThresholdEditor(7, "{I}", "+OK");
        checked.ShowComplianceEvent(EventRecord{}, ComplianceDialogKind{}, 7, TreeItemDetails{});
        checked.ShowStickyNotes(7, StickyNoteTarget::Instance, {StickyNoteRecord{}});
        checked.ShowEventJournal(EventRecord{}, false, "failed");
        EventRecord offered;
        offered.eventId = 501;
        checked.OfferComplianceEvent(offered, ComplianceDialogKind{}, 7, TreeItemDetails{});
        auto journal = std::make_shared<ComplianceJournalState>();
        journal->event = offered;
        checked.ShowComplianceJournal(journal, true, "text");
        checked.OpenEventsChanged({offered, offered});
        checked.OpenSettings();
        checked.StartUpdateCheck();
        checked.CleanUpShortcuts();
        checked.OfferPasswordChange();
    });
    // 23 entries in call order. "offer 501" comes from the compliance offer and plain "offer" from
    // the password-change offer.
    const std::vector<std::string> expected = {
        "note hello",     "problem bad",    "apps",
        "show",           "close",          "command",
        "finished 42",    "sitemap {D}",    "chartreply {I}:2",
        "reload {I}",     "closechart {I}", "openchart {I}@2024-05-01",
        "thresholds {I}", "event",          "sticky 1",
        "nojournal",      "offer 501",      "compliance 501",
        "open 2",         "settings",       "update",
        "cleanup",        "offer"};
    // Waits for at least the expected count rather than exactly, so an extra call shows up as a
    // mismatch in EXPECT_EQ instead of as a timeout.
    EXPECT_TRUE(QTest::qWaitFor([&] { return handlers.calls.size() >= expected.size(); }, 10000));
    worker.join();
    EXPECT_EQ(handlers.calls, expected);
    EXPECT_EQ(commandAnswer, "Off");
    EXPECT_FALSE(takenBefore);
    EXPECT_TRUE(takenAfter);
}

// The worker only binds the wrapper to its own thread and then ends. Any later call from the main
// thread therefore counts as coming from the wrong thread.
TEST(QtHost, ACallFromTheWrongThreadFailsTheCheckingWrapper) {
    RecordingHandlers frame;
    CQtConnectionHost host(frame.All());
    ThreadCheckingHost checked(host);
    std::thread worker([&] { checked.BindToCurrentThread(); });
    worker.join();
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // The interceptor catches only failures raised on this thread. Exactly one is expected,
        // and its message must name SetTrayTip.
        checked.SetTrayTip("from the UI thread");
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("SetTrayTip"),
              std::string::npos);
}

// The host is called directly, without the checking wrapper. The call is queued from the worker
// but not delivered until events are processed.
TEST(QtHost, CallsQueuedBeforeTheFrameLeftAreDropped) {
    RecordingHandlers frame;
    CQtConnectionHost host(frame.All());
    std::thread worker([&] { host.SetTrayTip("late"); });
    worker.join();
    // Detaching before processEvents means the queued SetTrayTip finds no frame, so nothing may be
    // recorded.
    host.Detach();
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame.calls.empty());
}

// The members are declared tray, control, frame, so tray already exists when frame is built from
// Parts(), which takes its address. Reordering the declarations would hand the frame a pointer to
// an unconstructed tray.
class FrameTest : public ::testing::Test {
  protected:
    FrameTest() : tray(true), frame(Parts()) {
        frame.SetControl(&control);
        frame.Create();
    }
    // Clears scripted dialog answers so that an answer left unused by one test cannot answer a
    // dialog in the next.
    ~FrameTest() override {
        CLoginDialog::ClearScriptedAnswers();
        CChangePasswordDialog::ClearScriptedAnswers();
    }
    MainFrameParts Parts() {
        MainFrameParts p;
        p.tray = &tray;
        // The settings use an in-memory backend, so nothing persists between tests.
        p.settings = CRegistryKey(MakeMemorySettingsBackend(), "Software\\Halvane\\Torvin");
        return p;
    }
    CFakeTrayIcon tray;
    FakeControl control;
    CTorvinMainFrame frame;
};

// The scripted answer makes the login dialog return these values without user input. The test then
// checks that login, password and remember reach the waiting thread.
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
    // Waits on done rather than on a call count. The pumping lets the dialog run on the UI thread
    // while the worker is blocked in Wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    worker.join();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->login, "demo@example.com");
    EXPECT_EQ(answer->password, "demo");
    EXPECT_TRUE(answer->remember);
}

TEST_F(FrameTest, QuittingWithTheLoginDialogOpenEndsTheWaitAtOnce) {
    // shown.wait pumps events until the dialog is really open. Only then is done checked false,
    // which proves the worker is still blocked.
    QSignalSpy shown(&frame, &CTorvinMainFrame::loginDialogShown);
    QSignalSpy quit(&frame, &CTorvinMainFrame::quitRequested);
    std::atomic<bool> done{false};
    // Starts true, so the final EXPECT_FALSE proves that Wait itself returned false.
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
    // Quit must emit quitRequested exactly once, stop the control, and release the waiting thread
    // with no answer.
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
    // Both fields hold the same text, so the dialog's check passes and the request receives the
    // new password.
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
