// The desktop client against tms-sim with its demo installation: the real connection thread
// behind a host wrapper that fails on a call from the wrong thread, the main frame with a fake
// tray, and the user's answers scripted in the dialogs.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "app/settings_table.h"
#include "connection/connection_thread.h"
#include "gui/commands/commands_handler.h"
#include "gui/commands/confirmation.h"
#include "gui/commands/node_command_controller.h"
#include "gui/settings/settings_handler.h"
#include "gui/settings/settings_sheet.h"
#include "gui/settings/user_settings_page.h"
#include "gui/shell/login_dialogs.h"
#include "gui/shell/main_frame.h"
#include "gui/tree/torvin_dialog.h"
#include "gui_fakes.h"
#include "support/sim_process.h"

namespace torvin {
namespace {

using test::RecordingNotifier;
using test::RecordingSound;
using test::SimProcess;
using test::ThreadCheckingHost;

class DesktopE2E : public ::testing::Test {
  protected:
    explicit DesktopE2E(const std::vector<std::string>& simArgs = {"--demo"})
        : sim(TMS_SIM_PATH, simArgs),
          settings(MakeMemorySettingsBackend()),
          key(settings, std::string(kSettingsKeyName)),
          frame(Parts()),
          checked(frame.Host()) {
        test::WriteDemoLogin(key, sim.Port());
        key.WriteNumber("AudioAlerts", 1);
        options.configSpidPath = "/nonexistent/config.spid";
    }
    ~DesktopE2E() override {
        if (thread) {
            frame.Quit();
            thread->Join();
        }
        CLoginDialog::ClearScriptedAnswers();
    }
    MainFrameParts Parts() {
        MainFrameParts p;
        p.tray = &tray;
        p.notifier = &notifier;
        p.sound = &sound;
        p.confirmation = &confirmation;
        p.urlOpener = &opener;
        p.settings = key;
        p.configSpidPath = "/nonexistent/config.spid";
        return p;
    }
    void Start() {
        ASSERT_FALSE(sim.Failed()) << sim.Error();
        thread = std::make_unique<CTorvinConnectionThread>(checked, settings,
                                                           MakeMemoryCredentialStore(), options);
        frame.SetControl(thread.get());
        ASSERT_TRUE(frame.Create());
        thread->Start();
    }
    CTreeItemModel& Model() { return frame.TreeWindow().Model(); }
    // The root item called `text`, if the tree shows one.
    QModelIndex Root(const QString& text) {
        for (int r = 0; r < Model().rowCount(); ++r)
            if (Model().index(r, 0).data().toString().startsWith(text)) return Model().index(r, 0);
        return {};
    }
    static bool WaitFor(const std::function<bool()>& f, int ms = 20000) {
        return QTest::qWaitFor(f, ms);
    }

