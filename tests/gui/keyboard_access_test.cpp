// Every window of the desktop without a mouse and with a screen reader: each input has a
// spoken name, the access keys of what shows at once differ, Tab reaches every control, and a
// dialog has a default button and closes with Escape.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <functional>
#include <map>

#include "app/settings_table.h"
#include "gui/settings/program_commands.h"
#include "gui/shell/accessible_names.h"
#include "gui/shell/icon_legend.h"
#include "gui/shell/main_frame.h"
#include "gui/tree/torvin_dialog.h"
#include "gui_fakes.h"

namespace torvin {
namespace {

TEST(AccessibleNames, SpokenLabelsDropAccessKeysAndColons) {
    // Covers the rules: a single ampersand is dropped, a doubled one becomes one, a trailing colon
    // and space go, and empty input stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"&Server:", "Server"},
        {"Service Provider &URL: ", "Service Provider URL"},
        {"Save && close", "Save & close"},
        {"Plain", "Plain"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(SpokenLabel(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// Each input takes its name from a different source: buddy label, placeholder, the first line of
// the tooltip, or an existing name that must be kept. The tooltip's first line also becomes the
// description.
TEST(AccessibleNames, InputsTakeTheirLabelsTooltipOrPlaceholder) {
    QDialog dialog;
    auto* serverLabel = new QLabel(QStringLiteral("&Server:"), &dialog);
    auto* server = new QLineEdit(&dialog);
    serverLabel->setBuddy(server);
    auto* filter = new QLineEdit(&dialog);
    filter->setPlaceholderText(QStringLiteral("Filter"));
    auto* port = new QLineEdit(&dialog);
    port->setToolTip(QStringLiteral("The TCP port\nof the server"));
    auto* named = new QLineEdit(&dialog);
    named->setAccessibleName(QStringLiteral("Own name"));
    NameInputs(dialog);
    EXPECT_EQ(server->accessibleName(), QStringLiteral("Server"));
    EXPECT_EQ(filter->accessibleName(), QStringLiteral("Filter"));
    EXPECT_EQ(port->accessibleName(), QStringLiteral("The TCP port"));
    EXPECT_EQ(port->accessibleDescription(), QStringLiteral("The TCP port"));
    EXPECT_EQ(named->accessibleName(), QStringLiteral("Own name"));
}

// Returns the lowercased character after a single ampersand. A doubled ampersand is skipped as a
// pair, and an ampersand at the very end is never read because the loop stops one short. With none
// found it returns a null QChar, e.g. "&Server:" gives 's' and "Save && close" gives none.
QChar AccessKey(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return {};
}

bool TakesInput(const QWidget* w) {
    // Header views are item views too, but they are excluded from the input checks.
    if (w->inherits("QHeaderView")) return false;
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
           w->inherits("QComboBox") || w->inherits("QAbstractSpinBox") ||
           w->inherits("QTextEdit") || w->inherits("QPlainTextEdit");
}

// What a keyboard user meets in one shown window.
void CheckWindow(QWidget& window, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(window.isVisible());
    std::map<QChar, QString> keys;
    QSet<QWidget*> reachable;
    // Follows the focus chain from the window until it comes back to it; the controls met on the
    // way form the Tab order.
    for (QWidget* w = window.nextInFocusChain(); w && w != &window; w = w->nextInFocusChain())
        reachable.insert(w);
    for (QWidget* w : window.findChildren<QWidget*>()) {
        // Skips hidden widgets and widgets that belong to another top-level window.
        if (!w->isVisible() || w->window() != &window) continue;
        const std::string name =
            w->metaObject()->className() + std::string(" ") + w->objectName().toStdString();
        // The inner editor of a combo box or spin box is skipped, because the outer widget carries
        // the name and takes the focus.
        if (TakesInput(w) && !w->parentWidget()->inherits("QComboBox") &&
            !w->parentWidget()->inherits("QAbstractSpinBox")) {
            EXPECT_FALSE(w->accessibleName().isEmpty()) << name << " has no spoken name";
            if (w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                EXPECT_TRUE(reachable.contains(w)) << name << " is not in the Tab order";
            }
        }
        QString text;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
        if (auto* l = qobject_cast<QLabel*>(w))
            text = l->textFormat() == Qt::PlainText ? QString() : l->text();
        if (auto* g = qobject_cast<QGroupBox*>(w)) text = g->title();
        const QChar key = AccessKey(text);
        if (key.isNull()) continue;
        // emplace fails when the key is already taken, and the message names both texts that claim
        // it.
        auto [it, fresh] = keys.emplace(key, text);
        EXPECT_TRUE(fresh) << "Alt+" << QString(key).toStdString() << " is both \""
                           << it->second.toStdString() << "\" and \"" << text.toStdString() << "\"";
    }
    // Only dialogs must have a default button, and only if they have any push buttons at all.
    // Escape must hide them, which also closes each dialog before the next is opened.
    if (auto* dialog = qobject_cast<QDialog*>(&window)) {
        const auto buttons = dialog->findChildren<QPushButton*>();
        bool anyDefault = false;
        for (QPushButton* b : buttons) anyDefault |= b->isVisible() && b->isDefault();
        if (!buttons.isEmpty()) {
            EXPECT_TRUE(anyDefault) << "no default button";
        }
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_FALSE(dialog->isVisible()) << "Escape does not close it";
    }
}

QWidget* ShownWindowOf(const char* className) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits(className)) return w;
    return nullptr;
}

class KeyboardTest : public ::testing::Test {
  protected:
    KeyboardTest() : settings(MakeMemorySettingsBackend(), std::string(kSettingsKeyName)) {
        // Static, so the namer is installed once for the whole program however many tests build
        // this fixture.
        static CAccessibleNamer* namer = CAccessibleNamer::Install();
        (void)namer;
        MainFrameParts p;
        p.tray = &tray;
        p.settings = settings;
        frame = std::make_unique<CTorvinMainFrame>(p);
        frame->SetControl(&control);
        frame->Create();
    }
    ~KeyboardTest() override {
        // Closes every top-level window so that a window left by one test is not found by
        // ShownWindowOf in the next.
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    }
    CRegistryKey settings;
    test::FakeControl control;
    CFakeTrayIcon tray;
    std::unique_ptr<CTorvinMainFrame> frame;
};

TEST_F(KeyboardTest, TheTreeWindowIsNamedAndReachable) {
    frame->TreeWindow().show();
    QTreeView* view = frame->TreeWindow().View();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->accessibleName().isEmpty());
    CheckWindow(frame->TreeWindow(), "tree window");
}

TEST_F(KeyboardTest, DialogsOfTheMenusWorkFromTheKeyboard) {
    // "QDialog" matches any visible dialog. This works because CheckWindow closes each dialog with
    // Escape before the next opener runs.
    const std::pair<std::function<void()>, const char*> openers[] = {
        {[&] { frame->OpenSettings(); }, "QDialog"},
        {[&] { frame->Program().ShowAbout(); }, "torvin::CAboutBox"},
        {[&] { ShowIconLegend(&frame->TreeWindow()); }, "torvin::CIconLegend"},
    };
    for (const auto& [open, className] : openers) {
        open();
        QWidget* window = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (window = ShownWindowOf(className)) != nullptr; }))
            << className;
        CheckWindow(*window, className);
    }
}

}  // namespace
}  // namespace torvin
