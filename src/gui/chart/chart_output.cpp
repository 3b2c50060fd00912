/*
 * Chooses output files and prints chart images, always reporting through a callback instead of a
 * return value. CDialogFileChooser and CPreviewChartPrinter open non-blocking dialogs and call
 * back when those finish. CScriptedFileChooser and CPdfChartPrinter call back before returning.
 * PrintChartPage is the drawing step that both printers share.
 */
#include "gui/chart/chart_output.h"

#include <QFileDialog>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <memory>

namespace torvin {

void CDialogFileChooser::Choose(QWidget* parent, const Request& request,
                                std::function<void(const QString&, int)> done) {
    auto* dialog = new QFileDialog(parent, request.title, request.folder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(request.filters);
    // A filter index outside the list is ignored, and the dialog keeps its default filter.
    if (request.filter >= 0 && request.filter < request.filters.size())
        dialog->selectNameFilter(request.filters[request.filter]);
    dialog->setDefaultSuffix(request.defaultSuffix);
    dialog->selectFile(request.fileName);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        // Cancel, or an accept without a file, reports an empty name and filter -1.
        if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return done({}, -1);
        done(dialog->selectedFiles().first(),
             static_cast<int>(dialog->nameFilters().indexOf(dialog->selectedNameFilter())));
    });
    dialog->open();
}

void CScriptedFileChooser::Choose(QWidget*, const Request& request,
                                  std::function<void(const QString&, int)> done) {
    // Each request is recorded. `next` is handed out once and then cleared, so a second call
    // without a new `next` reports an empty name, as a cancel would.
    asked.push_back(request);
    const QString file = next;
    next.clear();
    done(file, nextFilter >= 0 ? nextFilter : request.filter);
}

bool PrintChartPage(QPrinter& printer, const QImage& chart, QString* error) {
    QPainter painter;
    if (!painter.begin(&printer)) {
        if (error) *error = QStringLiteral("The printer could not be started.");
        return false;
    }
    const QRect page = painter.viewport();
    // The image is fitted into the page with its aspect ratio kept: a 1000×500 chart on an
    // 800×1000 viewport is drawn 800×400 at the top-left.
    QSize size = chart.size().scaled(page.width(), page.height(), Qt::KeepAspectRatio);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(page.topLeft(), size), chart);
    painter.end();
    return true;
}

void CPreviewChartPrinter::Print(QWidget* parent, const QImage& chart,
                                 std::function<void(const QString&)> done) {
    auto* preview = new QPrintPreviewDialog(parent);
    preview->setAttribute(Qt::WA_DeleteOnClose);
    preview->printer()->setPageOrientation(chart.width() > chart.height() ? QPageLayout::Landscape
                                                                          : QPageLayout::Portrait);
    // The string is shared by both handlers and outlives Print, so the error from painting is
    // still there when finished() reports it.
    auto error = std::make_shared<QString>();
    QObject::connect(
        preview, &QPrintPreviewDialog::paintRequested, preview,
        [chart, error](QPrinter* printer) { PrintChartPage(*printer, chart, error.get()); });
    QObject::connect(preview, &QDialog::finished, preview, [error, done](int) { done(*error); });
    preview->open();
}

void CPdfChartPrinter::Print(QWidget*, const QImage& chart,
                             std::function<void(const QString&)> done) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file_);
    printer.setPageOrientation(chart.width() > chart.height() ? QPageLayout::Landscape
                                                              : QPageLayout::Portrait);
    QString error;
    // `printed` counts only successful pages; `done` is always called, with an empty string on
    // success.
    if (PrintChartPage(printer, chart, &error)) ++printed;
    done(error);
}

}  // namespace torvin