    SimProcess sim;
    std::shared_ptr<ISettingsBackend> settings;
    CRegistryKey key;
    ConnectionThreadOptions options;
    CFakeTrayIcon tray;
    CScriptedConfirmation confirmation;
    CRecordingUrlOpener opener;
    RecordingNotifier notifier;
    RecordingSound sound;
    CTorvinMainFrame frame;
    ThreadCheckingHost checked;
    std::unique_ptr<CTorvinConnectionThread> thread;
};

TEST_F(DesktopE2E, LoginThroughTheDialogThenTreeTrayAndLogoutBringsTheLoginBack) {
    CLoginDialog::ScriptNextAnswer(
        {true, QStringLiteral("demo@example.com"), QStringLiteral("demo"), false});
    QSignalSpy loginShown(&frame, &CTorvinMainFrame::loginDialogShown);
    Start();
    ASSERT_TRUE(loginShown.wait(20000));

    // The demo's groups appear in the tree window, which opens after the login.
    ASSERT_TRUE(WaitFor([&] { return Root(QStringLiteral("Northside Market")).isValid(); }))
        << "roots: " << Model().rowCount();
    EXPECT_TRUE(WaitFor([&] { return frame.TreeWindow().isVisible(); }));
    // The groups show before the login's last step (the labels of the state metrics) is done.
    EXPECT_TRUE(WaitFor([&] { return frame.Authenticated(); }));
    // The connection's tip, and the count of open events after it.
    EXPECT_TRUE(tray.ToolTip().startsWith(QStringLiteral("Torvin™ is connected and logged in")))
        << tray.ToolTip().toStdString();

    // Expanding a group loads its devices. (The window asks for a snapshot when it opens,
    // which rebuilds the model: the group is looked up afresh each time.)
    ASSERT_TRUE(WaitFor([&] {
        const QModelIndex group = Root(QStringLiteral("Northside Market"));
        frame.TreeWindow().View()->expand(frame.TreeWindow().ViewIndexOf(Model().KeyAt(group)));
        for (int r = 0; r < Model().rowCount(group); ++r)
            if (Model().index(r, 0, group).data().toString() ==
                QStringLiteral("Store 101 Refrigeration"))
                return true;
        return false;
    }));
    const QModelIndex group = Root(QStringLiteral("Northside Market"));
    EXPECT_FALSE(Model().index(0, 0, group).data(CTreeItemModel::PlaceholderRole).toBool());
    EXPECT_TRUE(Model()
                    .index(0, 0, group)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .startsWith(QStringLiteral("DEVICE\n\nName: ")));

    // The tray blinks with the overall level the groups reported.
    ASSERT_TRUE(WaitFor([&] { return thread->OverallSeverity() > 0; }));
    const AlertTier tier = TierForAlert(thread->OverallEventSeverity(), thread->OverallSeverity());
    ASSERT_NE(tier, AlertTier::None);
    bool alertShown = false;
    for (int i = 0; i < 4; ++i) {
        frame.Tick();
        alertShown |=
            tray.Image() == AlertImageName(tier, 0) || tray.Image() == AlertImageName(tier, 1);
    }
    EXPECT_TRUE(alertShown) << tray.Image().toStdString();
    EXPECT_FALSE(notifier.notes.empty());
    EXPECT_TRUE(WaitFor([&] { return !sound.played.empty(); }));

    // Logout: the window closes and the login dialog comes back.
    frame.Logout();
    EXPECT_FALSE(frame.TreeWindow().isVisible());
    ASSERT_TRUE(loginShown.wait(20000));
    EXPECT_NE(frame.OpenDialog(), nullptr);
    EXPECT_GT(checked.Calls(), 0);
}

class DesktopConnectionLossE2E : public DesktopE2E {
  protected:
    DesktopConnectionLossE2E() : DesktopE2E({"--demo", "--control-port", "0"}) {}
};

TEST_F(DesktopConnectionLossE2E, ALostConnectionIsToldOnceHoweverManyTriesFollowAndItsReturnOnce) {
    // The second answer in case the session's password is asked for again after the loss.
    for (int i = 0; i < 2; ++i)
        CLoginDialog::ScriptNextAnswer(
            {true, QStringLiteral("demo@example.com"), QStringLiteral("demo"), false});
    Start();
    ASSERT_TRUE(WaitFor([&] { return frame.Authenticated(); }));
    auto told = [&](const char* words) {
        return std::count_if(notifier.notes.begin(), notifier.notes.end(),
                             [&](const QString& n) { return n.contains(QLatin1String(words)); });
    };
    // The server closes the session and refuses the tries to connect again for a while.
    ASSERT_EQ(sim.Control("fault refuse=6 drop-after=1").rfind("+OK", 0), 0u);
    frame.Refresh();
    ASSERT_TRUE(WaitFor([&] { return !frame.Authenticated(); }, 30000));
    ASSERT_TRUE(WaitFor([&] { return told("connection to the server was lost") == 1; }));
    QTest::qWait(3000);  // tries to connect fail meanwhile
    EXPECT_EQ(told("connection to the server was lost"), 1);
    EXPECT_EQ(told("again"), 0);
    ASSERT_EQ(sim.Control("clear").rfind("+OK", 0), 0u);
    // Back: logged in again with the same account, told once.
    ASSERT_TRUE(WaitFor([&] { return frame.Authenticated(); }, 90000));
    ASSERT_TRUE(WaitFor([&] { return told("again") == 1; }));
    QTest::qWait(1000);
    EXPECT_EQ(told("connection to the server was lost"), 1);
    EXPECT_EQ(told("again"), 1);
}

// Logging out and in again, twice: the dialog comes with the e-mail (and the password held
// for the run) filled in, refuses to send an empty password, and the tree fills at once after
// each login rather than at the next minute's reload.
TEST_F(DesktopE2E, LoggingOutAndInAgainFillsTheDialogAndTheTreeAtOnce) {
    CLoginDialog::ScriptNextAnswer(
        {true, QStringLiteral("demo@example.com"), QStringLiteral("demo"), false});
    QSignalSpy loginShown(&frame, &CTorvinMainFrame::loginDialogShown);
    Start();
    ASSERT_TRUE(loginShown.wait(20000));
    ASSERT_TRUE(WaitFor([&] { return Root(QStringLiteral("Northside Market")).isValid(); }));
    // The first start asked before it sent anything: no "auth" with an empty login.
    for (const SimProcess::Entry& e : sim.Audit())
        EXPECT_TRUE(e.command != "auth " && e.command != "auth") << e.session;

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        frame.Logout();
        ASSERT_TRUE(loginShown.wait(20000));
        auto* dialog = qobject_cast<CLoginDialog*>(frame.OpenDialog());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->Login(), QStringLiteral("demo@example.com"));
        EXPECT_EQ(dialog->Password(), QStringLiteral("demo"));
        // Only the e-mail: nothing is sent and the dialog says why.
        dialog->findChild<QLineEdit*>(QStringLiteral("password"))->clear();
        dialog->accept();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->findChild<QLabel*>(QStringLiteral("message"))->isHidden());
        dialog->findChild<QLineEdit*>(QStringLiteral("password"))->setText(QStringLiteral("demo"));
        const int loginsBefore = [&] {
            int n = 0;
            for (const SimProcess::Entry& e : sim.Audit()) n += e.command.rfind("resp ", 0) == 0;
            return n;
        }();
        dialog->accept();
        // Well before the minute's reload.
        ASSERT_TRUE(
            WaitFor([&] { return Root(QStringLiteral("Northside Market")).isValid(); }, 15000))
            << "roots: " << Model().rowCount();
        int logins = 0;
        for (const SimProcess::Entry& e : sim.Audit()) logins += e.command.rfind("resp ", 0) == 0;
        EXPECT_EQ(logins, loginsBefore + 1);
    }
}

