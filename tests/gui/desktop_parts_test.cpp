// The main frame against a fake tray and a fake connection facade (tray images, alert
// notifications, the menu commands), the tree window (expansion both ways, busy cursor,
// placement), the single-instance socket and the sound lookup.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include "gui/shell/main_frame.h"
#include "gui/shell/single_instance.h"
#include "gui/tree/torvin_dialog.h"
#include "gui/tree/tree_handler.h"
#include "gui_fakes.h"
#include "platform/qt/xdg_autostart.h"

namespace torvin {
namespace {

using test::FakeControl;
using test::RecordingNotifier;

class MainFrameTest : public ::testing::Test {
  protected:
    // The trayAvailable flag lets NoTrayTest build the same fixture with a tray that reports it
    // cannot be created. The frame is built from Parts(), which points at settings, tray and
    // notifier. Those fields are declared before frame, so they are constructed first and
    // destroyed after it.
    explicit MainFrameTest(bool trayAvailable = true)
        : settings(MakeMemorySettingsBackend(), "Software\\Halvane\\Torvin"),
          tray(trayAvailable),
          frame(Parts()) {
        // The control is handed over before Create. Every frame built in this file follows that
        // same order.
        frame.SetControl(&control);
        // The result is kept in a field so each test can check it. A fatal assertion cannot abort
        // a test from inside the fixture's constructor.
        created = frame.Create();
    }
    // Top-level widgets are application-wide. Message boxes left by one test would otherwise still
    // be counted by MessageTexts in the next test.
    ~MainFrameTest() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w)) delete box;
    }
    // This is the wiring shared by the fixture's frame and by the extra frames some tests build.
    // Every pointer refers to a fixture field, so those frames must not outlive the fixture.
    MainFrameParts Parts() {
        MainFrameParts p;
        p.tray = &tray;
        p.notifier = &notifier;
        p.settings = settings;
        return p;
    }
    // Runs the tick as the timer would and records the tray image after each step, keeping only
    // the part after the last slash. For example, ":/torvin/icons/tray-connected.svg" is recorded
    // as "tray-connected.svg".
    std::vector<QString> Images(int ticks) {
        std::vector<QString> out;
        for (int i = 0; i < ticks; ++i) {
            frame.Tick();
            out.push_back(tray.Image().section(QLatin1Char('/'), -1));
        }
        return out;
    }
    // Only boxes still on screen count. Hidden or closed boxes left in the widget list are
    // ignored.
    static QStringList MessageTexts() {
        QStringList texts;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                texts << box->text();
        return texts;
    }
    // The fake's state is set before both notifications. Any query the frame makes of the fake
    // while handling them therefore already reads AUTHENTICATED.
    void LogIn() {
        control.state = ConnectionCommand::AUTHENTICATED;
        frame.OnTrayIcon(IConnectionHost::TrayImage::LoggedIn, 0);
        frame.OnAuthenticated(true);
    }

    // Each fixture makes its own backend. Within one fixture the same object is shared, which the
    // no-tray test relies on when a second frame reads the notice flag.
    CRegistryKey settings;
    test::FakeControl control;
    CFakeTrayIcon tray;
    RecordingNotifier notifier;
    CTorvinMainFrame frame;
    // Set only by the constructor. It stays false if Create fails.
    bool created = false;
};

// Before any connection state arrives, the tray shows the offline image on every tick. Once logged
// in with a red level, it alternates between the plain image and two red frames.
TEST_F(MainFrameTest, TrayShowsTheConnectionStateUntilLoggedInThenBlinksWithTheLevel) {
    ASSERT_TRUE(created);
    EXPECT_TRUE(tray.Created());
    EXPECT_EQ(tray.ToolTip(), QStringLiteral("Torvin™"));
    EXPECT_EQ(Images(2), (std::vector<QString>{QStringLiteral("tray-offline.svg"),
                                               QStringLiteral("tray-offline.svg")}));
    // Outside the blink, the tray holds the full resource path and not only the file name.
    frame.OnTrayIcon(IConnectionHost::TrayImage::Connected, 0);
    EXPECT_EQ(tray.Image(), QStringLiteral(":/torvin/icons/tray-connected.svg"));

    control.severity = 8;
    LogIn();
    const auto images = Images(4);
    const std::vector<QString> plainRed = {
        QStringLiteral("tray-loggedin.svg"), QStringLiteral("alert-red-a.svg"),
        QStringLiteral("tray-loggedin.svg"), QStringLiteral("alert-red-b.svg")};
    // The same cycle started one tick later. The check does not depend on which phase the blink
    // starts in.
    const std::vector<QString> redPlain = {plainRed[1], plainRed[0], plainRed[3], plainRed[0]};
    EXPECT_TRUE(images == plainRed || images == redPlain);

    // An open event's severity wins over the alarm level.
    control.eventSeverity = 4;
    // With event severity 4 and alarm severity still 8, at least one of four ticks must show a
    // black alert frame.
    bool sawBlack = false;
    for (const QString& i : Images(4)) sawBlack |= i.startsWith(QStringLiteral("alert-black"));
    EXPECT_TRUE(sawBlack);

    // Nothing standing: the plain image only.
    control.eventSeverity = 0;
    control.severity = 0;
    // Every tick must now show the plain logged-in image and no alert frame.
    for (const QString& i : Images(4)) EXPECT_EQ(i, QStringLiteral("tray-loggedin.svg"));
}

