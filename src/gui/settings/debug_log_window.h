// "Torvin Debug Log": the trace lines as they are written to the trace file, followed while the
// window shows, with the switch of the "Trace" setting. Secrets the trace already masks stay
// masked here; a line that carries one unmasked (an old file) is masked before it shows.
#pragma once

#include <QDialog>
#include <QString>

#include "platform/settings_store.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QTimer;

namespace torvin {

// The line as the window shows it: a login response or the passwords of a password change
// replaced by "****".
QString MaskTraceLine(const QString& line);

class CDebugLogWindow : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kPollMs = 500;
    static constexpr int kMaxLines = 5000;

    // `tracePath` empty: the trace file of the state folder.
    CDebugLogWindow(CRegistryKey settings, QString tracePath = {}, QWidget* parent = nullptr);

    // Reads what was added to the file since the last look (the timer calls it).
    void Poll();
    QString Text() const;
    QCheckBox* TraceSwitch() const { return trace_; }

  private:
    void SetTrace(bool on);

    CRegistryKey settings_;
    QString path_;
    qint64 offset_ = 0;
    QString partial_;  // a line still being written
    QPlainTextEdit* view_;
    QCheckBox* trace_;
    QLabel* file_;
    QTimer* timer_;
};

}  // namespace torvin
