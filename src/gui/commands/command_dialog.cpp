/*
 * Lists a command request's items in a combo box for an optional target label and settles the
 * request exactly once when the dialog finishes. OK answers it with the chosen item's text, while
 * Cancel, closing or an empty list cancels it. The constructor wires the buttons and the finished
 * signal before sizing and centring itself.
 */
#include "gui/commands/command_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "gui/shell/tray_icon.h"

namespace torvin {

CCommandDialog::CCommandDialog(std::shared_ptr<CCommandRequest> request, const QString& target,
                               QWidget* parent)
    : QDialog(parent), request_(std::move(request)) {
    setWindowTitle(QStringLiteral("Command"));
    setWindowIcon(ProgramIcon());
    setObjectName(QStringLiteral("CommandDialog"));

    target_ = new QLabel(target, this);
    target_->setObjectName(QStringLiteral("target"));
    // Plain text keeps a name with markup characters from being shown as rich text.
    target_->setTextFormat(Qt::PlainText);  // item names come from the server
    target_->setVisible(!target.isEmpty());
    auto* label = new QLabel(QStringLiteral("&Command:"), this);
    commands_ = new QComboBox(this);
    commands_->setObjectName(QStringLiteral("commands"));
    label->setBuddy(commands_);
    // The items are always the request's ("On", "Off"); the server's reply does not change
    // them.
    for (const std::string& item : request_->Items())
        commands_->addItem(QString::fromStdString(item));

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Closing the window rejects it too: every way out answers or cancels the request.
    connect(this, &QDialog::finished, this, &CCommandDialog::Finish);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(target_);
    layout->addWidget(label);
    layout->addWidget(commands_);
    layout->addWidget(buttons_);
    commands_->setFocus();

    // The size must be final before frameGeometry is read, or the centring would use the unsized
    // frame.
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r = frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
}

void CCommandDialog::Finish(int result) {
    // With no items the index is -1, so accepting cancels rather than answering an empty string.
    if (result == QDialog::Accepted && commands_->currentIndex() >= 0)
        request_->Answer(commands_->currentText().toStdString());
    else
        request_->Cancel();
}

}  // namespace torvin
