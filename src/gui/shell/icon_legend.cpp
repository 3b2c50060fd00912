#include "gui/shell/icon_legend.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "gui/tree/image_list.h"
#include "tree/tree_display.h"

namespace torvin {

namespace {

constexpr int kNone = -1;

// An icon of each block at the same offset.
CIconLegend::Row SameOffset(const char* meaning, int offset) {
    return {meaning, kGroupIcons.base + offset, kDeviceIcons.base + offset,
            kObjectIcons.base + offset, kInstanceIcons.base + offset};
}

CIconLegend::Row EventRow(const char* meaning, int offset) {
    return {meaning, kGroupIcons.event + offset, kDeviceIcons.event + offset,
            kObjectIcons.event + offset, kInstanceIcons.event + offset};
}

}  // namespace

const std::vector<CIconLegend::Row>& CIconLegend::Rows() {
    // Offsets within a block: the alarm level itself (0..11), the state icon at 12; in the
    // event block, 4..7, 8..11 and 12..15 for the bands, the event severity picking the one.
    static const std::vector<Row> rows = {
        SameOffset("No alarm", 0),
        SameOffset("Level 1 (Green): alarm level 1 to 3", 2),
        SameOffset("Level 2 (Yellow): alarm level 4 to 6", 5),
        SameOffset("Level 3 (Red): alarm level 7 to 9", 8),
        SameOffset("Unavailable: alarm level 10", 10),
        SameOffset("Nothing known yet: alarm level 11", 11),
        SameOffset("In a special state (not an alarm level)", 12),
        {"Out of service", kNone, kDeviceOutOfServiceIcon, kObjectOutOfServiceIcon,
         kInstanceOutOfServiceIcon},
        EventRow("Open event, Level 1 (Green)", 4),
        EventRow("Open event, Level 2 (Yellow)", 9),
        EventRow("Open event, Level 3 (Red)", 14),
        EventRow("Open event, Level 4 (Black)", 15),
    };
    return rows;
}

CIconLegend::CIconLegend(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Icon Legend"));
    auto* intro = new QLabel(
        QStringLiteral("Each item of the tree shows its alarm level, an open event or its state "
                       "by its icon:"),
        this);
    intro->setWordWrap(true);

    const CImageList images;
    const std::vector<Row>& rows = Rows();
    table_ = new QTableWidget(static_cast<int>(rows.size()), 5, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("Group"), QStringLiteral("Device"),
                                       QStringLiteral("Object"), QStringLiteral("Metric"),
                                       QStringLiteral("Meaning")});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setAccessibleName(QStringLiteral("Tree icons and their meaning"));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const Row& row = rows[static_cast<std::size_t>(r)];
        const int indexes[] = {row.groupIndex, row.deviceIndex, row.objectIndex, row.metricIndex};
        const QString meaning = QString::fromUtf8(row.meaning);
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem;
            if (indexes[c] != kNone) {
                item->setIcon(images.Icon(indexes[c]));
                // Screen readers read the meaning, not an empty cell.
                item->setData(Qt::AccessibleTextRole, table_->horizontalHeaderItem(c)->text() +
                                                          QStringLiteral(": ") + meaning);
            }
            table_->setItem(r, c, item);
        }
        table_->setItem(r, 4, new QTableWidgetItem(meaning));
    }
    table_->setWordWrap(false);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Every row shows without scrolling, in the font and scale of the screen, unless the
    // screen is too low for them: then the table scrolls and the button stays below it.
    table_->resizeColumnsToContents();
    table_->resizeRowsToContents();
    const int frame = 2 * table_->frameWidth();
    const int header = table_->horizontalHeader()->sizeHint().height();
    table_->setMinimumHeight(header + table_->verticalHeader()->length() + frame);
    int width = frame + table_->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < table_->columnCount(); ++c) width += table_->columnWidth(c);
    table_->setMinimumWidth(width);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    buttons->button(QDialogButtonBox::Close)->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    // Never smaller than what its rows and button need: the button must not cover a row.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->addWidget(intro);
    layout->addWidget(table_, 1);
    layout->addWidget(buttons);

    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // Qt opens a window at most two thirds of the screen high.
        const int room = screen->availableGeometry().height() * 2 / 3;
        const int excess = layout->sizeHint().height() - room;
        if (excess > 0) {
            const int fewRows = header + frame + 3 * table_->rowHeight(0);
            table_->setMinimumHeight(std::max(fewRows, table_->minimumHeight() - excess));
        }
    }
    // Nothing is chosen when the legend opens: it is read, not picked from.
    table_->setCurrentItem(nullptr);
    table_->clearSelection();
    buttons->button(QDialogButtonBox::Close)->setFocus();
}

void ShowIconLegend(QWidget* parent) {
    static QPointer<CIconLegend> open;
    if (!open) {
        open = new CIconLegend(parent);
        open->setAttribute(Qt::WA_DeleteOnClose);
    }
    open->show();
    open->raise();
    open->activateWindow();
}

}  // namespace torvin
