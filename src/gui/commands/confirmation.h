// Yes/No questions asked before a command goes to the server. The question is window-modal
// and answered later (never a nested event loop): the answer comes back through a callback.
// Tests script the answers.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>
#include <vector>

class QMessageBox;
class QWidget;

namespace torvin {

class IConfirmation {
  public:
    virtual ~IConfirmation() = default;
    // Asks `text` (title "Torvin™", question icon, Yes and No); `answer` gets true for Yes and
    // false for No, Escape or a closed box. Called once, later, on the UI thread.
    virtual void Ask(QWidget* parent, const QString& text, std::function<void(bool)> answer) = 0;
    // Closes every open question as No (the program is quitting).
    virtual void CancelAll() = 0;
};

// The questions in message boxes.
class CMessageBoxConfirmation : public QObject, public IConfirmation {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~CMessageBoxConfirmation() override;
    void Ask(QWidget* parent, const QString& text, std::function<void(bool)> answer) override;
    void CancelAll() override;
    // The box showing now, if any (tests and screenshots).
    QMessageBox* OpenBox() const;

  private:
    std::vector<QPointer<QMessageBox>> boxes_;
};

// Scripted answers for tests: each question takes the next answer (No when none is left) and
// is recorded.
class CScriptedConfirmation : public IConfirmation {
  public:
    void ScriptAnswers(std::initializer_list<bool> answers) {
        answers_.insert(answers_.end(), answers.begin(), answers.end());
    }
    void Ask(QWidget*, const QString& text, std::function<void(bool)> answer) override {
        asked.push_back(text);
        bool yes = false;
        if (!answers_.empty()) {
            yes = answers_.front();
            answers_.pop_front();
        }
        answer(yes);
    }
    void CancelAll() override {}

    std::vector<QString> asked;

  private:
    std::deque<bool> answers_;
};

// Asks `texts` one after the other; `done` gets true only when every one was answered Yes (a
// No ends the chain at once). No texts: `done(true)` at once.
void AskInTurn(IConfirmation& confirmation, QWidget* parent, std::vector<QString> texts,
               std::function<void(bool)> done);

}  // namespace torvin