// Expected intervals: kTimerMs while the tray blinks, kCountdownMs while only the countdown shows,
// and 0 when neither holds. The countdown applies only to a frame that was given a
// refreshCountdown callback.
TEST_F(MainFrameTest, TheTickRunsOnlyWhileTheTrayBlinksOrACountdownShows) {
    ASSERT_TRUE(created);
    int countdown = 30;
    MainFrameParts withCountdown = Parts();
    // Only the presence of this callback matters here. The value it returns is never changed or
    // checked.
    withCountdown.refreshCountdown = [&countdown] { return countdown; };
    // A separate tray keeps the second frame's images out of the fixture tray, which the check for
    // a stopped tick inspects.
    CFakeTrayIcon otherTray;
    withCountdown.tray = &otherTray;
    CTorvinMainFrame counting(withCountdown);
    counting.SetControl(&control);
    ASSERT_TRUE(counting.Create());

    // Each step changes what the frame hears, then the tick runs once as the timer would. The
    // countdown is counted only while `counting`'s tree window, where it shows, is on screen.
    struct Step {
        const char* what;
        bool loggedIn;
        int severity;
        bool windowShown;      // `counting`'s tree window
        int withoutCountdown;  // TickInterval() of `frame`
        int withCountdown;     // and of `counting`
    };
    // For example, "an alarm stands" (logged in, severity 5) gives tick for both frames. "The
    // alarm is gone" gives 0 for frame but count for counting. Closing the window then drops
    // counting to 0 as well. "A load runs with an alarm" expects 0 for both frames despite
    // severity 5, because the step is not logged in.
    const int tick = CTorvinMainFrame::kTimerMs, count = CTorvinMainFrame::kCountdownMs;
    const Step steps[] = {
        {"not logged in", false, 8, true, 0, 0},
        {"logged in, nothing stands", true, 0, true, 0, count},
        {"an alarm stands", true, 5, true, tick, tick},
        {"the alarm is gone", true, 0, true, 0, count},
        {"the window closed", true, 0, false, 0, 0},
        {"an alarm stands, the window closed", true, 5, false, tick, tick},
        {"the alarm is gone, the window closed", true, 0, false, 0, 0},
        {"the window open again", true, 0, true, 0, count},
        {"a load runs with an alarm", false, 5, true, 0, 0},
        {"the load ended", true, 5, true, tick, tick},
    };
    for (const Step& s : steps) {
        // The window's visibility is set first, so both notifications of the step already see this
        // step's window state.
        counting.TreeWindow().setVisible(s.windowShown);
        control.severity = s.severity;
        control.state = s.loggedIn ? ConnectionCommand::AUTHENTICATED : ConnectionCommand::IDLE;
        // Both frames get the same notifications, so their intervals differ only by the countdown
        // callback.
        for (CTorvinMainFrame* f : {&frame, &counting}) {
            f->OnTrayIcon(s.loggedIn ? IConnectionHost::TrayImage::LoggedIn
                                     : IConnectionHost::TrayImage::Connected,
                          0);
            f->OnAuthenticated(s.loggedIn);
            // A stopped timer would not fire, so the tick is run only when the interval is
            // non-zero.
            if (f->TickInterval() != 0) f->Tick();
        }
        EXPECT_EQ(frame.TickInterval(), s.withoutCountdown) << s.what;
        EXPECT_EQ(counting.TickInterval(), s.withCountdown) << s.what;
        // Stopped, the tray shows the plain image of the connection.
        if (frame.TickInterval() == 0) {
            EXPECT_FALSE(tray.Image().contains(QStringLiteral("alert"))) << s.what;
        }
    }
    // After Quit, even the last step's blinking interval must fall to 0.
    counting.Quit();
    EXPECT_EQ(counting.TickInterval(), 0);
}

