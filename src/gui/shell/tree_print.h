// "&Print...": the tree as the window shows it (the open branches, each item indented under its
// parent) on paper, through a print preview. The preview is a seam: tests print to a PDF file.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QPrinter;
class QTreeView;
class QWidget;

namespace torvin {

// The rows the view shows, from the top: two blanks of indent per level.
QStringList TreePrintLines(const QTreeView& view);

// Paints `lines` under `title` on as many pages as they need. Returns the number of pages.
int PaintTreePages(QPrinter& printer, const QString& title, const QStringList& lines);

class IPrintPreview {
  public:
    virtual ~IPrintPreview() = default;
    // Shows the pages `paint` draws (and prints them if the user asks); never blocks.
    virtual void Preview(const QString& title, std::function<void(QPrinter&)> paint) = 0;
};

// Qt's print preview dialog, window-modal over `parent`.
std::unique_ptr<IPrintPreview> MakeQtPrintPreview(QWidget* parent);
// Prints straight into the PDF file `path` (tests, and a headless run).
std::unique_ptr<IPrintPreview> MakePdfPrint(const QString& path);

}  // namespace torvin
