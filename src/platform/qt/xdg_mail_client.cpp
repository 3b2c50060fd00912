/*
 * Reaches the desktop's mail client in two ways. Compose starts the xdg-email helper with a
 * subject and an attachment. NewMessage hands a mailto address to the desktop's URL handler.
 */
#include "platform/qt/xdg_mail_client.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace torvin {

namespace {

class CXdgMailClient : public IMailClient {
  public:
    Result Compose(const std::string& subject, const std::string& attachment) override {
        const QString helper = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
        // NoClient means no xdg-email was found on the search path, which is kept apart from
        // Failed, where the helper exists but could not be started.
        if (helper.isEmpty()) return Result::NoClient;
        // Arguments go to the program as they are: no shell sees the subject or the path.
        const QStringList args{QStringLiteral("--utf8"), QStringLiteral("--subject"),
                               QString::fromStdString(subject), QStringLiteral("--attach"),
                               QString::fromStdString(attachment)};
        // The helper runs detached and is not waited for, so Sent means only that it started, not
        // that a message left.
        return QProcess::startDetached(helper, args) ? Result::Sent : Result::Failed;
    }
    bool NewMessage(const std::string& mailto) override {
        // Strict parsing rejects badly encoded input, and anything that is not a valid mailto URL
        // is refused before the desktop sees it.
        const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(mailto), QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("mailto")) return false;
        return QDesktopServices::openUrl(url);
    }
};

}  // namespace

std::unique_ptr<IMailClient> MakeXdgMailClient() {
    return std::make_unique<CXdgMailClient>();
}

}  // namespace torvin