// Progress text is appended to the tip set by OnTrayTip, after "The tree is loading: ". Counts
// carry thousands separators, so 1400 of 10000 reads "Loading 1,400 of 10,000 objects". An empty
// progress value ends the display.
TEST_F(MainFrameTest, LoadProgressShowsOnTheStatusLineAndInTheTrayTipUntilTheLoadsEnd) {
    LogIn();
    frame.OnTrayTip("Torvin™ is connected and logged in");
    const struct {
        const char* what;
        IConnectionHost::TrayImage image;  // the tray's state before the progress
        TreeLoadProgress progress;
        const char* shown;  // on the status line and in the tip; empty: neither shows any
    } steps[] = {
        {"objects load",
         IConnectionHost::TrayImage::LoggedIn,
         {NodeKind::Object, 1400, 10000},
         "Loading 1,400 of 10,000 objects"},
        {"the loads ended", IConnectionHost::TrayImage::LoggedIn, {}, ""},
        {"devices load",
         IConnectionHost::TrayImage::LoggedIn,
         {NodeKind::Device, 1, 2},
         "Loading 1 of 2 devices"},
        {"the connection was lost", IConnectionHost::TrayImage::NotConnected, {}, ""},
    };
    for (const auto& s : steps) {
        frame.OnTrayIcon(s.image, 0);
        // In the lost-connection step no progress is delivered at all. The earlier devices text
        // must disappear from the tray change alone.
        if (s.image == IConnectionHost::TrayImage::LoggedIn) frame.OnLoadProgress(s.progress);
        const QString shown = QString::fromUtf8(s.shown);
        if (shown.isEmpty()) {
            EXPECT_FALSE(frame.TreeWindow().StatusLine().contains(QStringLiteral("Loading")))
                << s.what;
            // The tip is searched for the lower-case word, matching its "The tree is loading: "
            // prefix, while the status line uses "Loading".
            EXPECT_FALSE(tray.ToolTip().contains(QStringLiteral("loading"))) << s.what;
        } else {
            EXPECT_TRUE(frame.TreeWindow().StatusLine().contains(shown)) << s.what;
            EXPECT_TRUE(tray.ToolTip().contains(QStringLiteral("The tree is loading: ") + shown))
                << s.what << ": " << tray.ToolTip().toStdString();
        }
    }
}

// Severities 2 and 3 fall in one band, so only the first of them gives a note. Severity 8 gives
// the red note, 1 is a fall and gives none, and 10 gives the unavailable note. The red and
// unavailable notes end in an extra "|!" field that the green note lacks.
TEST_F(MainFrameTest, ARisingLevelNotifiesOnceAndAFallingOneDoesNot) {
    // The tree holds a red metric and an unavailable device; the green band has no item.
    auto item = [](NodeKey key, NodeKey parent, NodeKind kind, const char* name, int level) {
        TreeItemDetails d;
        d.kind = kind;
        d.name = name;
        d.description = name;
        d.alarmLevel = level;
        TreeChange c;
        c.key = key;
        c.parent = parent;
        c.text = name;
        c.details = PackedDetails(d);
        return c;
    };
    TreeChangeList tree;
    tree.changes = {
        item(1, 0, NodeKind::Group, "Market", 8), item(2, 1, NodeKind::Device, "Store", 8),
        item(3, 2, NodeKind::Object, "Case", 8), item(4, 3, NodeKind::Instance, "Temperature", 8),
        item(5, 2, NodeKind::Device, "Meter", 10)};
    // The tree is applied before any level rises, so the red note can name the path from Market
    // down to Temperature.
    frame.TreeWindow().Apply(tree);
    LogIn();
    control.severity = 2;
    // Only the ticks matter here, because that is where a new severity is read. The returned
    // images are ignored.
    Images(2);
    control.severity = 3;  // same band
    Images(2);
    control.severity = 8;
    Images(2);
    control.severity = 1;
    Images(2);
    control.severity = 10;
    Images(2);
    EXPECT_EQ(
        notifier.notes,
        (std::vector<QString>{QStringLiteral("Torvin|The alarm level rose to Level 1 (Green)."),
                              QStringLiteral("Torvin|The alarm level rose to Level 3 (Red): "
                                             "Market / Store / Case / Temperature.|!"),
                              QStringLiteral("Torvin|Market / Store / Meter is unavailable.|!")}));
}

