/*
 * Gives input widgets accessible names and descriptions. An application-wide event filter runs
 * NameInputs on each window as it is shown. NameInputs walks the window and all its descendants
 * and skips widgets that speak their own text or sit inside a combo or spin box. It copies a
 * tooltip's first line into an empty description. A widget without a name takes, in order, its
 * buddy label, its form row label, its group box title, its tooltip, a line edit's placeholder,
 * then its window title. A name already set is never replaced, so showing a window again changes
 * nothing already named.
 */
#include "gui/shell/accessible_names.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTreeView>

namespace torvin {

namespace {

// Inputs a reader cannot name from their own text.
bool NeedsName(const QWidget* w) {
    // Buttons and labels speak their text; a table's header belongs to its table.
    if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLabel*>(w) ||
        qobject_cast<const QHeaderView*>(w))
        return false;
    // This runs after the check above, so QHeaderView, itself a QAbstractItemView, is already
    // excluded.
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
        qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QTextEdit*>(w) ||
        qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSlider*>(w) ||
        qobject_cast<const QAbstractItemView*>(w))
        return true;
    // Our own drawn controls (the chart) take the focus from the keyboard.
    return w->focusPolicy() & Qt::TabFocus && !w->isWindow() &&
           QLatin1String(w->metaObject()->className()).startsWith(QLatin1String("torvin::"));
}

// A line edit inside a combo box or a spin box is named with its owner.
bool PartOfAnother(const QWidget* w) {
    // Only the direct parent is looked at.
    const QWidget* p = w->parentWidget();
    return p && (qobject_cast<const QComboBox*>(p) || qobject_cast<const QAbstractSpinBox*>(p));
}

// Buddy labels come first, the first one with text winning. Then the ancestors are climbed for a
// QFormLayout that has `w` as a field, stopping at the window so an enclosing window's form is
// never used.
QString LabelFor(const QWidget& w, const QList<QLabel*>& labels) {
    for (const QLabel* l : labels)
        if (l->buddy() == &w && !l->text().isEmpty()) return SpokenLabel(l->text());
    // A form row's label.
    for (const QWidget* p = w.parentWidget(); p; p = p->parentWidget()) {
        if (auto* form = qobject_cast<QFormLayout*>(p->layout())) {
            if (auto* label = qobject_cast<QLabel*>(form->labelForField(const_cast<QWidget*>(&w))))
                return SpokenLabel(label->text());
        }
        if (p->isWindow()) break;
    }
    return {};
}

// Any '<' counts as rich text and gives an empty result, so markup is never spoken; "Port\nRange
// 1-65535" gives "Port".
QString FirstLine(const QString& s) {
    const QString plain = s.contains(QLatin1Char('<')) ? QString() : s;
    return plain.section(QLatin1Char('\n'), 0, 0).trimmed();
}

}  // namespace

// Example: "&Save && Quit:" becomes "&Save \x01 Quit:", then "Save \x01 Quit:", then "Save &
// Quit:", and the colon is chopped to give "Save & Quit".
QString SpokenLabel(QString text) {
    // "&&" is a literal ampersand; a single "&" marks the access key.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    text = text.trimmed();
    while (text.endsWith(QLatin1Char(':'))) text.chop(1);
    return text.trimmed();
}

void NameInputs(QWidget& window) {
    const QList<QLabel*> labels = window.findChildren<QLabel*>();
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    // The window itself is checked too, in case it is an input.
    widgets.prepend(&window);
    for (QWidget* w : widgets) {
        if (!NeedsName(w) || PartOfAnother(w)) continue;
        // The description is filled even when the widget already has a name.
        if (w->accessibleDescription().isEmpty() && !FirstLine(w->toolTip()).isEmpty())
            w->setAccessibleDescription(FirstLine(w->toolTip()));
        if (!w->accessibleName().isEmpty()) continue;
        QString name = LabelFor(*w, labels);
        if (name.isEmpty()) {
            if (auto* box = qobject_cast<QGroupBox*>(w->parentWidget()))
                name = SpokenLabel(box->title());
        }
        if (name.isEmpty()) name = FirstLine(w->toolTip());
        // The placeholder counts only for line edits.
        if (name.isEmpty())
            if (auto* edit = qobject_cast<QLineEdit*>(w)) name = edit->placeholderText();
        if (name.isEmpty()) name = SpokenLabel(w->windowTitle());
        if (!name.isEmpty()) w->setAccessibleName(name);
    }
}

// Parented to the application object, so it is deleted with it; an application object must already
// exist.
CAccessibleNamer* CAccessibleNamer::Install() {
    auto* namer = new CAccessibleNamer(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(namer);
    return namer;
}

bool CAccessibleNamer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w->isWindow()) NameInputs(*w);
    }
    // Always false, so the Show event still reaches its widget.
    return false;
}

}  // namespace torvin
