// The settings sheet over a scripted settings store: each page's load and save, Load Defaults
// with and without config.spid, Unsave Password through the fake keyring, the autostart entry,
// the page of last time, and what the frame does when the user settings changed.
#include "gui/settings/settings_sheet.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>

#include "app/settings_table.h"
#include "connection/host.h"
#include "gui/settings/about_box.h"
#include "gui/settings/chart_defaults_page.h"
#include "gui/settings/debug_log_window.h"
#include "gui/settings/program_commands.h"
#include "gui/settings/settings_handler.h"
#include "gui/settings/start_behavior_page.h"
#include "gui/settings/user_settings_page.h"
#include "gui/shell/main_frame.h"
#include "gui/tree/torvin_dialog.h"
#include "gui_fakes.h"
#include "platform/credential_store.h"
#include "platform/qt/xdg_autostart.h"

namespace torvin {
namespace {

// Fixture that wires a SettingsContext to an in-memory settings store, an in-memory keyring and an
// autostart rooted in a temporary home, and collects host messages as text so tests can check
// their wording and count.
class SettingsSheetTest : public ::testing::Test {
  protected:
    // home is declared before autostart, so the temporary directory exists when MakeXdgAutostart
    // takes its path; configSpidPath points nowhere, so Load Defaults fails until a test calls
    // WriteConfig.
    SettingsSheetTest() : autostart(MakeXdgAutostart(home.path())) {
        context.key = CRegistryKey(backend, std::string(kSettingsKeyName));
        context.autostart = autostart.get();
        context.programPath = "/opt/torvin/torvin-desktop";
        context.keyring = keyring;
        context.configSpidPath = "/nonexistent/config.spid";
        // Each HostMessage's text is recorded instead of being shown, so a test can assert, for
        // example, exactly one message after a failed Load Defaults.
        context.message = [this](const HostMessage& m) { messages.push_back(m.text); };
    }
    // A sheet with the program's pages, opened (loaded).
    std::unique_ptr<CSettingsSheet> Open() {
        // Each call builds a new sheet over the same context.key, so a second Open in one test
        // loads what the first sheet saved.
        auto sheet = std::make_unique<CSettingsSheet>(context);
        // Pages are added before open(), because opening is what loads them from the store.
        sheet->AddStandardPages();
        sheet->open();
        return sheet;
    }
    template <class Page>
    static Page& PageOf(CSettingsSheet& sheet, int index) {
        // Indexes follow the tab order checked below: 0 User Settings, 1 Start Behavior, 2 Chart
        // Defaults.
        return *dynamic_cast<Page*>(sheet.Page(index));
    }
    std::string WriteConfig(const std::string& text) {
        // The file goes into the temporary home, and binary mode keeps the "\r\n" endings exactly
        // as the test wrote them.
        const std::string path = (home.path() + QStringLiteral("/config.spid")).toStdString();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // A reference to the context's key, so values written here before Open are the ones the sheet
    // loads.
    CRegistryKey& Key() { return context.key; }

    QTemporaryDir home;
    std::shared_ptr<ISettingsBackend> backend = MakeMemorySettingsBackend();
    std::shared_ptr<ICredentialStore> keyring = MakeMemoryCredentialStore(true);
    std::unique_ptr<IAutostart> autostart;
    SettingsContext context;
    std::vector<std::string> messages;
};

// --- User Settings ---------------------------------------------------------------------------

TEST_F(SettingsSheetTest, UserSettingsShowTheStoreAndOkWritesWhatChanged) {
    Key().WriteString("ServiceProvider", "old.example.net");
    Key().WriteString("SPID", "old");
    Key().WriteNumber("Port", 6000);
    auto sheet = Open();
    auto& page = PageOf<CUserSettingsPage>(*sheet, 0);
    EXPECT_EQ(page.ServerField()->text(), QStringLiteral("old.example.net"));
    EXPECT_EQ(page.SpidField()->text(), QStringLiteral("old"));
    EXPECT_EQ(page.PortField()->text(), QStringLiteral("6000"));

    // Saving trims and lower-cases: " NEW Spid " is stored as "new spid", and only the inner space
    // is kept.
    page.ServerField()->setText(QStringLiteral(" new.example.net "));
    page.SpidField()->setText(QStringLiteral("  NEW Spid "));
    page.PortField()->clear();  // an empty port leaves the port
    sheet->accept();
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    // The server and the SPID changed, so the sheet asks for a reconnect.
    EXPECT_TRUE(sheet->Result().reconnect);
    EXPECT_EQ(Key().ReadString("ServiceProvider", ""), "new.example.net");
    EXPECT_EQ(Key().ReadString("SPID", ""), "new spid");
    EXPECT_EQ(Key().ReadNumber("Port", 0), 6000u);
}

// The first sheet changes nothing and asks for no reconnect; the second has a non-numeric port, so
// accept() keeps it open and stores nothing, not even the valid SPID "beta".
TEST_F(SettingsSheetTest, UnchangedUserSettingsAskForNoReconnectAndABadPortKeepsTheSheetOpen) {
    Key().WriteString("ServiceProvider", "tms.example.net");
    Key().WriteString("SPID", "acme");
    auto sheet = Open();
    sheet->accept();
    EXPECT_FALSE(sheet->Result().reconnect);

    auto again = Open();
    auto& page = PageOf<CUserSettingsPage>(*again, 0);
    page.PortField()->setText(QStringLiteral("abc"));
    page.SpidField()->setText(QStringLiteral("beta"));
    again->accept();
    EXPECT_TRUE(again->isVisible());
    // The problem text quotes the rejected input.
    EXPECT_TRUE(again->Problem().contains(QStringLiteral("\"abc\"")));
    EXPECT_EQ(Key().ReadString("SPID", ""), "acme");
}

// Without a readable config.spid, Load Defaults reports one message and leaves the fields empty;
// with one, it fills the fields but stores nothing.
TEST_F(SettingsSheetTest, LoadDefaultsReadsConfigSpidOrSaysWhyNot) {
    auto sheet = Open();
    auto& page = PageOf<CUserSettingsPage>(*sheet, 0);
    page.DefaultsButton()->click();
    ASSERT_EQ(messages.size(), 1u);
    // rfind(prefix, 0) == 0 checks that the message starts with this prefix, whatever directory
    // follows it.
    EXPECT_EQ(messages[0].rfind("Error: unable to open file config.spid\nCurrent directory:\n", 0),
              0u);
    EXPECT_EQ(page.ServerField()->text(), QString());

    // Server and SPID are taken from the first and seventh CRLF-terminated lines,
    // "tms.demo.example" and "DEMO".
    context.configSpidPath = WriteConfig(
        "tms.demo.example\r\nhttps://www.demo.example/\r\ndemo@example.com\r\nx\r\ntorvin\r\n"
        "Demo Co\r\nDEMO\r\n0\r\nTelephone=555\r\n");
    // The typed 7000 is overwritten with 5001 when defaults load.
    page.PortField()->setText(QStringLiteral("7000"));
    page.DefaultsButton()->click();
    // A successful load adds no message, so the count stays at the earlier failure's one.
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(page.ServerField()->text(), QStringLiteral("tms.demo.example"));
    EXPECT_EQ(page.SpidField()->text(), QStringLiteral("DEMO"));
    EXPECT_EQ(page.PortField()->text(), QStringLiteral("5001"));
    // Nothing is stored before OK; then the SPID is stored lower-cased.
    EXPECT_FALSE(Key().Exists("SPID"));
    sheet->accept();
    // "DEMO" loaded from the file is saved as "demo".
    EXPECT_EQ(Key().ReadString("SPID", ""), "demo");
    EXPECT_EQ(Key().ReadString("ServiceProvider", ""), "tms.demo.example");
}

// Unsave Password clears RememberPassword, deletes Login and Pass, and removes the keyring entry
// named "<login>@<server>"; another account's entry on the same server stays.
TEST_F(SettingsSheetTest, UnsavePasswordForgetsTheLoginAndTheKeyringEntry) {
    Key().WriteString("ServiceProvider", "tms.example.net");
    Key().WriteNumber("RememberPassword", 1);
    Key().WriteString("Login", "ann@example.com");
    Key().WriteString("Pass", "legacy");
    keyring->Write("Torvin", "ann@example.com@tms.example.net", "pw");
    keyring->Write("Torvin", "bob@example.com@tms.example.net", "other");
    auto sheet = Open();
    PageOf<CUserSettingsPage>(*sheet, 0).UnsaveButton()->click();
    EXPECT_EQ(Key().ReadNumber("RememberPassword", 9), 0u);
    EXPECT_FALSE(Key().Exists("Login"));
    EXPECT_FALSE(Key().Exists("Pass"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Login and Password have been deleted from the registry.");
    std::string secret;
    // The keyring entry disappears some time after the click, so the test waits up to 5 s for
    // NotFound instead of reading it at once.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return keyring->Read("Torvin", "ann@example.com@tms.example.net", secret) ==
                   ICredentialStore::Status::NotFound;
        },
        5000));
    EXPECT_EQ(keyring->Read("Torvin", "bob@example.com@tms.example.net", secret),
              ICredentialStore::Status::Ok);
}

// --- Start Behavior ------------------------------------------------------------------------

TEST_F(SettingsSheetTest, StartBehaviorBoxesFollowTheStoreAndTheLogOnBoxTheAutostartEntry) {
    Key().WriteNumber("AudioAlerts", 1);
    Key().WriteNumber("AutoUpdate", 0);
    auto sheet = Open();
    auto& page = PageOf<CStartBehaviorPage>(*sheet, 1);
    // An absent ShowTorvinDialogWindow shows ticked, while an absent RememberTree below shows
    // unticked: each box has its own default.
    EXPECT_TRUE(page.Box("ShowTorvinDialogWindow")->isChecked());  // default 1
    EXPECT_TRUE(page.Box("AudioAlerts")->isChecked());
    EXPECT_FALSE(page.Box("AutoUpdate")->isChecked());
    EXPECT_FALSE(page.Box("RememberTree")->isChecked());  // absent shows unticked
    // The Autostart box reflects whether the desktop entry exists, not a stored number.
    EXPECT_FALSE(page.Box("Autostart")->isChecked());

    page.Box("AudioAlerts")->setChecked(false);
    page.Box("AutoOpenComplianceJournal")->setChecked(true);
    page.Box("Autostart")->setChecked(true);
    sheet->accept();
    // Only Start Behavior changed, so no reconnect is asked for.
    EXPECT_FALSE(sheet->Result().reconnect);
    EXPECT_EQ(Key().ReadNumber("AudioAlerts", 9), 0u);
    EXPECT_EQ(Key().ReadNumber("AutoOpenComplianceJournal", 9), 1u);
    // RememberTree was never touched yet is now stored as 0: accepting writes every box.
    EXPECT_EQ(Key().ReadNumber("RememberTree", 9), 0u);
    // The autostart entry lives under the fixture's temporary home, and its Exec line names
    // context.programPath.
    const QString entry = home.path() + QStringLiteral("/autostart/torvin.desktop");
    ASSERT_TRUE(QFile::exists(entry));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Exec=/opt/torvin/torvin-desktop"));
    file.close();

    // A new sheet reads the entry back as ticked, and unticking then accepting deletes the file.
    auto again = Open();
    auto& page2 = PageOf<CStartBehaviorPage>(*again, 1);
    EXPECT_TRUE(page2.Box("Autostart")->isChecked());
    page2.Box("Autostart")->setChecked(false);
    again->accept();
    EXPECT_FALSE(QFile::exists(entry));
}

// --- Chart Defaults ----------------------------------------------------------------------

TEST_F(SettingsSheetTest, ChartDefaultsLoadTheTableDefaultsAndStoreTheChoices) {
    // A non-numeric minutes string falls back to 5 on load.
    Key().WriteString("ChartAutoRefreshMinutes", "junk");
    auto sheet = Open();
    auto& page = PageOf<CChartDefaultsPage>(*sheet, 2);
    EXPECT_TRUE(page.Lines()->isChecked());
    EXPECT_TRUE(page.Box("ThresholdColors")->isChecked());
    EXPECT_TRUE(page.Box("ThresholdLines")->isChecked());
    EXPECT_FALSE(page.Box("GridLines")->isChecked());
    EXPECT_TRUE(page.Box("BackgroundColors")->isChecked());
    EXPECT_FALSE(page.Box("ChartAutoRefresh")->isChecked());
    EXPECT_EQ(page.Minutes()->value(), 5);
    // The minutes spin box is disabled while ChartAutoRefresh is unticked.
    EXPECT_FALSE(page.Minutes()->isEnabled());

    page.Bars()->setChecked(true);
    page.Box("GridLines")->setChecked(true);
    page.Box("ChartAutoRefresh")->setChecked(true);
    page.Minutes()->setValue(15);
    sheet->accept();
    EXPECT_EQ(Key().ReadNumber("ChartType", 0), 1092u);
    EXPECT_EQ(Key().ReadNumber("GridLines", 0), 1u);
    EXPECT_EQ(Key().ReadNumber("ChartAutoRefresh", 0), 1u);
    // Minutes are stored as the string "15", not as a number.
    EXPECT_EQ(Key().ReadString("ChartAutoRefreshMinutes", ""), "15");
    // ThresholdLines was left as loaded and is still written out as 1.
    EXPECT_EQ(Key().ReadNumber("ThresholdLines", 0), 1u);
}

// --- The sheet -------------------------------------------------------------------------

TEST_F(SettingsSheetTest, SheetIsTitledAndReopensOnThePageOfLastTime) {
    auto sheet = Open();
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Torvin™ Settings"));
    EXPECT_TRUE(sheet->isModal());
    ASSERT_EQ(sheet->Tabs()->count(), 3);
    EXPECT_EQ(sheet->Tabs()->tabText(0), QStringLiteral("User Settings"));
    EXPECT_EQ(sheet->Tabs()->tabText(1), QStringLiteral("Start Behavior"));
    EXPECT_EQ(sheet->Tabs()->tabText(2), QStringLiteral("Chart Defaults"));
    sheet->Tabs()->setCurrentIndex(2);
    // Rejecting still records the current tab, so the next Open in this fixture starts on Chart
    // Defaults.
    sheet->reject();
    auto again = Open();
    EXPECT_EQ(again->Tabs()->currentIndex(), 2);
    again->Tabs()->setCurrentIndex(0);
}

TEST_F(SettingsSheetTest, StoreThatCannotBeOpenedGivesNoPages) {
    // A default-constructed key cannot be opened, so the sheet adds no pages and reports one
    // message.
    context.key = CRegistryKey();
    auto sheet = Open();
    EXPECT_EQ(sheet->PageCount(), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Failed to open Registry");
}

// --- The frame ---------------------------------------------------------------------------

class SettingsFrameTest : public ::testing::Test {
  protected:
    // Each frame test gets a fresh in-memory store, the fake tray and a config.spid path that does
    // not exist; SetControl runs before Create.
    SettingsFrameTest() : settings(MakeMemorySettingsBackend(), std::string(kSettingsKeyName)) {
        MainFrameParts p;
        p.tray = &tray;
        p.settings = settings;
        p.configSpidPath = "/nonexistent/config.spid";
        frame = std::make_unique<CTorvinMainFrame>(p);
        frame->SetControl(&control);
        frame->Create();
    }
    CRegistryKey settings;
    test::FakeControl control;
    CFakeTrayIcon tray;
    std::unique_ptr<CTorvinMainFrame> frame;
};

// Accepting changes that touch only Start Behavior keeps the session; changing the server logs out
// once, clears the tree window's title and hides that window.
TEST_F(SettingsFrameTest, ChangedUserSettingsLogOutAndConnectAgainOthersDoNot) {
    frame->TreeWindow().setWindowTitle(QStringLiteral("Torvin™"));
    frame->OpenSettings();
    CSettingsSheet* sheet = frame->Settings().Sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    dynamic_cast<CStartBehaviorPage*>(sheet->Page(1))->Box("AudioAlerts")->setChecked(true);
    sheet->accept();
    EXPECT_EQ(control.logouts, 0);
    EXPECT_FALSE(frame->TreeWindow().windowTitle().isEmpty());

    frame->OpenSettings();
    sheet = frame->Settings().Sheet();
    ASSERT_NE(sheet, nullptr);
    dynamic_cast<CUserSettingsPage*>(sheet->Page(0))
        ->ServerField()
        ->setText(QStringLiteral("tms.example.net"));
    sheet->accept();
    EXPECT_EQ(control.logouts, 1);
    EXPECT_TRUE(frame->TreeWindow().windowTitle().isEmpty());
    EXPECT_FALSE(frame->TreeWindow().isVisible());
}

TEST_F(SettingsFrameTest, FirstRunOpensTheSheetWithWhatToEnterAndTheMenusReachIt) {
    // With an empty store, the sheet opens with an intro that asks for the SPID.
    frame->Settings().OnOpenSettings();
    CSettingsSheet* sheet = frame->Settings().Sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->Intro().contains(QStringLiteral("SPID")));
    sheet->reject();
    // The handler releases its sheet some time after reject(), so the test waits for Sheet() to
    // become null.
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->Settings().Sheet() == nullptr; }, 5000));

    // The sheet is reachable from the tray menu's "&Settings" and from an "Options" item in any of
    // the tree window's menus.
    QStringList tray;
    for (QAction* a : frame->TrayMenu()->actions()) tray << a->text();
    EXPECT_TRUE(tray.contains(QStringLiteral("&Settings")));
    QAction* options = nullptr;
    for (QAction* menu : frame->TreeWindow().menuBar()->actions())
        if (menu->menu())
            for (QAction* a : menu->menu()->actions())
                if (a->text() == QStringLiteral("Options")) options = a;
    ASSERT_NE(options, nullptr);
    options->trigger();
    ASSERT_NE(frame->Settings().Sheet(), nullptr);
    // Rejecting the sheet opened by Options leaves no sheet open when the fixture ends.
    frame->Settings().Sheet()->reject();
}