TEST_F(MainFrameTest, OpenConnectsWhileDisconnectedAndShowsTheTreeWhileLoggedIn) {
    control.state = ConnectionCommand::CONNECT;
    frame.Open();
    // One connect request is recorded per call, with its argument. Here the argument is false,
    // unlike the request after the logout.
    EXPECT_EQ(control.connectNow, std::vector<bool>{false});
    EXPECT_TRUE(MessageTexts().isEmpty());

    control.state = ConnectionCommand::DISCONNECTED;
    frame.Open();
    // A second Open while disconnected must not stack a second identical box.
    frame.Open();  // twice: still one box
    EXPECT_EQ(MessageTexts(),
              QStringList{QStringLiteral("Torvin™ is attempting connection to server now")});

    LogIn();
    frame.Open();
    EXPECT_TRUE(frame.TreeWindow().isVisible());
    EXPECT_TRUE(control.treeWindowOpen);

    // Logout: the thread is told, the window closes, and the next Open asks for a reconnect
    // that starts from an empty tree.
    frame.Logout();
    EXPECT_EQ(control.logouts, 1);
    EXPECT_FALSE(frame.TreeWindow().isVisible());
    EXPECT_FALSE(control.treeWindowOpen);
    control.state = ConnectionCommand::DISCONNECTED;
    // The fake is made disconnected and the frame told of it before Open. The request made then is
    // expected with true.
    frame.OnAuthenticated(false);
    frame.Open();
    EXPECT_EQ(control.connectNow.back(), true);
}

TEST_F(MainFrameTest, TrayMenuHoldsTheCommandsOfTheDayAndActivationOpens) {
    QStringList texts;
    // Separators and submenu entries are skipped, so the first and last entries checked below are
    // plain commands.
    for (QAction* a : frame.TrayMenu()->actions())
        if (!a->isSeparator() && !a->menu()) texts << a->text();
    for (const char* item :
         {"&Open", "&Refresh", "&Logout", "&Close Window", "Open &Events", "&Settings", "&Quit"})
        EXPECT_TRUE(texts.contains(QLatin1String(item))) << item;
    EXPECT_EQ(texts.front(), QStringLiteral("&Open"));
    EXPECT_EQ(texts.back(), QStringLiteral("&Quit"));
    LogIn();
    // Activating the tray icon while logged in must show the tree window, just as Open does.
    tray.Activate();
    EXPECT_TRUE(frame.TreeWindow().isVisible());
    frame.Refresh();
    EXPECT_EQ(control.refreshNowCalls, 1);
}

TEST_F(MainFrameTest, ALostConnectionIsToldOnceAndItsReturnOnceButALogoutIsNot) {
    using Image = IConnectionHost::TrayImage;
    LogIn();
    const std::size_t before = notifier.notes.size();
    // Lost, then the tries to reconnect.
    frame.OnTrayIcon(Image::NotConnected, 0);
    frame.OnTrayIcon(Image::Connected, 0);
    frame.OnTrayIcon(Image::NotConnected, 0);
    ASSERT_EQ(notifier.notes.size(), before + 1);
    EXPECT_TRUE(
        notifier.notes.back().contains(QStringLiteral("connection to the server was lost")));
    frame.OnTrayIcon(Image::Connected, 0);
    // Only reaching LoggedIn again counts as the return, and it is told once.
    frame.OnTrayIcon(Image::LoggedIn, 0);
    ASSERT_EQ(notifier.notes.size(), before + 2);
    EXPECT_TRUE(notifier.notes.back().contains(QStringLiteral("again")));

    // The user's logout: no news.
    frame.Logout();
    frame.OnTrayIcon(Image::NotConnected, 0);
    frame.OnTrayIcon(Image::LoggedIn, 0);
    EXPECT_EQ(notifier.notes.size(), before + 2);
    // And a loss after that new login is told again.
    frame.OnTrayIcon(Image::NotConnected, 0);
    EXPECT_EQ(notifier.notes.size(), before + 3);
}

class NoTrayTest : public MainFrameTest {
  protected:
    // The fixture runs with a tray that cannot be created.
    NoTrayTest() : MainFrameTest(false) {}
};

TEST_F(NoTrayTest, WithoutATrayTheWindowStaysReachableAndTheUserIsToldOnce) {
    EXPECT_TRUE(created);
    EXPECT_FALSE(tray.Created());
    // Exactly one box is shown, and the settings record that it was shown.
    EXPECT_EQ(MessageTexts().size(), 1);
    EXPECT_EQ(settings.ReadNumber("NoTrayNoticeShown", 0), 1u);
    // Even when asked with false, the window shows, because without a tray it would be
    // unreachable.
    frame.Tree().OnShowTreeWindow(false);
    EXPECT_TRUE(frame.TreeWindow().isVisible());
    frame.CloseWindow();
    // Closing the window minimizes it instead of hiding it.
    EXPECT_TRUE(frame.TreeWindow().windowState() & Qt::WindowMinimized);

    // A second start with the same settings says nothing more.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w)) delete box;
    MainFrameParts p = Parts();
    CTorvinMainFrame again(p);
    again.Create();
    EXPECT_TRUE(MessageTexts().isEmpty());
}

