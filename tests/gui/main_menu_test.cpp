// The main menu and the tray menu: every command, the window's shortcuts (none in the tray),
// the provider pages through their sign-in addresses, E-mail Support through the mail client,
// and the Utilities menu rebuilt when the application areas change.
#include "gui/shell/main_menu.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTreeView>
#include <fstream>

#include "app/settings_table.h"
#include "gui/shell/main_frame.h"
#include "gui/shell/tree_print.h"
#include "gui/tree/torvin_dialog.h"
#include "gui/tree/tree_handler.h"
#include "gui_fakes.h"
#include "platform/mail_client.h"
#include "platform/url_opener.h"

namespace torvin {
namespace {

// Flattens a menu into its item texts, with "-" standing for each separator, so that a whole menu
// can be compared with one list equality.
QStringList Texts(const QMenu& menu) {
    QStringList out;
    for (QAction* a : menu.actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// Matches the title exactly, ampersand included, and returns nullptr when no action that carries a
// menu has that text, so callers assert before they dereference the result.
QMenu* MenuNamed(QMenuBar* bar, const QString& title) {
    for (QAction* a : bar->actions())
        if (a->menu() && a->text() == title) return a->menu();
    return nullptr;
}

class MainMenuTest : public ::testing::Test {
  protected:
    // Each test gets a fresh in-memory settings store and its own temporary config.spid, so
    // nothing from real settings or from another test can reach the frame.
    MainMenuTest() : settings(MakeMemorySettingsBackend(), std::string(kSettingsKeyName)) {
        const std::string spid = (dir.path() + QStringLiteral("/config.spid")).toStdString();
        // The first line equals the sign-in host set below, and the last line holds the support
        // address that E-mail Support later turns into a mailto: address.
        std::ofstream(spid) << "tms.example.net\nhttps://www.example.net/\nx\ny\ntorvin\nCo\n"
                               "demo\n0\nEmail=support@example.net\n";
        MainFrameParts p;
        p.tray = &tray;
        p.settings = settings;
        p.urlOpener = &opener;
        p.mail = &mail;
        p.configSpidPath = spid;
        // The frame holds the tray, opener and mail client by pointer, so they must outlive it;
        // frame is declared last and is therefore destroyed first.
        frame = std::make_unique<CTorvinMainFrame>(p);
        // The control is attached before Create, so the menus are built with a control already in
        // place.
        frame->SetControl(&control);
        frame->Create();
        // The sign-in values are set after Create, and the page tests still see them, so they are
        // read when a page opens; the later host.clear() case depends on that.
        control.signIn.host = "tms.example.net";
        control.signIn.spid = "demo";
        // The "+" in the password shows that query values are percent-encoded: it has to come out
        // as %2B in the opened address.
        control.signIn.encipheredLogin = "L0g";
        control.signIn.encipheredPassword = "Pw+";
    }
    QMenuBar* Bar() { return frame->TreeWindow().menuBar(); }

    // Members are constructed in declaration order, so dir and settings exist before the
    // constructor body writes config.spid into dir and builds the frame.
    QTemporaryDir dir;
    CRegistryKey settings;
    test::FakeControl control;
    CFakeTrayIcon tray;
    CRecordingUrlOpener opener;
    CRecordingMailClient mail;
    std::unique_ptr<CTorvinMainFrame> frame;
};

// The menu titles are compared as one ordered list, so an extra, missing or reordered top-level
// menu fails the test.
TEST_F(MainMenuTest, WindowMenusCarryTheCommandsWithShortcutsAndExitPromisesNoAltF4) {
    QStringList titles;
    for (QAction* a : Bar()->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("&File"), QStringLiteral("&View"),
                                   QStringLiteral("&Settings"), QStringLiteral("&Utilities"),
                                   QStringLiteral("&Help")}));
    // Each command is paired with its expected shortcut. An empty QKeySequence means the item must
    // carry none, as Exit and Options do.
    const struct {
        const char* item;
        QKeySequence key;
    } keys[] = {{"Refresh", QKeySequence(Qt::Key_F5)},
                {"Logout", QKeySequence(Qt::Key_F3)},
                {"Close Window", QKeySequence(Qt::Key_F4)},
                {"Exit", QKeySequence()},
                {"Options", QKeySequence()}};
    for (const auto& k : keys) {
        QAction* a = frame->Menu().WindowAction(QLatin1String(k.item));
        // ASSERT ends the test on a missing action, so the next line never dereferences null.
        ASSERT_NE(a, nullptr) << k.item;
        EXPECT_EQ(a->shortcut(), k.key) << k.item;
    }
    // Joining the File menu's texts with "|" lets a single contains() check every item at once for
    // an "Alt" hint.
    EXPECT_FALSE(Texts(*MenuNamed(Bar(), QStringLiteral("&File")))
                     .join(QLatin1Char('|'))
                     .contains(QStringLiteral("Alt")));
}

TEST_F(MainMenuTest, TrayMenuShowsNoShortcuts) {
    // std::function is used because a plain lambda cannot call itself; the recursion walks every
    // tray submenu as well as the top level.
    std::function<void(const QMenu&)> check = [&](const QMenu& menu) {
        for (QAction* a : menu.actions()) {
            EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();
            // A tab in the text would show a shortcut hint even with no real shortcut, so both
            // forms are ruled out.
            EXPECT_FALSE(a->text().contains(QLatin1Char('\t'))) << a->text().toStdString();
            if (a->menu()) check(*a->menu());
        }
    };
    check(*frame->TrayMenu());
}

TEST_F(MainMenuTest, PagesOpenThroughTheirSignInAddressesAndSupportMailsTheConfiguredAddress) {
    frame->OpenMainMenuPage(32984);  // reports: the tree's sign-in form
    frame->OpenMainMenuPage(32982);  // How To...: the login form
    frame->OpenMainMenuPage(32986);  // Meeting Support: the server's page
    // Three pages were requested, so exactly three addresses must be recorded, in the order of the
    // calls.
    ASSERT_EQ(opener.opened.size(), 3u);
    EXPECT_NE(opener.opened[0].find("SignInRemote.aspx"), std::string::npos) << opener.opened[0];
    // The reports path travels as an encoded parameter of the sign-in address, so its slash
    // appears as %2F.
    EXPECT_NE(opener.opened[0].find("WebTorvin5%2FReports"), std::string::npos);
    // rfind from position 0 acts as a starts-with check: the address must begin with the login
    // form on the signed-in host.
    EXPECT_EQ(opener.opened[1].rfind("https://tms.example.net/login.aspx?", 0), 0u)
        << opener.opened[1];
    // The enciphered login and password go into the query as they are given, except that "+"
    // becomes %2B.
    EXPECT_NE(opener.opened[1].find("email=L0g&pass=Pw%2B"), std::string::npos);
    EXPECT_NE(opener.opened[1].find("howtos2.aspx"), std::string::npos);
    EXPECT_EQ(opener.opened[2],
              "https://tms.example.net/ui/auxiliary/onlinesupport/onlinesupport.aspx");

    // E-mail Support goes to the mail client, not the URL opener, as a mailto: built from the last
    // line of config.spid.
    frame->OpenMainMenuPage(32988);
    EXPECT_EQ(mail.messages, (std::vector<std::string>{"mailto:support@example.net"}));

    // Not logged in anywhere: nothing opens.
    control.signIn.host.clear();
    // With no host, neither page opens anything, so the count stays at the three addresses from
    // above.
    frame->OpenMainMenuPage(32986);
    frame->OpenMainMenuPage(32978);
    EXPECT_EQ(opener.opened.size(), 3u);
}

TEST_F(MainMenuTest, UtilitiesAreRebuiltWhenTheApplicationAreasChange) {
    QMenu* utilities = MenuNamed(Bar(), QStringLiteral("&Utilities"));
    ASSERT_NE(utilities, nullptr);
    // Before any application areas arrive, the Utilities menu already starts with the reports main
    // menu item, and the area-specific items are absent.
    EXPECT_EQ(Texts(*utilities).front(), QStringLiteral("&Torvin™ Reports Main Menu"));
    EXPECT_FALSE(Texts(*utilities).contains(QStringLiteral("&Pending Flags")));

    // An area list that names "Supplier DC" adds Pending Flags but not Route Management.
    frame->Tree().OnApplicationsChanged({{"Supplier DC", "supplier-dc"}});
    EXPECT_TRUE(Texts(*utilities).contains(QStringLiteral("&Pending Flags")));
    EXPECT_FALSE(Texts(*utilities).contains(QStringLiteral("Route &Management")));
    // The tray's Utilities submenu is rebuilt together with the window's menu and must list the
    // same texts in the same order.
    EXPECT_EQ(Texts(*utilities), Texts(*frame->Menu().TrayUtilities()));

    frame->Tree().OnApplicationsChanged({{"store delivery", "x"}});
    // After the areas are replaced, the earlier area's item is gone: a rebuild drops the items of
    // areas that are no longer listed.
    EXPECT_FALSE(Texts(*utilities).contains(QStringLiteral("&Pending Flags")));
    EXPECT_TRUE(Texts(*utilities).contains(QStringLiteral("Route &Management")));

    // A rebuilt item still opens its page.
    for (QAction* a : utilities->actions())
        if (a->text() == QStringLiteral("Stop &Report")) a->trigger();
    // Only Stop Report was triggered, so exactly one address is recorded. This shows that a
    // rebuilt action still reaches the URL opener.
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_NE(opener.opened[0].find("StopReport"), std::string::npos);
}

// --- Print ----------------------------------------------------------------------------------

class RecordingPreview : public IPrintPreview {
  public:
    // Wraps a PDF preview, so the test can record each title and still get a real file on disk to
    // inspect.
    explicit RecordingPreview(QString pdf) : pdf_(MakePdfPrint(std::move(pdf))) {}
    // Records the title first, then hands the paint callback to the PDF preview, which writes the
    // file that is checked afterwards.
    void Preview(const QString& title, std::function<void(QPrinter&)> paint) override {
        titles << title;
        pdf_->Preview(title, std::move(paint));
    }
    QStringList titles;

