/*
 * Shows the trace file in a read-only view and keeps following it. A timer calls Poll every
 * kPollMs, and each call reads at most kChunk new bytes from the remembered offset. An unfinished
 * last line waits in partial_, and each complete line is shown after MaskTraceLine. The Trace box
 * writes the "Trace" setting, switches tracing on or off, then polls at once.
 */
#include "gui/settings/debug_log_window.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include "app/formats.h"
#include "app/settings_table.h"
#include "common/trace.h"

namespace torvin {

namespace {

// At most this much of the file is read per look, so a large file never stalls the window.
constexpr qint64 kChunk = 256 * 1024;

// The trace file that is open now comes first. Otherwise the path is "trace.log" in the state
// folder, or empty when there is no state folder, which makes Poll return at once.
QString DefaultTracePath() {
    const std::string open = TraceFilePath();
    if (!open.empty()) return QString::fromStdString(open);
    const std::string dir = StateDir();
    return dir.empty() ? QString() : QString::fromStdString(dir) + QStringLiteral("/trace.log");
}

}  // namespace

// Each pattern is compiled once as a function static and applied in turn, keeping the captured
// text around the secret, so "Response = [abc]" becomes "Response = [****]".
QString MaskTraceLine(const QString& line) {
    static const QRegularExpression response(QStringLiteral("(Response\\s*=\\s*\\[)[^\\]]*(\\])"));
    static const QRegularExpression change(
        QStringLiteral("(CHANGEPASSWORD2)\\s+[^\\s)]+\\s+[^\\s)]+"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression resp(QStringLiteral("^(\\s*resp)\\s+\\S+"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString out = line;
    out.replace(response, QStringLiteral("\\1****\\2"));
    out.replace(change, QStringLiteral("\\1 **** ****"));
    out.replace(resp, QStringLiteral("\\1 ****"));
    return out;
}

CDebugLogWindow::CDebugLogWindow(CRegistryKey settings, QString tracePath, QWidget* parent)
    : QDialog(parent), settings_(std::move(settings)), path_(std::move(tracePath)) {
    setWindowTitle(QStringLiteral("Torvin Debug Log"));
    // The default can still be empty; the label then says nothing is traced.
    if (path_.isEmpty()) path_ = DefaultTracePath();
    view_ = new QPlainTextEdit(this);
    view_->setReadOnly(true);
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Once kMaxLines blocks are held, the oldest are dropped, so following a long file never grows
    // the view without bound.
    view_->setMaximumBlockCount(kMaxLines);
    view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    trace_ = new QCheckBox(QStringLiteral("Trace"), this);
    trace_->setChecked(SettingNumber(settings_, "Trace") == 1);
    file_ = new QLabel(this);
    file_->setTextFormat(Qt::PlainText);
    file_->setText(path_.isEmpty() ? QStringLiteral("No state folder: nothing is traced.") : path_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* top = new QHBoxLayout;
    top->addWidget(trace_);
    top->addSpacing(12);
    top->addWidget(file_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(view_, 1);
    layout->addWidget(buttons);
    resize(760, 420);

    connect(trace_, &QCheckBox::toggled, this, &CDebugLogWindow::SetTrace);
    timer_ = new QTimer(this);
    timer_->setInterval(kPollMs);
    connect(timer_, &QTimer::timeout, this, &CDebugLogWindow::Poll);
    timer_->start();
    // A first look now, not one interval later.
    Poll();
}

void CDebugLogWindow::SetTrace(bool on) {
    WriteSettingNumber(settings_, "Trace", on ? 1 : 0);
    if (on) {
        ApplyTraceSetting(settings_);
        // Turning tracing on may set a trace file, so an empty path is looked up again.
        if (path_.isEmpty()) path_ = DefaultTracePath();
        Trace("Tracing on");
    } else {
        // Written before the file is unset, so this line still reaches the file.
        Trace("Tracing off");
        SetTraceFile({});
    }
    Poll();
}

void CDebugLogWindow::Poll() {
    if (path_.isEmpty()) return;
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) return;
    // A file that shrank was started again: read it from its beginning.
    if (file.size() < offset_) {
        offset_ = 0;
        partial_.clear();
    }
    if (!file.seek(offset_)) return;
    const QByteArray bytes = file.read(kChunk);
    // The offset moves past every byte read, whether or not a line ended; the unfinished tail is
    // kept in partial_.
    offset_ += bytes.size();
    if (bytes.isEmpty()) return;
    QString text = partial_ + QString::fromUtf8(bytes);
    // Example: partial_ "ab" and bytes "c\nde" give text "abc\nde" and end 3. partial_ becomes
    // "de" and "abc" is shown. With no newline, end is -1 and mid(0) keeps the whole text.
    const qsizetype end = text.lastIndexOf(QLatin1Char('\n'));
    partial_ = text.mid(end + 1);
    // A line without an end is shown once it grows past a chunk: memory stays bounded.
    if (partial_.size() > kChunk) {
        view_->appendPlainText(MaskTraceLine(partial_));
        partial_.clear();
    }
    if (end < 0) return;
    text.truncate(end);
    // Lines ended by "\r\n" lose their "\r" before they show.
    for (const QString& line : text.split(QLatin1Char('\n')))
        view_->appendPlainText(MaskTraceLine(QString(line).remove(QLatin1Char('\r'))));
}

QString CDebugLogWindow::Text() const {
    return view_->toPlainText();
}

}  // namespace torvin