// --- Tree window -----------------------------------------------------------------------------

TreeChange Insert(NodeKey key, NodeKey parent, const char* text, bool expanded = false,
                  bool placeholder = false) {
    // Placeholder rows get a different icon number from real rows. The expanded flag marks a row
    // sent as already open.
    TreeChange c;
    c.type = TreeChange::Type::Insert;
    c.key = key;
    c.parent = parent;
    c.text = text;
    c.expanded = expanded;
    c.placeholder = placeholder;
    c.icon = placeholder ? 44 : 2;
    return c;
}

// Takes the change by value and returns the altered copy, so calls can wrap Insert directly.
TreeChange Alarmed(TreeChange c, AlarmLevel level, Severity eventSeverity = 0) {
    c.details.alarmLevel = level;
    c.details.eventSeverity = eventSeverity;
    return c;
}

TEST_F(MainFrameTest, AClickOnAnAlarmNotificationOpensTheTreeAtTheItemThatRose) {
    // Two groups; the red item is an instance two levels down in the second, beside a green
    // one, and its group and device carry the level of what is below them.
    TreeChangeList snapshot;
    // A snapshot list, not an incremental one.
    snapshot.snapshot = true;
    snapshot.changes = {
        Alarmed(Insert(1, 0, "Bakery"), 5),   Alarmed(Insert(2, 1, "Oven"), 5),
        Alarmed(Insert(10, 0, "Dairy"), 8),   Alarmed(Insert(11, 10, "Case 1"), 2),
        Alarmed(Insert(12, 10, "Case 2"), 8), Alarmed(Insert(13, 12, "Temperature"), 2),
        Alarmed(Insert(14, 12, "Door"), 8)};
    LogIn();
    control.severity = 8;
    frame.Tick();
    // A single tick at severity 8 must give exactly one note while the window is still hidden.
    ASSERT_EQ(notifier.notes.size(), 1u);
    ASSERT_FALSE(frame.TreeWindow().isVisible());

    // The window opens and asks for the tree; the item is shown when the tree comes.
    const int snapshotsBefore = control.snapshots;
    // The click opens the window and requests a snapshot. Nothing is selected until the tree
    // arrives.
    notifier.Click();
    EXPECT_TRUE(frame.TreeWindow().isVisible());
    EXPECT_GT(control.snapshots, snapshotsBefore);
    EXPECT_EQ(frame.TreeWindow().CurrentKey(), kNoNodeKey);
    frame.TreeWindow().Apply(snapshot);
    // The event loop gets 50 ms, so a selection made after the Apply has run before it is checked.
    QTest::qWait(50);
    // Door (14) is selected, and its ancestors Case 2 and Dairy are expanded so the row can be
    // seen.
    EXPECT_EQ(frame.TreeWindow().CurrentKey(), 14u);
    QTreeView* view = frame.TreeWindow().View();
    EXPECT_TRUE(view->isExpanded(frame.TreeWindow().ViewIndexOf(12)));
    EXPECT_TRUE(view->isExpanded(frame.TreeWindow().ViewIndexOf(10)));

    // Shown once: the user moves on and later changes do not pull the selection back.
    view->setCurrentIndex(frame.TreeWindow().ViewIndexOf(2));
    // An incremental list adds another red item. The selection must stay where the user put it.
    frame.TreeWindow().Apply(TreeChangeList{false, {Alarmed(Insert(15, 12, "Fan"), 8)}});
    QTest::qWait(50);
    EXPECT_EQ(frame.TreeWindow().CurrentKey(), 2u);

    // A level given by an open event's severity, with a filter that hides the item: the
    // filter text goes.
    frame.TreeWindow().close();
    control.eventSeverity = 4;
    frame.Tick();
    ASSERT_EQ(notifier.notes.size(), 2u);
    // Mixer has alarm level 0 but event severity 4, matching the level that raised the second
    // note.
    frame.TreeWindow().Apply(TreeChangeList{false, {Alarmed(Insert(20, 1, "Mixer"), 0, 4)}});
    frame.TreeWindow().SetFilterText(QStringLiteral("Oven"));
    frame.TreeWindow().ApplyFilter();
    // The filter "Oven" would hide Mixer, so the click is expected to clear the filter before
    // selecting row 20.
    notifier.Click();
    QTest::qWait(50);
    EXPECT_EQ(frame.TreeWindow().CurrentKey(), 20u);
    EXPECT_TRUE(frame.TreeWindow().FilterBox()->text().isEmpty());

    // A click on the news of a lost connection opens the window as the tray icon does.
    frame.TreeWindow().close();
    // Row 2 is selected beforehand, so the check below can show that the click left the selection
    // alone.
    view->setCurrentIndex(frame.TreeWindow().ViewIndexOf(2));
    frame.OnTrayIcon(IConnectionHost::TrayImage::NotConnected, 0);
    ASSERT_EQ(notifier.notes.size(), 3u);
    control.state = ConnectionCommand::DISCONNECTED;
    frame.OnAuthenticated(false);
    notifier.Click();
    EXPECT_FALSE(frame.TreeWindow().isVisible());
    // Disconnected, the click behaves as Open does. It makes one connect request and shows no
    // window.
    EXPECT_EQ(control.connectNow.size(), 1u);
    EXPECT_EQ(frame.TreeWindow().CurrentKey(), 2u);
}

