#pragma once

#include "automation/controlprotocol.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

// Where the answer to one control request goes: the client that asked, with the request's id.
// Cheap to copy; answering a client that has gone away does nothing. A request is answered
// once: later answers are dropped.
class ControlReply {
public:
    ControlReply() = default;
    ControlReply(QLocalSocket* client, const QJsonValue& id);

    void ok(const QJsonValue& result = QJsonValue()) const;
    void error(const QString& reason, bool timedOut = false) const;
    void send(ControlResponse response) const;
    // The client, while it is connected; null afterwards.
    QLocalSocket* client() const;

private:
    QPointer<QLocalSocket> client_;
    QJsonValue id_;
    std::shared_ptr<bool> answered_;
};

// The server side of `varnel ctl`: a user-only local socket that reads one request per line
// and hands each to the handler, which answers through its ControlReply (at once or later).
// Nothing here waits on a client: a line over kControlMaxLineBytes is refused and passed over
// up to its end, and a client that lets more than kMaxUnreadBytes of answers pile up unread
// is dropped.
class ControlServer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxUnreadBytes = 1024 * 1024;

    using Handler = std::function<void(const ControlRequest&, const ControlReply&)>;
    ControlServer(const QString& name, Handler handler, QObject* parent = nullptr);
    ~ControlServer() override;

    // Listens on the name, taking it over from a socket file a crashed program left. Only the
    // holder of the settings file's lock may call this.
    bool listen();
    QString name() const { return name_; }

private:
    struct Client {
        QByteArray pending;    // the start of a line not yet ended
        bool skipping = false; // inside a line that was too long, up to its end
    };
    void accept();
    void read(QLocalSocket* socket);
    void handleLine(QLocalSocket* socket, QByteArrayView line);
    void refuse(QLocalSocket* socket, const QJsonValue& id, const QString& reason);

    QString name_;
    Handler handler_;
    QLocalServer* server_ = nullptr;
    QHash<QLocalSocket*, Client> clients_;
};

// The control socket's name for the program that holds `settingsPath`.
QString ControlServerName(const QString& settingsPath);
