// Names for screen readers on every window of the program: an input without a name of its own
// takes the text of its label (its buddy or its form row), else its tooltip or placeholder;
// its tooltip becomes its description. Installed once on the application, it names each window
// as it is shown, so no window can be forgotten.
#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace torvin {

// The label text as a screen reader says it: no access-key "&", no trailing colon.
QString SpokenLabel(QString text);

// Names the inputs of `window` and its children that have no name yet.
void NameInputs(QWidget& window);

class CAccessibleNamer : public QObject {
    Q_OBJECT
  public:
    // Watches every window of the application from now on (parented to the application).
    static CAccessibleNamer* Install();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    using QObject::QObject;
};

}  // namespace torvin