// Bakery and Oven come first in the tree's order. The note names Temperature, the deeper red item,
// and the click must select row 12.
TEST_F(MainFrameTest, AClickOpensTheItemTheNotificationNamed) {
    // Two red branches: the notice names the deepest red item, and the click must show that
    // one, not the first red item in the tree's order.
    TreeChangeList snapshot;
    snapshot.snapshot = true;
    snapshot.changes = {Alarmed(Insert(1, 0, "Bakery"), 8), Alarmed(Insert(2, 1, "Oven"), 8),
                        Alarmed(Insert(10, 0, "Dairy"), 8), Alarmed(Insert(11, 10, "Case"), 8),
                        Alarmed(Insert(12, 11, "Temperature"), 8)};
    LogIn();
    // The tree arrives before the tick, so the note can name the item from the start.
    frame.TreeWindow().Apply(snapshot);
    control.severity = 8;
    frame.Tick();
    ASSERT_EQ(notifier.notes.size(), 1u);
    EXPECT_TRUE(notifier.notes.back().contains(QLatin1String("Temperature")))
        << notifier.notes.back().toStdString();
    notifier.Click();
    QTest::qWait(50);
    EXPECT_EQ(frame.TreeWindow().CurrentKey(), 12u);
}

class TreeWindowTest : public ::testing::Test {
  protected:
    // The dialog runs without a main frame. The settings it is given hold its placement and the
    // RememberTree choice.
    TreeWindowTest()
        : settings(MakeMemorySettingsBackend(), "Software\\Halvane\\Torvin"), window(settings) {
        window.SetControl(&control);
    }
    CRegistryKey settings;
    FakeControl control;
    CTorvinDialog window;
};

TEST_F(TreeWindowTest, ExpansionsFromTheThreadShowWithoutEchoAndTheUsersGoBackByKey) {
    window.OpenWindow();
    TreeChangeList list;
    // The placeholder under Rack gives Rack a child row the user can open.
    list.changes = {Insert(1, 0, "Plant", true), Insert(2, 1, "Rack"),
                    Insert(3, 2, "No Object", false, true)};
    window.Apply(list);
    QTreeView* view = window.View();
    const QModelIndex plant = window.ViewIndexOf(1);
    const QModelIndex rack = window.ViewIndexOf(2);
    EXPECT_TRUE(view->isExpanded(plant));
    // An expansion sent with the tree must not be echoed back as a request.
    EXPECT_TRUE(control.expansions.empty());

    view->expand(rack);
    ASSERT_EQ(control.expansions.size(), 1u);
    EXPECT_EQ(control.expansions[0].key, 2u);
    EXPECT_TRUE(control.expansions[0].expanded);
    // A user's expansion waits for the thread's answer, and the wait cursor shows for that time.
    EXPECT_TRUE(window.IsBusy());
    EXPECT_EQ(window.cursor().shape(), Qt::WaitCursor);

    // The thread refuses (not logged in): the item folds again, nothing echoes back.
    TreeChangeList refuse;
    TreeChange c;
    c.type = TreeChange::Type::SetExpanded;
    c.key = 2;
    c.expanded = false;
    refuse.changes = {c};
    window.Apply(refuse);
    EXPECT_FALSE(view->isExpanded(rack));
    // The refusal folds Rack and ends the busy state without sending a new request.
    EXPECT_EQ(control.expansions.size(), 1u);
    EXPECT_FALSE(window.IsBusy());

    // A rebuild keeps what is expanded.
    TreeChangeList snapshot;
    snapshot.snapshot = true;
    TreeChange clear;
    clear.type = TreeChange::Type::Clear;
    // A Clear followed by inserts rebuilds the tree. Rows sent as expanded must show expanded and
    // must still not be echoed.
    snapshot.changes = {clear, Insert(1, 0, "Plant", true), Insert(2, 1, "Rack", true),
                        Insert(4, 2, "Door")};
    window.Apply(snapshot);
    EXPECT_TRUE(view->isExpanded(window.ViewIndexOf(1)));
    EXPECT_TRUE(view->isExpanded(window.ViewIndexOf(2)));
    EXPECT_EQ(control.expansions.size(), 1u);
}