  private:
    std::unique_ptr<IPrintPreview> pdf_;
};

TEST(TreePrint, TheOpenBranchesAreIndentedAndTheFrameHandsThemToThePreview) {
    QTemporaryDir dir;
    const QString pdf = dir.path() + QStringLiteral("/tree.pdf");
    RecordingPreview preview(pdf);
    CRegistryKey settings(MakeMemorySettingsBackend(), std::string(kSettingsKeyName));
    CFakeTrayIcon tray;
    test::FakeControl control;
    MainFrameParts p;
    p.tray = &tray;
    p.settings = settings;
    p.printPreview = &preview;
    CTorvinMainFrame frame(p);
    frame.SetControl(&control);
    frame.Create();
    TreeChangeList list;
    // Builds one Insert change. The expanded flag sets the branch's starting state, and
    // TreePrintLines indents each child by two spaces under its parent.
    auto insert = [&](NodeKey key, NodeKey parent, const char* label, bool expanded) {
        TreeChange c;
        c.type = TreeChange::Type::Insert;
        c.key = key;
        c.parent = parent;
        c.text = label;
        c.expanded = expanded;
        list.changes.push_back(c);
    };
    // Northside starts expanded and Southgate collapsed, so only Northside's child should appear
    // in the printed lines.
    insert(1, kNoNodeKey, "Northside Market", true);
    insert(2, 1, "Store 101 Refrigeration", false);
    insert(3, kNoNodeKey, "Southgate Market", false);
    insert(4, 3, "Store 201 Refrigeration", false);
    frame.TreeWindow().Apply(list);
    // TreePrintLines reads the view rather than the model, so node 1 is also expanded in the view
    // itself.
    frame.TreeWindow().View()->expand(frame.TreeWindow().ViewIndexOf(1));

    // Store 201 is missing because its branch is closed: only open branches are printed.
    EXPECT_EQ(TreePrintLines(*frame.TreeWindow().View()),
              (QStringList{QStringLiteral("Northside Market"),
                           QStringLiteral("  Store 101 Refrigeration"),
                           QStringLiteral("Southgate Market")}));
    // Print... goes from the frame's action to the recording preview, under the application's
    // title.
    frame.Menu().WindowAction(QStringLiteral("Print..."))->trigger();
    EXPECT_EQ(preview.titles, QStringList{QStringLiteral("Torvin™")});
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A PDF file begins with "%PDF", so the first five bytes prove that the preview wrote a real
    // document.
    EXPECT_TRUE(file.read(5).startsWith("%PDF"));
    EXPECT_EQ(frame.Menu().WindowAction(QStringLiteral("Print..."))->shortcut(),
              QKeySequence(Qt::CTRL | Qt::Key_P));
}

TEST(TreePrint, ManyLinesGoOnSeveralPagesAndNoneOnOnePage) {
    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.path() + QStringLiteral("/many.pdf"));
    QStringList lines;
    // 500 lines at high resolution must spread over more than one page, and the count of pages
    // painted is returned.
    for (int i = 0; i < 500; ++i) lines << QStringLiteral("Item %1").arg(i);
    EXPECT_GT(PaintTreePages(printer, QStringLiteral("Torvin™"), lines), 1);
    QPrinter empty(QPrinter::HighResolution);
    empty.setOutputFormat(QPrinter::PdfFormat);
    empty.setOutputFileName(dir.path() + QStringLiteral("/empty.pdf"));
    // An empty list still produces one page, so printing an empty tree never yields zero pages.
    EXPECT_EQ(PaintTreePages(empty, QStringLiteral("Torvin™"), {}), 1);
}

}  // namespace
}  // namespace torvin
