// Where a chart goes besides the screen: the file dialogs of Save as and Export, the printer,
// and the messages of these commands. Each is a seam, so a test answers the file dialog and
// prints to a PDF file without a window of its own.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>

class QPrinter;
class QWidget;

namespace torvin {

// The save dialogs. `done` gets the chosen file (empty: cancelled) and the chosen filter's
// index; it may run after Choose returned.
class IChartFileChooser {
  public:
    struct Request {
        QString title;  // "Save Chart To File", "Export Data To File"
        QString folder;
        QString fileName;
        QStringList filters;  // "PNG File (*.png)", ...
        int filter = 0;       // the one chosen first
        QString defaultSuffix;
    };
    virtual ~IChartFileChooser() = default;
    virtual void Choose(QWidget* parent, const Request& request,
                        std::function<void(const QString& file, int filter)> done) = 0;
};

// The desktop's save dialog, opened window-modal with open() (it asks before overwriting).
class CDialogFileChooser : public IChartFileChooser {
  public:
    void Choose(QWidget* parent, const Request& request,
                std::function<void(const QString&, int)> done) override;
};

// Answers with the next scripted file, or cancels (tests).
class CScriptedFileChooser : public IChartFileChooser {
  public:
    void Choose(QWidget*, const Request& request,
                std::function<void(const QString&, int)> done) override;
    QString next;
    int nextFilter = -1;  // -1: the filter the dialog offered
    std::vector<Request> asked;
};

// Draws the chart on one page: as wide as the page, its height in proportion, never taller than
// the page. False with the reason when the printer cannot be painted on.
bool PrintChartPage(QPrinter& printer, const QImage& chart, QString* error);

// Print: the desktop's print preview with its print dialog, or a file (tests). `done` gets an
// error text, empty when printed or cancelled.
class IChartPrinter {
  public:
    virtual ~IChartPrinter() = default;
    virtual void Print(QWidget* parent, const QImage& chart,
                       std::function<void(const QString& error)> done) = 0;
};

class CPreviewChartPrinter : public IChartPrinter {
  public:
    void Print(QWidget* parent, const QImage& chart,
               std::function<void(const QString&)> done) override;
};

// Prints every chart to one PDF file.
class CPdfChartPrinter : public IChartPrinter {
  public:
    explicit CPdfChartPrinter(QString file) : file_(std::move(file)) {}
    void Print(QWidget* parent, const QImage& chart,
               std::function<void(const QString&)> done) override;
    int printed = 0;

  private:
    QString file_;
};

}  // namespace torvin