TEST_F(TreeWindowTest, ExpandAllOpensWhatArrivesUntilTheUserFoldsAnItem) {
    window.OpenWindow();
    TreeChangeList list;
    list.changes = {Insert(1, 0, "Plant"), Insert(2, 1, "No Device", false, true)};
    window.Apply(list);
    // Not logged in: nothing is asked for (the thread would only refuse).
    window.ExpandAll();
    // While the fake is not authenticated, ExpandAll sends no request.
    EXPECT_TRUE(control.expansions.empty());

    control.state = ConnectionCommand::AUTHENTICATED;
    window.ExpandAll();
    ASSERT_EQ(control.expansions.size(), 1u);
    // Plant, which holds a placeholder child, is the one row asked for.
    EXPECT_EQ(control.expansions[0].key, 1u);

    // The devices arrive with placeholders of their own: they open as well.
    TreeChangeList devices;
    TreeChange remove;
    remove.type = TreeChange::Type::Remove;
    remove.key = 2;
    // The placeholder is replaced by Rack with its own placeholder. ExpandAll is still in force,
    // so Rack is asked for without a new call.
    devices.changes = {remove, Insert(3, 1, "Rack"), Insert(4, 3, "No Object", false, true)};
    window.Apply(devices);
    ASSERT_EQ(control.expansions.size(), 2u);
    EXPECT_EQ(control.expansions[1].key, 3u);

    // Folding one ends it: what arrives later stays as it comes.
    window.View()->collapse(window.ViewIndexOf(3));
    TreeChangeList more;
    more.changes = {Insert(5, 1, "Chiller"), Insert(6, 5, "No Object", false, true)};
    window.Apply(more);
    EXPECT_FALSE(window.View()->isExpanded(window.ViewIndexOf(5)));
    EXPECT_FALSE(control.expansions.back().expanded);
    // The last request is still the fold of Rack, so no request was made for Chiller.
    EXPECT_EQ(control.expansions.back().key, 3u);
}

TEST_F(TreeWindowTest, PlacementKeepsAFittingRectangleAndFallsBackOtherwise) {
    const QRect screen = window.screen()->virtualGeometry();
    const int w = screen.x() + screen.width();
    // The default place is 365 by 550, 20 pixels in from the right edge and 25 pixels down from
    // the top of the virtual screen.
    const QRect byTheRightEdge(w - 385, screen.y() + 25, 365, 550);
    // Nothing saved yet: the default place.
    window.RestoreWindowPlacement();
    EXPECT_EQ(window.geometry(), byTheRightEdge);

    // The saved values are left, top, right and bottom, so {10, 20, 375, 520} restores as a
    // rectangle at 10,20 of size 365 by 500.
    WritePlacement(settings, {10, 20, 375, 520});
    window.RestoreWindowPlacement();
    EXPECT_EQ(window.geometry(), QRect(10, 20, 365, 500));

    // This saved rectangle is not kept, and the default place comes back.
    WritePlacement(settings, {screen.right() - 100, 20, screen.right(), 520});
    window.RestoreWindowPlacement();
    EXPECT_EQ(window.geometry(), byTheRightEdge);

    window.OpenWindow();
    window.setGeometry(30, 40, 400, 300);
    window.close();
    // On close the geometry is saved in the same form. Position 30,40 and size 400 by 300 give
    // right 430 and bottom 340.
    EXPECT_EQ(ReadPlacement(settings, {}), (PlacementRect{30, 40, 430, 340}));
}

TEST_F(TreeWindowTest, RememberTreeOffDropsTheItemsOnClose) {
    window.OpenWindow();
    TreeChangeList list;
    list.changes = {Insert(1, 0, "Plant", true), Insert(2, 1, "Rack")};
    window.Apply(list);
    // The setting is read at close time, so changing it between opens changes what the next close
    // does.
    settings.WriteNumber("RememberTree", 1);
    window.close();
    // With RememberTree set, both rows survive the close.
    EXPECT_EQ(window.Model().ItemCount(), 2u);
    window.OpenWindow();
    settings.WriteNumber("RememberTree", 0);
    window.close();
    EXPECT_EQ(window.Model().ItemCount(), 0u);
    // Dropping the rows also sends a fold request for Plant, which had been sent as expanded.
    ASSERT_FALSE(control.expansions.empty());
    EXPECT_EQ(control.expansions.back().key, 1u);
    EXPECT_FALSE(control.expansions.back().expanded);
    // Opened again, it asks the thread for the tree.
    const int before = control.snapshots;
    window.OpenWindow();
    // After the rows were dropped, reopening the window requests exactly one snapshot.
    EXPECT_EQ(control.snapshots, before + 1);
}