TEST_F(SettingsFrameTest, LogoutClearsTheTreeWindowsTitle) {
    // Logout in the AUTHENTICATED state counts one logout and clears the title;
    // OnAuthenticated(true) puts "Torvin™" back.
    control.state = ConnectionCommand::AUTHENTICATED;
    frame->TreeWindow().setWindowTitle(QStringLiteral("Torvin™"));
    frame->Logout();
    EXPECT_TRUE(frame->TreeWindow().windowTitle().isEmpty());
    EXPECT_EQ(control.logouts, 1);
    frame->OnAuthenticated(true);  // logged in again
    EXPECT_EQ(frame->TreeWindow().windowTitle(), QStringLiteral("Torvin™"));
}

// --- The about box -------------------------------------------------------------------------

TEST(AboutBox, ShowsTheProvidersFileTheVersionAndTheLibraries) {
    // The brand "torvin demo" becomes the heading "Torvin demo 4.1.0", with its first letter
    // raised to a capital.
    ConfigRecord config;
    config[kCfgBrand] = "torvin demo";
    config[kCfgCompany] = "Example Monitoring Services";
    config[kCfgTelephone] = "+1 555 0100";
    config[kCfgWebSite] = "https://www.example.com/support";
    config[kCfgEmail] = "<b>support@example.com</b>";
    CAboutBox box(&config, QStringLiteral("4.1.0"));
    EXPECT_EQ(box.Heading(), QStringLiteral("Torvin demo 4.1.0"));
    EXPECT_EQ(box.Copyright(), QStringLiteral("(c) Example Monitoring Services"));
    EXPECT_EQ(box.Contact("Telephone"), QStringLiteral("+1 555 0100"));
    EXPECT_EQ(box.Contact("WebSite"), QStringLiteral("https://www.example.com/support"));
    // Shown as text, never as markup.
    EXPECT_EQ(box.Contact("Email"), QStringLiteral("<b>support@example.com</b>"));
    // Every label whose text contains '<' is set to plain text, so the markup in the email shows
    // literally.
    for (QLabel* l : box.findChildren<QLabel*>())
        if (l->text().contains(QLatin1Char('<'))) {
            EXPECT_EQ(l->textFormat(), Qt::PlainText);
        }
    // Each library name is followed by a space, as it is before its version.
    for (const char* lib : {"Qt ", "libxml2 ", "Nettle "})
        EXPECT_TRUE(box.Libraries().contains(QLatin1String(lib))) << lib;

    // A null config gives a heading that names the file as invalid.
    CAboutBox invalid(nullptr, QStringLiteral("4.1.0"));
    EXPECT_EQ(invalid.Heading(), QStringLiteral("Invalid config.spid file"));
}

