/*
 * Provides desktop-backed IUrlOpener and IMailClient. Each parses the given text strictly as an
 * already encoded URL and hands it to QDesktopServices only when the scheme fits: http or https
 * for pages, mailto for mail.
 */
#include "platform/qt/desktop_url_opener.h"

#include <QDesktopServices>
#include <QUrl>

namespace torvin {

namespace {

class CDesktopUrlOpener : public IUrlOpener {
  public:
    bool OpenUrl(const std::string& address) override {
        // The address is built encoded already: taken as it is, never decoded and re-encoded.
        const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(address), QUrl::StrictMode);
        // Invalid text or any other scheme, such as file:, returns false without opening anything.
        if (!url.isValid() ||
            (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
            return false;
        return QDesktopServices::openUrl(url);
    }
};

class CDesktopMailClient : public IMailClient {
  public:
    bool NewMessage(const std::string& mailto) override {
        const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(mailto), QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("mailto")) return false;
        // The result is whether the desktop accepted the URL, not whether a message was sent.
        return QDesktopServices::openUrl(url);
    }
};

}  // namespace

std::unique_ptr<IUrlOpener> MakeDesktopUrlOpener() {
    return std::make_unique<CDesktopUrlOpener>();
}

std::unique_ptr<IMailClient> MakeDesktopMailClient() {
    return std::make_unique<CDesktopMailClient>();
}

}  // namespace torvin
