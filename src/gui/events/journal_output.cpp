/*
 * Renders journal text onto a QPrinter page by page, and puts two outputs behind the header's
 * interfaces. The printers are a print preview dialog and a direct PDF file, and both end in
 * RenderJournal. The mailer starts xdg-email with the saved file as an attachment. Results come
 * back through a `done` callback: the PDF printer calls it before Print returns, while the preview
 * and the mailer call it later from Qt signals. WrapLines feeds RenderJournal its wrapped lines,
 * and FromXdgEmail turns the tool's exit code into a MailResult.
 */
#include "gui/events/journal_output.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QTextLayout>

namespace torvin {

namespace {

// The lines of `text` as they fit `width` pixels of `metrics`' font.
QStringList WrapLines(const QString& text, const QFont& font, qreal width) {
    // CRLF becomes LF first, so a Windows line break splits into paragraphs without a stray CR,
    // and tabs become four spaces. Example: "a\r\n\r\nb" splits into "a", "" and "b", giving three
    // lines with the middle one empty.
    QStringList lines;
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\t'), QLatin1String("    "));
    for (const QString& paragraph : t.split(QLatin1Char('\n'))) {
        // An empty paragraph still yields one empty line, so blank lines keep their place on the
        // page.
        if (paragraph.isEmpty()) {
            lines << QString();
            continue;
        }
        QTextLayout layout(paragraph, font);
        layout.beginLayout();
        // Each QTextLine is cut at `width` and its text is copied out by start and length; a
        // paragraph wider than `width` gives several lines.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines << paragraph.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
    }
    return lines;
}

class CPreviewPrinter : public IJournalPrinter {
  public:
    void Print(QWidget* parent, const QString& title, const QString& text,
               std::function<void(const QString&)> done) override {
        // The dialog deletes itself once closed; both connections use it as their context, so the
        // lambdas go with it.
        auto* preview = new QPrintPreviewDialog(parent);
        preview->setAttribute(Qt::WA_DeleteOnClose);
        preview->setWindowTitle(title);
        // paintRequested may fire more than once (each preview redraw and the final print), so the
        // shared string holds the message of the latest render for the finished handler to read.
        auto error = std::make_shared<QString>();
        QObject::connect(preview, &QPrintPreviewDialog::paintRequested, preview,
                         [title, text, error](QPrinter* printer) {
                             *error = RenderJournal(*printer, title, text);
                         });
        QObject::connect(preview, &QDialog::finished, preview,
                         [error, done = std::move(done)](int result) {
                             // Only an accepted dialog, one that printed, reports the render's
                             // message; a cancelled preview reports empty text.
                             done(result == QDialog::Accepted ? *error : QString());
                         });
        // open() shows the dialog window-modal and returns at once, so Print runs no nested event
        // loop.
        preview->open();
    }
};

class CPdfPrinter : public IJournalPrinter {
  public:
    explicit CPdfPrinter(QString path) : path_(std::move(path)) {}
    void Print(QWidget*, const QString& title, const QString& text,
               std::function<void(const QString&)> done) override {
        // Synchronous: `done` runs before Print returns, and the parent widget is not used.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path_);
        done(RenderJournal(printer, title, text));
    }

  private:
    QString path_;
};

// xdg-email's exit codes: 2 a file does not exist, 3 a required tool is missing, 4 the
// action failed, 5 no permission to read a file.
MailResult FromXdgEmail(int code) {
    // Exit code 3, and any code not listed such as 1, fall through to Other.
    switch (code) {
        case 0:
            return MailResult::Success;
        case 2:
            return MailResult::AttachmentNotFound;
        case 4:
            return MailResult::Failure;
        case 5:
            return MailResult::AttachmentWriteFailure;
        default:
            return MailResult::Other;
    }
}

class CXdgJournalMailer : public IJournalMailer {
  public:
    void SendFile(const QString& path, const QString& subject,
                  std::function<void(MailResult)> done) override {
        // Arguments, never a shell line: a file name cannot become a command.
        auto* process = new QProcess;
        // The callback sits in one shared copy because two lambdas can reach it; the process has
        // no parent, and each path that reports also schedules its deletion.
        auto shared = std::make_shared<std::function<void(MailResult)>>(std::move(done));
        QObject::connect(
            process, &QProcess::finished, process,
            [process, shared](int code, QProcess::ExitStatus status) {
                (*shared)(status == QProcess::NormalExit ? FromXdgEmail(code) : MailResult::Other);
                process->deleteLater();
            });
        QObject::connect(process, &QProcess::errorOccurred, process,
                         [process, shared](QProcess::ProcessError e) {
                             // A process that fails to start emits no finished, so only that error
                             // is answered here; a crash is reported by finished with CrashExit,
                             // and answering it here too would call the callback twice.
                             if (e != QProcess::FailedToStart) return;
                             (*shared)(MailResult::Other);
                             process->deleteLater();
                         });
        process->start(QStringLiteral("xdg-email"),
                       {QStringLiteral("--subject"), subject, QStringLiteral("--attach"), path});
    }
};

}  // namespace

// Paging example: a page 1000 pixels high with 20-pixel lines holds 50 line slots, and the header
// and a blank take two, leaving 48 text lines. 100 wrapped lines then need (100 + 47) / 48 = 3
// pages. Empty text still prints one page with only its header.
QString RenderJournal(QPrinter& printer, const QString& title, const QString& text) {
    QPainter painter;
    if (!painter.begin(&printer))
        return QString::fromStdString(PrintFailedMessage(false, "the printer did not start"));
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(9);
    painter.setFont(font);
    const QFontMetricsF metrics(font, painter.device());
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    const qreal width = page.width(), height = page.height();
    const qreal lineHeight = metrics.lineSpacing();
    const QStringList lines = WrapLines(text, font, width);
    // std::max keeps at least one text line per page even when the page is shorter than three
    // lines.
    const int perPage = std::max(1, static_cast<int>(height / lineHeight) - 2);
    const int pages = std::max(1, static_cast<int>((lines.size() + perPage - 1) / perPage));
    for (int p = 0; p < pages; ++p) {
        // Every page after the first starts with newPage, and a refusal ends the job with a
        // message.
        if (p > 0 && !printer.newPage())
            return QString::fromStdString(PrintFailedMessage(true, "the printer took no page"));
        const QString header =
            QStringLiteral("%1    page %2 of %3").arg(title).arg(p + 1).arg(pages);
        painter.drawText(QPointF(0, metrics.ascent()), header);
        for (int i = 0; i < perPage && p * perPage + i < lines.size(); ++i)
            painter.drawText(QPointF(0, metrics.ascent() + (i + 2) * lineHeight),
                             lines[p * perPage + i]);
    }
    painter.end();
    return {};
}

std::unique_ptr<IJournalPrinter> MakePreviewPrinter() {
    return std::make_unique<CPreviewPrinter>();
}

std::unique_ptr<IJournalPrinter> MakePdfPrinter(const QString& path) {
    return std::make_unique<CPdfPrinter>(path);
}

std::unique_ptr<IJournalMailer> MakeXdgJournalMailer() {
    return std::make_unique<CXdgJournalMailer>();
}

}  // namespace torvin
