/*
 * Flattens what a QTreeView shows into indented text lines and paints them onto printer pages with
 * a header on each. Two IPrintPreview implementations hand a QPrinter to a paint callback, such as
 * one calling PaintTreePages: a preview dialog that returns at once, and a writer that prints
 * straight into a PDF file.
 */
#include "gui/shell/tree_print.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTreeView>

namespace torvin {

namespace {

// Depth-first over column 0: a hidden row is skipped with its whole subtree, and children appear
// only under an expanded row, so a collapsed branch prints as one line. Depth 2 gives four leading
// blanks.
void AddRows(const QTreeView& view, const QModelIndex& parent, int depth, QStringList& out) {
    const QAbstractItemModel* model = view.model();
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex i = model->index(r, 0, parent);
        if (view.isRowHidden(r, parent)) continue;
        out << QString(depth * 2, QLatin1Char(' ')) + i.data(Qt::DisplayRole).toString();
        if (view.isExpanded(i)) AddRows(view, i, depth + 1, out);
    }
}

class CQtPrintPreview : public IPrintPreview {
  public:
    explicit CQtPrintPreview(QWidget* parent) : parent_(parent) {}
    void Preview(const QString& title, std::function<void(QPrinter&)> paint) override {
        // The dialog deletes itself on close, so Preview returns at once; the paint closure is
        // copied into the connection and runs each time the dialog asks for pages.
        auto* dialog = new QPrintPreviewDialog(parent_);
        dialog->setWindowTitle(title);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QPrintPreviewDialog::paintRequested, dialog,
                         [paint](QPrinter* printer) { paint(*printer); });
        dialog->open();
    }

  private:
    QWidget* parent_;
};

class CPdfPrint : public IPrintPreview {
  public:
    explicit CPdfPrint(QString path) : path_(std::move(path)) {}
    void Preview(const QString&, std::function<void(QPrinter&)> paint) override {
        // The file is written by the time paint returns; the title is not used here.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path_);
        paint(printer);
    }

  private:
    QString path_;
};

}  // namespace

QStringList TreePrintLines(const QTreeView& view) {
    QStringList out;
    // A view without a model gives an empty list.
    if (view.model()) AddRows(view, {}, 0, out);
    return out;
}

int PaintTreePages(QPrinter& printer, const QString& title, const QStringList& lines) {
    QPainter painter;
    // No pages when the painter cannot start on the printer.
    if (!painter.begin(&printer)) return 0;
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    QFont font(QStringLiteral("Sans Serif"), 10);
    painter.setFont(font);
    const QFontMetrics fm(font, &printer);
    const int lineHeight = fm.lineSpacing();
    // Three line heights go to the header and the gap under it, and at least one line always fits;
    // e.g. a 700-pixel page at 20-pixel lines gives 35 - 3 = 32 lines.
    const int linesPerPage = std::max(1, page.height() / lineHeight - 3);
    const QString stamp = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    int pages = 0;
    // The pages == 0 test makes an empty list still print one page carrying only the header.
    for (qsizetype first = 0; first < lines.size() || pages == 0; first += linesPerPage) {
        if (pages > 0) printer.newPage();
        ++pages;
        int y = lineHeight;
        painter.drawText(0, y, QStringLiteral("%1    %2    page %3").arg(title, stamp).arg(pages));
        y += 2 * lineHeight;
        for (qsizetype i = first; i < lines.size() && i < first + linesPerPage; ++i) {
            // Wide lines are cut with an ellipsis instead of wrapping, so each keeps to one line
            // and a page never holds more than linesPerPage.
            painter.drawText(0, y, fm.elidedText(lines[i], Qt::ElideRight, page.width()));
            y += lineHeight;
        }
    }
    painter.end();
    return pages;
}

std::unique_ptr<IPrintPreview> MakeQtPrintPreview(QWidget* parent) {
    return std::make_unique<CQtPrintPreview>(parent);
}

std::unique_ptr<IPrintPreview> MakePdfPrint(const QString& path) {
    return std::make_unique<CPdfPrint>(path);
}

}  // namespace torvin