// ShowAbout reuses the open box, so a second call returns the same widget; ChangePassword hands
// the request to the connection control, which counts it.
TEST_F(SettingsFrameTest, AboutOpensOnceAndChangePasswordAsksTheConnection) {
    frame->Program().ShowAbout();
    QWidget* about = frame->Program().AboutBox();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    frame->Program().ShowAbout();
    EXPECT_EQ(frame->Program().AboutBox(), about);
    about->close();

    frame->ChangePassword();
    EXPECT_EQ(control.passwordChanges, 1);
}

// --- The debug log ---------------------------------------------------------------------------

TEST(DebugLog, MasksSecretsThatReachTheWindow) {
    // Bracketed responses, the words after CHANGEPASSWORD2 and the token after "resp" become
    // "****"; challenge and action lines pass unchanged.
    const struct {
        const char* line;
        const char* shown;
    } cases[] = {
        {"Response  = [q1w2e3==]", "Response  = [****]"},
        {"calling Send (CHANGEPASSWORD2 n3w old)", "calling Send (CHANGEPASSWORD2 **** ****)"},
        {"resp AbCd==", "resp ****"},
        {"Challenge = [<123.456@tms>]", "Challenge = [<123.456@tms>]"},
        {"Next Action AUTHENTICATED", "Next Action AUTHENTICATED"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskTraceLine(QLatin1String(c.line)).toStdString(), c.shown);
}

// The window shows only complete lines, so "part" waits until the next Poll sees "ial line\n"; a
// file that has become shorter is read again from its start.
TEST(DebugLog, FollowsTheFileAndSwitchesTracing) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/trace.log");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Next Action CONNECT\nResponse  = [secret]\npart");
    file.flush();
    // The window's Trace switch writes to this key, which starts without Trace, so the switch
    // starts unticked.
    CRegistryKey key(MakeMemorySettingsBackend(), std::string(kSettingsKeyName));
    CDebugLogWindow window(key, path);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Torvin Debug Log"));
    EXPECT_EQ(window.Text(), QStringLiteral("Next Action CONNECT\nResponse  = [****]"));
    file.write("ial line\n");
    file.flush();
    window.Poll();
    EXPECT_TRUE(window.Text().endsWith(QStringLiteral("\npartial line")));
    // Started again (shorter): read from its beginning.
    file.resize(0);
    file.seek(0);
    file.write("again\n");
    file.flush();
    window.Poll();
    EXPECT_TRUE(window.Text().endsWith(QStringLiteral("\nagain")));

    EXPECT_FALSE(window.TraceSwitch()->isChecked());
    window.TraceSwitch()->setChecked(true);
    // Each toggle is written to the key at once, not when the window closes.
    EXPECT_EQ(key.ReadNumber("Trace", 0), 1u);
    window.TraceSwitch()->setChecked(false);
    EXPECT_EQ(key.ReadNumber("Trace", 9), 0u);
}

}  // namespace
}  // namespace torvin
