// The icon legend of the Help menu: reachable from the window and the tray, each meaning with a
// picture of its own, closed from the keyboard.
#include "gui/shell/icon_legend.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "app/settings_table.h"
#include "gui/shell/main_frame.h"
#include "gui/tree/torvin_dialog.h"
#include "gui_fakes.h"

namespace torvin {
namespace {

// Returns the first visible legend among the top-level windows, or nullptr. A hidden legend is
// ignored, so once closed it is no longer found.
CIconLegend* OpenLegend() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* legend = qobject_cast<CIconLegend*>(w); legend && legend->isVisible())
            return legend;
    return nullptr;
}

// Searches depth-first, entering submenus before comparing an action's own text. The match is on
// the exact text including the ampersand; nullptr means no item.
QAction* LegendItem(const QMenu& menu) {
    for (QAction* a : menu.actions()) {
        if (a->menu())
            if (QAction* inner = LegendItem(*a->menu())) return inner;
        if (a->text() == QStringLiteral("Icon &Legend")) return a;
    }
    return nullptr;
}

TEST(IconLegend, HelpMenusOpenItOnceAndEscapeClosesIt) {
    CRegistryKey settings(MakeMemorySettingsBackend(), std::string(kSettingsKeyName));
    CFakeTrayIcon tray;
    MainFrameParts parts;
    parts.tray = &tray;
    parts.settings = settings;
    CTorvinMainFrame frame(parts);
    ASSERT_TRUE(frame.Create());

    QAction* fromWindow = nullptr;
    for (QAction* m : frame.TreeWindow().menuBar()->actions())
        if (m->menu() && m->text() == QStringLiteral("&Help")) fromWindow = LegendItem(*m->menu());
    ASSERT_NE(fromWindow, nullptr);
    ASSERT_NE(tray.Menu(), nullptr);
    QAction* fromTray = LegendItem(*tray.Menu());
    ASSERT_NE(fromTray, nullptr);

    fromWindow->trigger();
    CIconLegend* legend = OpenLegend();
    ASSERT_NE(legend, nullptr);
    // Triggering from the tray must bring back the same legend, and the count below proves that
    // exactly one is visible.
    fromTray->trigger();  // the same one comes to the front
    EXPECT_EQ(OpenLegend(), legend);
    int open = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        open += qobject_cast<CIconLegend*>(w) && w->isVisible();
    EXPECT_EQ(open, 1);

    auto* close = legend->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close);
    ASSERT_NE(close, nullptr);
    // Close must be the default button, and Escape must hide the legend.
    EXPECT_TRUE(close->isDefault());
    QTest::keyClick(legend, Qt::Key_Escape);
    EXPECT_FALSE(legend->isVisible());
}

TEST(IconLegend, EveryMeaningHasAPictureOfItsOwnInEachColumn) {
    CIconLegend legend;
    QTableWidget* table = legend.Table();
    ASSERT_EQ(table->rowCount(), static_cast<int>(CIconLegend::Rows().size()));
    // Columns 0 to 3 hold icons and column 4 holds the meaning text. Within one column, every
    // image must differ from all earlier ones at 16 by 16 pixels.
    for (int column = 0; column < 4; ++column) {
        std::vector<QImage> seen;
        for (int row = 0; row < table->rowCount(); ++row) {
            const QIcon icon = table->item(row, column)->icon();
            const std::string what = table->item(row, 4)->text().toStdString();
            // A missing icon is allowed only in column 0 on the "Out of service" row; anywhere
            // else it fails.
            if (icon.isNull()) {
                // Only groups have no out-of-service icon.
                EXPECT_TRUE(column == 0 && what == "Out of service") << what;
                continue;
            }
            // Every shown icon cell must also carry accessible text for a screen reader.
            EXPECT_FALSE(
                table->item(row, column)->data(Qt::AccessibleTextRole).toString().isEmpty());
            const QImage image = icon.pixmap(16, 16).toImage();
            for (const QImage& other : seen)
                EXPECT_NE(image, other) << what << " column " << column;
            seen.push_back(image);
        }
    }
}

}  // namespace
}  // namespace torvin
