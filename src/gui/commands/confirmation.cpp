/*
 * Asks Yes/No questions through non-blocking message boxes and reports each answer through a
 * callback when the box finishes. Every box is tracked through a QPointer, so CancelAll can close
 * the open ones as No. AskInTurn chains questions by asking the next one only from inside the
 * previous answer's callback.
 */
#include "gui/commands/confirmation.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <algorithm>
#include <memory>

namespace torvin {

CMessageBoxConfirmation::~CMessageBoxConfirmation() {
    // Rejects any box still open, so its callback gets false while this object still exists.
    CancelAll();
}

void CMessageBoxConfirmation::Ask(QWidget* parent, const QString& text,
                                  std::function<void(bool)> answer) {
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Torvin™"), text,
                                QMessageBox::Yes | QMessageBox::No, parent);
    box->setObjectName(QStringLiteral("confirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal on its parent, or application-modal when there is none; open() returns at once
    // in either case.
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // A slip of the Return key must not delete anything: No is the default.
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    // The answer is read from the clicked button, not from the result code: anything other than a
    // click on Yes gives false.
    connect(box, &QMessageBox::finished, this, [box, answer = std::move(answer)](int) {
        QAbstractButton* clicked = box->clickedButton();
        answer(clicked && box->standardButton(clicked) == QMessageBox::Yes);
    });
    // Boxes already closed and deleted are pruned before the new one is stored.
    boxes_.erase(std::remove_if(boxes_.begin(), boxes_.end(), [](const auto& b) { return !b; }),
                 boxes_.end());
    boxes_.push_back(box);
    box->open();
}

void CMessageBoxConfirmation::CancelAll() {
    for (auto& box : boxes_)
        if (box) box->reject();
    boxes_.clear();
}

QMessageBox* CMessageBoxConfirmation::OpenBox() const {
    // Searches from the newest, so with several boxes showing, the most recently asked one is
    // returned.
    for (auto it = boxes_.rbegin(); it != boxes_.rend(); ++it)
        if (*it && (*it)->isVisible()) return *it;
    return nullptr;
}

void AskInTurn(IConfirmation& confirmation, QWidget* parent, std::vector<QString> texts,
               std::function<void(bool)> done) {
    // An empty list counts as all Yes.
    if (texts.empty()) return done(true);
    QString first = texts.front();
    texts.erase(texts.begin());
    confirmation.Ask(
        parent, first,
        [&confirmation, parent, rest = std::move(texts), done = std::move(done)](bool yes) mutable {
            if (!yes) return done(false);
            AskInTurn(confirmation, parent, std::move(rest), std::move(done));
        });
}

}  // namespace torvin
