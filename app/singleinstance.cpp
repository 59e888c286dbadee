#include "app/singleinstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace {

const QByteArray kActivate = "activate\n";

QString CanonicalSettingsPath(const QString& settingsPath) {
    const QFileInfo info(settingsPath);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + u'/' + info.fileName();
}

} // namespace

QString LocalServerName(const QString& prefix, const QString& settingsPath) {
    const QByteArray hash = QCryptographicHash::hash(CanonicalSettingsPath(settingsPath).toUtf8(),
                                                     QCryptographicHash::Sha1);
    return prefix + QString::fromLatin1(hash.toHex().left(24));
}

SingleInstance::SingleInstance(const QString& settingsPath, QObject* parent)
    : QObject(parent), lockPath_(settingsPath + QStringLiteral(".lock")), lock_(lockPath_) {
    serverName_ = LocalServerName(QStringLiteral("varnel-"), settingsPath);
    // Only a lock whose process is gone counts as stale, never one that is merely old.
    lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
    if (server_)
        server_->close();
}

SingleInstance::Claim SingleInstance::claim() {
    if (!lock_.tryLock(0)) {
        return lock_.error() == QLockFile::LockFailedError ? Claim::HeldByAnother
                                                           : Claim::Unavailable;
    }
    server_ = new QLocalServer(this);
    // Only this user's programs may ask for the window.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    // A socket file left behind by a program that crashed is in the way; the lock says that
    // nobody else serves this name now.
    if (!server_->listen(serverName_)) {
        QLocalServer::removeServer(serverName_);
        server_->listen(serverName_);
    }
    return Claim::Taken;
}

bool SingleInstance::notifyRunning(int timeoutMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    // The running program takes the lock a moment before it listens: try again meanwhile.
    do {
        QLocalSocket socket;
        socket.connectToServer(serverName_);
        if (socket.waitForConnected(200)) {
            socket.write(kActivate);
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return sent;
        }
        QThread::msleep(100);
    } while (elapsed.elapsed() < timeoutMs);
    return false;
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            // Anything other than the one request is ignored.
            if (socket->readLine(64) == kActivate)
                emit activationRequested();
            socket->disconnectFromServer();
        });
    }
}
