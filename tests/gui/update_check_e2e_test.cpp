// The update check against tms-sim's web side (its update file offers 4.2.0): a newer version,
// the same version, a server that does not answer, and the daily check's once a day; and the
// notice the frame shows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <optional>

#include "app/settings_table.h"
#include "gui/settings/program_commands.h"
#include "gui/settings/update_service.h"
#include "gui/shell/main_frame.h"
#include "gui_fakes.h"
#include "platform/url_opener.h"
#include "support/sim_process.h"

namespace torvin {
namespace {

using test::SimProcess;

// Fixture that starts tms-sim in demo mode for each test; with "--http-port 0" the port is chosen
// at start-up and read back through HttpPort, so no test hard-codes it.
class UpdateCheckE2E : public ::testing::Test {
  protected:
    UpdateCheckE2E() : sim(TMS_SIM_PATH, {"--demo", "--http-port", "0"}) {}
    // Builds the endpoint from the sim's port each time it is called; CUpdateService takes this as
    // its endpoint callback, and an empty optional stands for no usable address.
    std::optional<HvWeb::HvServiceEndpoint> Web() const {
        return HvWeb::HvParseServiceBaseUrl("http://127.0.0.1:" + std::to_string(sim.HttpPort()));
    }
    // Runs one check and returns its notice.
    static UpdateNotice Check(CUpdateService& service, bool forced) {
        std::optional<UpdateNotice> got;
        // The handler is replaced on every call and records the one notice this check produces;
        // the ternary starts either a forced or an automatic check.
        service.onNotice = [&](const UpdateNotice& n) { got = n; };
        forced ? service.ForcedCheck() : service.AutomaticCheck();
        // qWaitFor keeps processing Qt events while it polls, for up to 30000 ms; if no notice
        // comes the EXPECT fails and value_or hands back a default UpdateNotice, so the caller's
        // checks fail instead of throwing.
        EXPECT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 30000));
        return got.value_or(UpdateNotice{});
    }
    SimProcess sim;
};

TEST_F(UpdateCheckE2E, NewerSameAndUnreachable) {
    ASSERT_FALSE(sim.Failed()) << sim.Error();
    // The running version 4.1.0 is older than the sim's offer, so a forced check reports Newer
    // with the offered version, its download address and non-empty notes.
    CUpdateService older([this] { return Web(); }, "4.1.0");
    UpdateNotice n = Check(older, true);
    EXPECT_EQ(n.kind, UpdateNotice::Kind::Newer);
    EXPECT_TRUE(n.forced);
    EXPECT_EQ(n.version, "4.2.0");
    EXPECT_EQ(n.url, "https://downloads.example.com/torvin/4.2.0/");
    EXPECT_FALSE(n.notes.empty());

    // Equal versions give UpToDate rather than Newer.
    CUpdateService same([this] { return Web(); }, "4.2.0");
    EXPECT_EQ(Check(same, true).kind, UpdateNotice::Kind::UpToDate);

    // Nothing listens there: the availability call fails, nothing is fetched.
    CUpdateService unreachable([] { return HvWeb::HvParseServiceBaseUrl("http://127.0.0.1:1"); },
                               "4.1.0");
    EXPECT_EQ(Check(unreachable, true).kind, UpdateNotice::Kind::NotAvailable);
    // A callback that yields no endpoint at all also ends in NotAvailable.
    CUpdateService none([] { return std::optional<HvWeb::HvServiceEndpoint>(); }, "4.1.0");
    EXPECT_EQ(Check(none, true).kind, UpdateNotice::Kind::NotAvailable);
}

TEST_F(UpdateCheckE2E, DailyCheckRunsOnceADayAndForcedChecksEachTime) {
    ASSERT_FALSE(sim.Failed()) << sim.Error();
    // One service is reused so its daily record carries across calls: the first automatic check
    // reports Newer, the second's notice is not forced, and forced checks still report Newer after
    // the daily one is spent.
    CUpdateService service([this] { return Web(); }, "4.1.0");
    EXPECT_EQ(Check(service, false).kind, UpdateNotice::Kind::Newer);
    EXPECT_FALSE(Check(service, false).forced);
    EXPECT_EQ(Check(service, false).kind, UpdateNotice::Kind::NotAvailable);  // not again today
    EXPECT_EQ(Check(service, true).kind, UpdateNotice::Kind::Newer);
    EXPECT_EQ(Check(service, true).kind, UpdateNotice::Kind::Newer);
}

