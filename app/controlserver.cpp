/*
 * Implements the control socket's server side and the reply handlers answer through. ControlServer
 * accepts connections on a user-only QLocalServer and keeps line-assembly state per client. It
 * splits incoming bytes on newlines and passes each complete line to handleLine, which parses it
 * and calls the handler with a ControlReply bound to that socket and request id. Copies of a
 * ControlReply share one answered flag, so whichever copy sends first wins, and a reply goes quiet
 * once its socket is gone.
 */
#include "app/controlserver.h"

#include "app/singleinstance.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace {

// Reads at most 64 KiB per chunk and 16 chunks, 1 MiB in all, per event-loop turn before yielding.
constexpr qint64 kChunkBytes = 64 * 1024;
constexpr int kChunksPerTurn = 16;

} // namespace

// The answered flag is allocated here and shared by every copy; a default-constructed reply has
// none and never sends.
ControlReply::ControlReply(QLocalSocket* client, const QJsonValue& id)
    : client_(client), id_(id), answered_(std::make_shared<bool>(false)) {}

void ControlReply::ok(const QJsonValue& result) const {
    ControlResponse response;
    response.result = result;
    send(response);
}

void ControlReply::error(const QString& reason, bool timedOut) const {
    ControlResponse response;
    response.ok = false;
    response.error = reason;
    response.timedOut = timedOut;
    send(response);
}

void ControlReply::send(ControlResponse response) const {
    // The reply is marked answered before the socket is checked, so an answer to a vanished client
    // still uses up the single answer.
    if (!answered_ || *answered_)
        return;
    *answered_ = true;
    if (!client_ || client_->state() != QLocalSocket::ConnectedState)
        return;
    // The id is attached here, so ok and error need not carry it; a refused line may carry a null
    // id.
    response.id = id_;
    client_->write(ControlResponseLine(response));
    // Whatever the socket takes now leaves our memory; a client that does not read its answers
    // gets no more of it.
    client_->flush();
    // If more than 1 MiB is still queued after flushing, the client is not reading its answers and
    // is aborted.
    if (client_->bytesToWrite() > ControlServer::kMaxUnreadBytes)
        client_->abort();
}

QLocalSocket* ControlReply::client() const {
    return client_ && client_->state() == QLocalSocket::ConnectedState ? client_.data() : nullptr;
}

QString ControlServerName(const QString& settingsPath) {
    return LocalServerName(QStringLiteral("varnel-ctl-"), settingsPath);
}

ControlServer::ControlServer(const QString& name, Handler handler, QObject* parent)
    : QObject(parent), name_(name), handler_(std::move(handler)) {}

ControlServer::~ControlServer() {
    if (server_)
        server_->close();
}

// The first call creates the server, restricted to the current user. If listening fails, the name
// is removed once and listening is tried again, and the second result is returned.
bool ControlServer::listen() {
    if (!server_) {
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, &ControlServer::accept);
    }
    if (server_->listen(name_))
        return true;
    QLocalServer::removeServer(name_);
    return server_->listen(name_);
}

void ControlServer::accept() {
    // Drains every pending connection. Each gets an empty Client entry, and its disconnect removes
    // the entry and deletes the socket later.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        clients_.insert(socket, Client());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            clients_.remove(socket);
            socket->deleteLater();
        });
    }
}

void ControlServer::read(QLocalSocket* socket) {
    // Turns null if the socket is deleted during a handler call, which the loop tests before
    // touching the socket again.
    const QPointer<QLocalSocket> alive(socket);
    // A client that writes without end gets a share of the time, not all of it: the rest of
    // what it wrote waits for the next turn of the event loop.
    for (int chunks = 0; alive && socket->state() == QLocalSocket::ConnectedState &&
                         clients_.contains(socket) && socket->bytesAvailable() > 0;
         ++chunks) {
        // After 16 chunks, a queued call resumes reading on the next turn, and only if the socket
        // still exists.
        if (chunks == kChunksPerTurn) {
            QMetaObject::invokeMethod(
                this,
                [this, alive] {
                    if (alive)
                        read(alive);
                },
                Qt::QueuedConnection);
            return;
        }
        Client* client = &clients_[socket];
        const QByteArray chunk = socket->read(kChunkBytes);
        qsizetype from = 0;
        while (from < chunk.size()) {
            const qsizetype end = chunk.indexOf('\n', from);
            const QByteArrayView piece =
                QByteArrayView(chunk).sliced(from, (end < 0 ? chunk.size() : end) - from);
            if (end < 0) {
                // An unended line: kept until its end comes, unless it is already too long.
                if (!client->skipping)
                    client->pending += piece;
                // Once pending passes the limit it is discarded and the client is told once, with
                // no id. Bytes are then dropped up to the next newline.
                if (!client->skipping && client->pending.size() > kControlMaxLineBytes) {
                    client->pending.clear();
                    client->skipping = true;
                    refuse(socket, QJsonValue(), QStringLiteral("line too long"));
                }
                break;
            }
            from = end + 1;
            // The newline that ends an overlong line only clears skipping; the text before it is
            // never handled.
            if (client->skipping) {
                client->skipping = false;
                continue;
            }
            // Joins any earlier unended part with this piece, without the newline.
            const QByteArray line = client->pending + piece.toByteArray();
            client->pending.clear();
            handleLine(socket, line);
            // The handler may have dropped the client (answers left unread).
            if (!alive || !clients_.contains(socket) ||
                socket->state() != QLocalSocket::ConnectedState)
                return;
            // Fetched again after each handled line because the handler may have changed clients_.
            client = &clients_[socket];
        }
    }
}

void ControlServer::handleLine(QLocalSocket* socket, QByteArrayView line) {
    ControlRequest request;
    QString error;
    QJsonValue id;
    // A parse failure is answered with whatever id the parser could recover.
    if (!ParseControlRequest(line, &request, &error, &id)) {
        refuse(socket, id, error);
        return;
    }
    handler_(request, ControlReply(socket, request.id));
}

void ControlServer::refuse(QLocalSocket* socket, const QJsonValue& id, const QString& reason) {
    ControlReply(socket, id).error(reason);
}
