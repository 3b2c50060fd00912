// Where a journal goes besides the screen: the printer (a preview first, where the user picks
// the printer) and the desktop's mail client (the saved journal as an attachment). Both are
// seams: tests print to a PDF file and record the mail instead.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "events/compliance_journal.h"

class QPrinter;
class QWidget;

namespace torvin {

// Lays `text` out page by page on `printer` (a fixed-pitch font, long lines wrapped, the title
// and the page number at the top of each page). Empty when it printed, else the message.
QString RenderJournal(QPrinter& printer, const QString& title, const QString& text);

class IJournalPrinter {
  public:
    virtual ~IJournalPrinter() = default;
    // Prints `text`; `done` gets an empty text when it printed or the user cancelled, else
    // the message to show. Later, on the UI thread; never a nested event loop.
    virtual void Print(QWidget* parent, const QString& title, const QString& text,
                       std::function<void(const QString& error)> done) = 0;
};

// A print preview (QPrintPreviewDialog, opened window-modal) from which the user prints.
std::unique_ptr<IJournalPrinter> MakePreviewPrinter();
// Prints straight into a PDF file (tests, and "print to file" without a dialog).
std::unique_ptr<IJournalPrinter> MakePdfPrinter(const QString& path);

class IJournalMailer {
  public:
    virtual ~IJournalMailer() = default;
    // Hands the file `path` to the mail client as one attachment of a new message with
    // `subject`; `done` gets the result later, on the UI thread.
    virtual void SendFile(const QString& path, const QString& subject,
                          std::function<void(MailResult)> done) = 0;
};

// The desktop's mail client through xdg-email.
std::unique_ptr<IJournalMailer> MakeXdgJournalMailer();

// Records the files it was given and answers with `result`.
class CRecordingJournalMailer : public IJournalMailer {
  public:
    void SendFile(const QString& path, const QString& subject,
                  std::function<void(MailResult)> done) override {
        sent.push_back({path, subject});
        done(result);
    }
    struct Mail {
        QString path, subject;
    };
    std::vector<Mail> sent;
    MailResult result = MailResult::Success;
};

}  // namespace torvin
