#include "platform/qt/xdg_mail_client.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace torvin {

namespace {

class CXdgMailClient : public IMailClient {
  public:
    Result Compose(const std::string& subject, const std::string& attachment) override {
        const QString helper = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
        if (helper.isEmpty()) return Result::NoClient;
        // Arguments go to the program as they are: no shell sees the subject or the path.
        const QStringList args{QStringLiteral("--utf8"), QStringLiteral("--subject"),
                               QString::fromStdString(subject), QStringLiteral("--attach"),
                               QString::fromStdString(attachment)};
        return QProcess::startDetached(helper, args) ? Result::Sent : Result::Failed;
    }
};

}  // namespace

std::unique_ptr<IMailClient> MakeXdgMailClient() {
    return std::make_unique<CXdgMailClient>();
}

}  // namespace torvin