// --- Single instance and sounds --------------------------------------------------------------

TEST(SingleInstance, ASecondStartAsksTheFirstToOpen) {
    QTemporaryDir dir;
    // The socket path lies in a temporary folder, so separate runs do not collide.
    const QString name = dir.filePath(QStringLiteral("instance.sock"));
    CSingleInstance first(name);
    // With no listener, the request fails within the 200 ms given.
    EXPECT_FALSE(first.AskRunningInstanceToOpen(200));  // nobody there yet
    ASSERT_TRUE(first.Listen());
    QSignalSpy opened(&first, &CSingleInstance::openRequested);
    CSingleInstance second(name);
    EXPECT_TRUE(second.AskRunningInstanceToOpen());
    // The request reaches the first instance through the event loop, so the wait spins it for up
    // to five seconds.
    EXPECT_TRUE(opened.wait(5000));
    EXPECT_EQ(opened.count(), 1);
}

TEST(SingleInstance, AStaleSocketFromACrashIsTakenOver) {
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("instance.sock"));
    // A plain file left at the socket path stands for what a crashed instance leaves behind.
    QFile stale(name);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    CSingleInstance first(name);
    EXPECT_FALSE(first.AskRunningInstanceToOpen(200));
    // Listen must still succeed and take over the path.
    EXPECT_TRUE(first.Listen());
}

TEST(Autostart, EntryIsWrittenIntoTheAutostartFolderOfTheGivenConfigHome) {
    QTemporaryDir config;
    // The config home is passed in, so the entry goes under the temporary folder and not the
    // user's own.
    auto autostart = MakeXdgAutostart(config.path());
    ASSERT_TRUE(autostart->Enable("/opt/My Apps/torvin-desktop"));
    QFile entry(config.filePath(QStringLiteral("autostart/torvin.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    // The program path contains a space. The written file must match the generated entry for that
    // path exactly.
    EXPECT_EQ(entry.readAll().toStdString(), AutostartDesktopEntry("/opt/My Apps/torvin-desktop"));
    // Written again over the old one, not beside it.
    ASSERT_TRUE(autostart->Enable("/usr/bin/torvin-desktop"));
    // Enabling again with another path leaves exactly one file in the autostart folder.
    EXPECT_EQ(QDir(config.filePath(QStringLiteral("autostart"))).entryList(QDir::Files).size(), 1);
}

TEST(Sounds, FoundInTheCurrentFolderFirstThenBesideTheProgramOnlyByBareName) {
    QTemporaryDir data;
    QTemporaryDir cwd;
    // The lookup under a given folder reads from its sounds subfolder, as the first check shows.
    ASSERT_TRUE(QDir(data.path()).mkdir(QStringLiteral("sounds")));
    auto touch = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly);
    };
    ASSERT_TRUE(touch(data.filePath(QStringLiteral("sounds/redalert.wav"))));
    ASSERT_TRUE(touch(data.filePath(QStringLiteral("secret.wav"))));
    // The current folder is process-wide, so it is saved here and restored at the end.
    const QString saved = QDir::currentPath();
    QDir::setCurrent(cwd.path());
    // With nothing in the current folder, the file under the given folder's sounds subfolder is
    // returned.
    EXPECT_EQ(FindSoundFile(QStringLiteral("redalert.wav"), {data.path()}),
              data.filePath(QStringLiteral("sounds/redalert.wav")));
    ASSERT_TRUE(touch(cwd.filePath(QStringLiteral("redalert.wav"))));
    // Once the current folder holds the file, it wins, and the result is an absolute path.
    EXPECT_EQ(FindSoundFile(QStringLiteral("redalert.wav"), {data.path()}),
              QDir(cwd.path()).absoluteFilePath(QStringLiteral("redalert.wav")));
    EXPECT_TRUE(FindSoundFile(QStringLiteral("greenalert.wav"), {data.path()}).isEmpty());
    // Names with a folder part are expected to give an empty result, even though files of those
    // names were created.
    EXPECT_TRUE(
        FindSoundFile(QStringLiteral("../secret.wav"), {data.filePath(QStringLiteral("sounds"))})
            .isEmpty());
    EXPECT_TRUE(FindSoundFile(QStringLiteral("sounds/redalert.wav"), {data.path()}).isEmpty());
    // An empty name gives an empty result.
    EXPECT_TRUE(FindSoundFile(QString(), {data.path()}).isEmpty());
    QDir::setCurrent(saved);
}

}  // namespace
}  // namespace torvin