TEST(UpdateCheckQuit, ACheckUnderWayEndsAtOnceWhenTheServiceGoes) {
    // A web server that accepts and never answers: the check would run to its time-out.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The kernel completes connections into the backlog of 8 even though accept is never called,
    // so the check connects and then waits for a reply that never comes.
    ASSERT_EQ(::listen(fd, 8), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    // The first pass only destroys the service at the end of the block; the second calls Cancel
    // first and then tries another ForcedCheck before the destruction.
    for (bool cancelFirst : {false, true}) {
        bool told = false;
        auto start = std::chrono::steady_clock::now();
        {
            CUpdateService service(
                [&] {
                    auto e = HvWeb::HvParseServiceBaseUrl(base);
                    // The 60 second time-out is far above the 20 second bound below, so staying
                    // within the bound shows the check ended when the service went, not by timing
                    // out.
                    if (e) e->timeoutSeconds = 60;
                    return e;
                },
                "4.1.0");
            service.onNotice = [&](const UpdateNotice&) { told = true; };
            service.ForcedCheck();
            service.AutomaticCheck();  // waits behind the first
            // Gives the forced check time to get under way before the block ends.
            QTest::qWait(300);
            // Quit cancels first and the frame goes later; or the service goes at once.
            if (cancelFirst) {
                service.Cancel();
                service.ForcedCheck();  // nothing starts after a cancel
            }
        }
        // Measured from before the service was built, so it covers the 300 ms wait plus the
        // destruction.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
            << cancelFirst;
        // Delivers whatever is already queued, so a notice left behind by the destroyed service
        // would still reach the handler here and set told.
        QCoreApplication::processEvents();
        EXPECT_FALSE(told) << cancelFirst;
    }
    ::close(fd);
}

TEST_F(UpdateCheckE2E, CheckForUpdatesShowsANoticeThatOffersTheAddress) {
    ASSERT_FALSE(sim.Failed()) << sim.Error();
    // Settings live in a memory backend under kSettingsKeyName, with UpdateServerUrl pointed at
    // the sim, so the frame's update check goes to the sim.
    CRegistryKey key(MakeMemorySettingsBackend(), std::string(kSettingsKeyName));
    key.WriteString("UpdateServerUrl", "http://127.0.0.1:" + std::to_string(sim.HttpPort()));
    CFakeTrayIcon tray;
    CRecordingUrlOpener opener;
    test::FakeControl control;
    // The frame gets the fake tray, the recording URL opener and version 4.1.0 through
    // MainFrameParts; SetControl and Create run before the check is started.
    MainFrameParts p;
    p.tray = &tray;
    p.settings = key;
    p.urlOpener = &opener;
    p.programVersion = "4.1.0";
    CTorvinMainFrame frame(p);
    frame.SetControl(&control);
    frame.Create();
    frame.Program().CheckForUpdates();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The notice is found by its object name among the top-level widgets, polled for up to
            // 30000 ms.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QStringLiteral("updateNotice"))
                    box = qobject_cast<QMessageBox*>(w);
            return box != nullptr;
        },
        30000));
    // The notice must not be modal, and clicking its Open Address button must hand exactly the
    // offered download address to the URL opener, once.
    EXPECT_FALSE(box->isModal());
    EXPECT_TRUE(box->text().contains(QStringLiteral("Torvin™ 4.2.0 is available.")));
    QPushButton* open = nullptr;
    for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("Open Address")) open = qobject_cast<QPushButton*>(b);
    ASSERT_NE(open, nullptr);
    open->click();
    EXPECT_EQ(opener.opened,
              (std::vector<std::string>{"https://downloads.example.com/torvin/4.2.0/"}));
}

}  // namespace
}  // namespace torvin
