#include "gui/shell/single_instance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace torvin {

namespace {

const QByteArray kOpenCommand = QByteArrayLiteral("open\n");

QString DefaultName() {
    return CSingleInstance::NameFor(QString());
}

}  // namespace

QString CSingleInstance::NameFor(const QString& settingsScope) {
    QString suffix;
    if (!settingsScope.isEmpty()) {
        const QByteArray hash =
            QCryptographicHash::hash(settingsScope.toUtf8(), QCryptographicHash::Sha1).toHex();
        suffix = QLatin1Char('-') + QString::fromLatin1(hash.left(12));
    }
    // The user's runtime folder is private to the user; elsewhere the name carries the user id
    // and the server only lets the same user in.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime + QStringLiteral("/torvin") + suffix + QStringLiteral(".sock");
    return QStringLiteral("torvin-%1").arg(static_cast<qulonglong>(::getuid())) + suffix;
}

CSingleInstance::CSingleInstance(QString name, QObject* parent)
    : QObject(parent), name_(name.isEmpty() ? DefaultName() : std::move(name)) {}

CSingleInstance::~CSingleInstance() = default;

bool CSingleInstance::AskRunningInstanceToOpen(int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(kOpenCommand);
    socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return true;
}

bool CSingleInstance::Listen() {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) {
        // A socket file left by a crashed instance: nobody answered on it (checked by the
        // caller), so it can go.
        QLocalServer::removeServer(name_);
        if (!server_->listen(name_)) return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // Only the one short command is understood; anything longer is dropped.
                if (socket->bytesAvailable() > 64) return socket->abort();
                if (!socket->canReadLine()) return;
                const QByteArray line = socket->readLine(64);
                if (line == kOpenCommand) Q_EMIT openRequested();
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

}  // namespace torvin
