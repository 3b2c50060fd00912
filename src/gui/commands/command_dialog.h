// "&Send Command(s)": the command dialog the connection thread asks for with "gcmd"'s reply. A
// top-level window opened with open() that blocks no other window; OK answers the request with
// the chosen item, Cancel or closing the window cancels it, and the request's answer is given
// from finished() only.
#pragma once

#include <QDialog>
#include <memory>

#include "connection/host.h"

class QComboBox;
class QDialogButtonBox;
class QLabel;

namespace torvin {

class CCommandDialog : public QDialog {
    Q_OBJECT
  public:
    // `target` names the item the command goes to ("Store 12 / Case 3 / Power").
    CCommandDialog(std::shared_ptr<CCommandRequest> request, const QString& target,
                   QWidget* parent = nullptr);

    const std::shared_ptr<CCommandRequest>& Request() const { return request_; }
    QComboBox* Commands() const { return commands_; }
    QDialogButtonBox* Buttons() const { return buttons_; }

  private:
    void Finish(int result);

    std::shared_ptr<CCommandRequest> request_;
    QLabel* target_;
    QComboBox* commands_;
    QDialogButtonBox* buttons_;
};

}  // namespace torvin