TEST_F(DesktopE2E, QuittingWhileTheLoginDialogIsOpenEndsTheThreadAtOnce) {
    QSignalSpy loginShown(&frame, &CTorvinMainFrame::loginDialogShown);
    Start();
    ASSERT_TRUE(loginShown.wait(20000));
    frame.Quit();
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
        thread->Join();
        joined = true;
    });
    EXPECT_TRUE(WaitFor([&] { return joined.load(); }, 5000));
    joiner.join();
    thread.reset();
}

// --- Expanding while the connection is busy ----------------------------------------------------

// A small generated installation whose group load is slow: each refresh keeps the connection
// busy for a while, as a large installation's loads do.
class DesktopBusyE2E : public DesktopE2E {
  protected:
    DesktopBusyE2E()
        : DesktopE2E({"--generate", "groups=2,devices=2,objects=2,instances=3", "--fault",
                      "delay=0.4@grps4"}) {}
    // The items the window shows, placeholders left out.
    int Shown(const QModelIndex& parent = {}) {
        int n = 0;
        for (int r = 0; r < Model().rowCount(parent); ++r) {
            const QModelIndex i = Model().index(r, 0, parent);
            if (i.data(CTreeItemModel::PlaceholderRole).toBool()) continue;
            n += 1 + Shown(i);
        }
        return n;
    }
    // Polls without letting the window's thread run: what the connection sends meanwhile
    // waits in that thread's queue.
    static bool Poll(const std::function<bool()>& f, int ms = 20000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!f()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

TEST_F(DesktopBusyE2E, ExpandAllCompletesWhenEveryChangeArrivesDuringALoad) {
    CLoginDialog::ScriptNextAnswer(
        {true, QStringLiteral("demo@example.com"), QStringLiteral("demo"), false});
    Start();
    ASSERT_TRUE(WaitFor([&] { return frame.Authenticated() && Model().rowCount() == 2; }));
    // 2 groups, 4 devices, 8 objects and 24 metrics. Every round the window only gets to what
    // the connection sent while the next group load is running: "Expand All" itself and every
    // change list after it come while the connection is not idle, but logged in.
    constexpr int kWholeTree = 2 + 4 + 8 + 24;
    bool asked = false;
    for (int round = 0; round < 12 && Shown() < kWholeTree; ++round) {
        ASSERT_TRUE(Poll([&] { return thread->IsAuthenticated() && !thread->TreeLoadsPending(); }));
        thread->RefreshNow();
        ASSERT_TRUE(Poll([&] { return thread->GetState() == ConnectionCommand::LOADGROUPS; }));
        if (!asked) frame.TreeWindow().ExpandAll();
        asked = true;
        QTest::qWait(100);
    }
    EXPECT_EQ(Shown(), kWholeTree);
}

// --- The node commands against the server -------------------------------------------------------

class DesktopCommandsE2E : public DesktopE2E {
  protected:
    // Logs in through the dialog and loads the whole installation.
    void LogInAndExpandAll() {
        CLoginDialog::ScriptNextAnswer(
            {true, QStringLiteral("demo@example.com"), QStringLiteral("demo"), false});
        Start();
        ASSERT_TRUE(WaitFor([&] { return frame.Authenticated(); }));
        ASSERT_TRUE(WaitFor([&] { return Root(QStringLiteral("Northside Market")).isValid(); }));
        frame.TreeWindow().ExpandAll();
    }
    // The item at the path of names (group, device, object by name or description, metric).
    NodeKey Find(const std::vector<QString>& path) { return test::ItemAtPath(Model(), path); }
    NodeKey WaitForItem(const std::vector<QString>& path) {
        NodeKey key = kNoNodeKey;
        WaitFor([&] { return (key = Find(path)) != kNoNodeKey; });
        return key;
    }
    std::optional<PackedDetails> Details(NodeKey key) {
        return Model().DetailsAt(Model().IndexOf(key));
    }
    CNodeCommandController& Commands() { return frame.NodeCommands(); }
    // Records the outcome of every command the menus queue from now on.
    void RecordOutcomes() {
        QObject::connect(&Commands(), &CNodeCommandController::commandQueued, &frame,
                         [this](ConnectionCommand, NodeKey, CommandToken token) {
                             frame.Commands().OnFinished(
                                 token, [this](const CommandOutcome& o) { outcomes.push_back(o); });
                         });
    }
    // Waits for `n` outcomes and expects each to be Done.
    void ExpectDone(std::size_t n) {
        ASSERT_TRUE(WaitFor([&] { return outcomes.size() >= n; })) << outcomes.size();
        for (const CommandOutcome& o : outcomes)
            EXPECT_EQ(o.result, CommandOutcome::Result::Done) << o.reply;
    }
    std::vector<CommandOutcome> outcomes;
};

const std::vector<QString> kRefrigeration = {QStringLiteral("Northside Market"),
                                             QStringLiteral("Store 101 Refrigeration")};

TEST_F(DesktopCommandsE2E, AcknowledgingADeviceFromItsMenuLowersItsAlarmAfterTheReload) {
    LogInAndExpandAll();
    const NodeKey device = WaitForItem(kRefrigeration);
    ASSERT_NE(device, kNoNodeKey);
    ASSERT_TRUE(WaitFor([&] { return Details(device) && Details(device)->alarmLevel > 0; }))
        << "the demo's refrigeration should stand in alarm";

    RecordOutcomes();
    // Every line the status bar shows (other features write there too).
    QStringList shown;
    QObject::connect(frame.TreeWindow().statusBar(), &QStatusBar::messageChanged, &frame,
                     [&shown](const QString& m) { shown << m; });
    confirmation.ScriptAnswers({true});
    Commands().Trigger(NodeCommandId::AckDeviceAlarms, device);
    ASSERT_EQ(confirmation.asked.size(), 1u);
    ExpectDone(1);
    EXPECT_TRUE(confirmation.asked[0].contains(QStringLiteral("Store 101 Refrigeration")));
    // The server took it; the reload that follows brings the new level.
    EXPECT_TRUE(WaitFor([&] {
        const NodeKey k = Find(kRefrigeration);
        return k != kNoNodeKey && Details(k)->alarmLevel == 0;
    }));
    // The user was told what became of it.
    EXPECT_TRUE(WaitFor([&] {
        return std::any_of(shown.begin(), shown.end(), [](const QString& m) {
            return m.startsWith(QStringLiteral("Acknowledged")) &&
                   m.contains(QStringLiteral("Store 101 Refrigeration"));
        });
    })) << shown.join(QLatin1Char('|')).toStdString();
}

TEST_F(DesktopCommandsE2E, AnObjectGoesOutOfServiceAndBackFromItsMenu) {
    LogInAndExpandAll();
    std::vector<QString> path = kRefrigeration;
    path.push_back(QStringLiteral("Dairy Case"));
    NodeKey object = WaitForItem(path);
    ASSERT_NE(object, kNoNodeKey);
    ASSERT_FALSE(Details(object)->outOfService);

    Commands().Trigger(NodeCommandId::DisableObject, object);
    ASSERT_TRUE(WaitFor([&] {
        object = Find(path);
        return object != kNoNodeKey && Details(object)->outOfService;
    }));
    // The menu now offers to bring it back; the metrics below followed it.
    Commands().Trigger(NodeCommandId::EnableObject, object);
    EXPECT_TRUE(WaitFor([&] {
        object = Find(path);
        return object != kNoNodeKey && !Details(object)->outOfService;
    }));
    EXPECT_TRUE(confirmation.asked.empty());
}

TEST_F(DesktopCommandsE2E, SeveralSelectedDevicesAreAcknowledgedWithOneQuestion) {
    LogInAndExpandAll();
    const std::vector<QString> southgate = {QStringLiteral("Southgate Market"),
                                            QStringLiteral("Store 102 Refrigeration")};
    const NodeKey a = WaitForItem(kRefrigeration);
    const NodeKey b = WaitForItem(southgate);
    ASSERT_NE(a, kNoNodeKey);
    ASSERT_NE(b, kNoNodeKey);
    RecordOutcomes();
    confirmation.ScriptAnswers({true});
    Commands().AcknowledgeSeveral({a, b});
    ASSERT_EQ(confirmation.asked.size(), 1u);
    ExpectDone(1);
    // Store 102 Refrigeration grants no acknowledging: only Store 101 goes.
    EXPECT_TRUE(confirmation.asked[0].contains(QStringLiteral("left out")))
        << confirmation.asked[0].toStdString();
    EXPECT_TRUE(WaitFor([&] {
        const NodeKey k = Find(kRefrigeration);
        return k != kNoNodeKey && Details(k)->alarmLevel == 0;
    }));
    const NodeKey after = Find(southgate);
    ASSERT_NE(after, kNoNodeKey);
    EXPECT_GT(Details(after)->alarmLevel, 0);
}

TEST_F(DesktopCommandsE2E, AProviderPageOpensWithTheEncipheredCredentialsOnly) {
    LogInAndExpandAll();
    const NodeKey device = WaitForItem(kRefrigeration);
    ASSERT_NE(device, kNoNodeKey);
    Commands().Trigger(NodeCommandId::ViewSitemap, device);
    ASSERT_TRUE(WaitFor([&] { return !opener.opened.empty(); }));
    const std::string& address = opener.opened.back();
    EXPECT_NE(address.find("SignInRemote.aspx"), std::string::npos) << address;
    EXPECT_NE(address.find("SiteLayout.aspx"), std::string::npos) << address;
    EXPECT_EQ(address.find("pass=demo&"), std::string::npos) << address;
}

TEST_F(DesktopE2E, FirstRunOpensTheSettingsAndTheUserGetsFromThereToTheTree) {
    // Nothing configured: no server, no SPID, no port.
    key.Delete("ServiceProvider");
    key.Delete("SPID");
    key.Delete("Port");
    key.Delete("Login");
    QSignalSpy sheetShown(&frame.Settings(), &CSettingsHandler::sheetShown);
    Start();
    ASSERT_TRUE(sheetShown.wait(20000));
    CSettingsSheet* sheet = frame.Settings().Sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->Intro().isEmpty());
    EXPECT_EQ(thread->GetState(), ConnectionCommand::DISCONNECTED);

    // The user fills in the server, the SPID (as a user may type it) and the port.
    auto* page = dynamic_cast<CUserSettingsPage*>(sheet->Page(0));
    ASSERT_NE(page, nullptr);
    page->ServerField()->setText(QStringLiteral("127.0.0.1"));
    page->SpidField()->setText(QStringLiteral(" Demo "));
    page->PortField()->setText(QString::number(sim.Port()));
    CLoginDialog::ScriptNextAnswer(
        {true, QStringLiteral("demo@example.com"), QStringLiteral("demo"), false});
    QSignalSpy loginShown(&frame, &CTorvinMainFrame::loginDialogShown);
    sheet->accept();
    EXPECT_EQ(key.ReadString("SPID", ""), "demo");

    ASSERT_TRUE(loginShown.wait(20000));
    ASSERT_TRUE(WaitFor([&] { return Root(QStringLiteral("Northside Market")).isValid(); }))
        << "roots: " << Model().rowCount();
    EXPECT_TRUE(WaitFor([&] { return frame.Authenticated(); }));
    EXPECT_TRUE(WaitFor([&] { return frame.TreeWindow().isVisible(); }));
}

TEST_F(DesktopE2E, ChangePasswordOnRequestRefusedByPolicyThenByTheServerThenAccepted) {
    CLoginDialog::ScriptNextAnswer(
        {true, QStringLiteral("demo@example.com"), QStringLiteral("demo"), false});
    Start();
    ASSERT_TRUE(WaitFor([&] { return frame.Authenticated(); }));
    auto changeDialog = [&] { return qobject_cast<CChangePasswordDialog*>(frame.OpenDialog()); };

    // Refused by the policy (at least six characters): the dialog stays with the reason.
    CChangePasswordDialog::ScriptNextAnswer({true, QStringLiteral("ab1"), QStringLiteral("ab1")});
    frame.ChangePassword();
    ASSERT_TRUE(WaitFor([&] { return changeDialog() && !changeDialog()->Problem().isEmpty(); }));
    EXPECT_TRUE(changeDialog()->Problem().startsWith(QStringLiteral("Password too short.")));
    changeDialog()->reject();
    ASSERT_TRUE(WaitFor([&] { return !changeDialog() && thread->IsAuthenticated(); }));

    // Refused by the server (a recently used password): asked again, then cancelled.
    CChangePasswordDialog::ScriptNextAnswer(
        {true, QStringLiteral("winter99"), QStringLiteral("winter99")});
    CChangePasswordDialog::ScriptNextAnswer({false, {}, {}});
    frame.ChangePassword();
    ASSERT_TRUE(WaitFor([&] { return thread->LoginResultCode() == "5"; }));
    ASSERT_TRUE(WaitFor([&] { return !changeDialog() && thread->IsAuthenticated(); }));

    // Accepted: the user logs in again with the new password.
    CChangePasswordDialog::ScriptNextAnswer(
        {true, QStringLiteral("n3wpass1"), QStringLiteral("n3wpass1")});
    CLoginDialog::ScriptNextAnswer(
        {true, QStringLiteral("demo@example.com"), QStringLiteral("n3wpass1"), false});
    QSignalSpy loginShown(&frame, &CTorvinMainFrame::loginDialogShown);
    frame.ChangePassword();
    ASSERT_TRUE(loginShown.wait(20000));
    ASSERT_TRUE(WaitFor([&] { return thread->IsAuthenticated(); }));
}

}  // namespace
}  // namespace torvin
