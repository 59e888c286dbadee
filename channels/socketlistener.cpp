/*
 * Wraps either a UDP socket or a TCP server behind one listener, chosen once in the constructor,
 * and every method branches on whether udp_ is set. Incoming bytes and peer events are queued in
 * arrivals_ in the order they happen and handed out as one batch by takeArrivals, with arrived()
 * telling that the queue grew. For TCP, acceptClients registers each accepted socket in clients_,
 * readClient queues its bytes, and dropClient removes it, queuing any unread rest and then a Left
 * or Dropped note. For UDP, readDatagrams queues datagrams and remembers the last sender, the only
 * peer send answers.
 */
#include "channels/socketlistener.h"

#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <algorithm>
#include <utility>

namespace {

// Limits what Qt holds from one client between reads, so a single readClient call takes at most
// 256 KiB.
constexpr qint64 kClientReadBufferBytes = 256 * 1024;

} // namespace

QString PeerText(const QHostAddress& address, quint16 port) {
    // A client of a socket bound to every interface may come as an IPv4-mapped IPv6 address.
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    const QString host = isIpv4 ? QHostAddress(ipv4).toString() : address.toString();
    return host + u':' + QString::number(port);
}

SocketListener::SocketListener(bool udp, QObject* parent) : QObject(parent) {
    if (udp) {
        udp_ = new QUdpSocket(this);
        connect(udp_, &QIODevice::readyRead, this, [this] {
            // The sender is taken before reading so that peersChanged fires only when the last
            // sender changed; with no sender yet value(0) is empty, so the first datagram always
            // raises it.
            const QString sender = peers().value(0);
            // A readyRead that yields no datagram raises no signals.
            if (!readDatagrams())
                return;
            if (peers().value(0) != sender)
                emit peersChanged();
            emit arrived();
        });
        connect(udp_, &QIODevice::bytesWritten, this, &SocketListener::outputWritten);
    } else {
        server_ = new QTcpServer(this);
        connect(server_, &QTcpServer::newConnection, this, &SocketListener::acceptClients);
    }
}

SocketListener::~SocketListener() {
    stop();
}

void SocketListener::stop() {
    // Disconnecting before abort keeps the abort's own disconnected and error signals from
    // reaching dropClient, which would queue Left notes and emit signals.
    for (const Client& client : std::as_const(clients_)) {
        client.socket->disconnect(this);
        client.socket->abort();
        client.socket->deleteLater();
    }
    clients_.clear();
    // Unread arrivals are dropped too, so a later takeArrivals starts empty.
    arrivals_.clear();
    if (server_)
        server_->close();
    if (udp_) {
        udp_->disconnect(this);
        udp_->abort();
    }
}

bool SocketListener::listen(const QHostAddress& address, quint16 port, QString* error) {
    const bool bound =
        udp_ ? udp_->bind(address, port) : server_->listen(address, port);
    if (!bound && error)
        *error = udp_ ? udp_->errorString() : server_->errorString();
    return bound;
}

quint16 SocketListener::port() const {
    return udp_ ? udp_->localPort() : server_->serverPort();
}

bool SocketListener::send(const QByteArray& data, QString* error) {
    if (udp_) {
        // lastSender_ stays null until the first datagram, so UDP answers only someone who wrote
        // first; the empty-data shortcut comes after this check, so even an empty send fails
        // without a sender.
        if (lastSender_.isNull()) {
            if (error)
                *error = QStringLiteral("No datagram has come yet: there is nobody to answer.");
            return false;
        }
        if (data.isEmpty())
            return true;
        // writeDatagram gives -1 on failure; a short count is treated as failure too.
        if (udp_->writeDatagram(data, lastSender_, lastSenderPort_) != data.size()) {
            if (error)
                *error = QStringLiteral("Sending failed: %1").arg(udp_->errorString());
            return false;
        }
        return true;
    }
    if (clients_.isEmpty()) {
        if (error)
            *error = QStringLiteral("No client is connected.");
        return false;
    }
    if (data.isEmpty())
        return true;
    // A copy is iterated because dropClient removes entries from clients_ during the loop.
    const QList<Client> clients = clients_;
    for (const Client& client : clients) {
        // A refused write drops the client as Left; a queue past kMaxClientPending, e.g. 1 MiB
        // plus one byte, drops it as Dropped.
        if (client.socket->write(data) != data.size())
            dropClient(client.socket);
        else if (client.socket->bytesToWrite() > kMaxClientPending)
            dropClient(client.socket, SocketArrival::Kind::Dropped);
    }
    if (clients_.isEmpty()) {
        if (error)
            *error = QStringLiteral("Sending failed: every client went away.");
        return false;
    }
    return true;
}

qint64 SocketListener::pendingOutput() const {
    if (udp_)
        return udp_->bytesToWrite();
    if (clients_.isEmpty())
        return 0;
    // With two clients holding 0 and 500000 bytes, this gives 0, so the sender keeps going while
    // the slow one grows toward its limit.
    qint64 least = clients_.first().socket->bytesToWrite();
    for (const Client& client : clients_)
        least = std::min(least, client.socket->bytesToWrite());
    return least;
}

QList<SocketArrival> SocketListener::takeArrivals() {
    if (udp_)
        readDatagrams(); // datagrams the system holds that no signal announced yet (quietly:
                         // the caller is taking them now)
    return std::exchange(arrivals_, {});
}

QStringList SocketListener::peers() const {
    QStringList peers;
    if (udp_) {
        if (!lastSender_.isNull())
            peers.append(PeerText(lastSender_, lastSenderPort_));
        return peers;
    }
    for (const Client& client : clients_)
        peers.append(client.peer);
    return peers;
}

void SocketListener::acceptClients() {
    bool refused = false;
    // The loop drains every pending connection, as one newConnection may stand for several.
    while (QTcpSocket* client = server_->nextPendingConnection()) {
        // The 65th client is refused with a note; only refusals raise arrived here, since accepted
        // clients bring no data yet.
        if (clients_.size() >= kMaxClients) {
            arrivals_.append({PeerText(client->peerAddress(), client->peerPort()), QByteArray(),
                              SocketArrival::Kind::Refused});
            client->abort();
            client->deleteLater();
            refused = true;
            continue;
        }
        // Bounded reads per arrival, as for a client socket.
        client->setReadBufferSize(kClientReadBufferBytes);
        clients_.append({client, PeerText(client->peerAddress(), client->peerPort())});
        connect(client, &QIODevice::readyRead, this, [this, client] { readClient(client); });
        connect(client, &QIODevice::bytesWritten, this, &SocketListener::outputWritten);
        connect(client, &QAbstractSocket::disconnected, this, [this, client] { dropClient(client); });
        connect(client, &QAbstractSocket::errorOccurred, this,
                [this, client] { dropClient(client); });
        // A client may already have gone again, before it was handed over.
        if (client->state() != QAbstractSocket::ConnectedState)
            dropClient(client);
    }
    emit peersChanged();
    if (refused)
        emit arrived();
}

// The pointer points into clients_ and is only valid until clients_ changes.
const SocketListener::Client* SocketListener::clientOf(const QTcpSocket* socket) const {
    for (const Client& client : clients_) {
        if (client.socket == socket)
            return &client;
    }
    return nullptr;
}

void SocketListener::readClient(QTcpSocket* socket) {
    const Client* client = clientOf(socket);
    // Signals from a socket that was already dropped find no client and are ignored.
    if (!client)
        return;
    const QByteArray data = socket->readAll();
    if (data.isEmpty())
        return;
    arrivals_.append({client->peer, data});
    emit arrived();
}

void SocketListener::dropClient(QTcpSocket* socket, SocketArrival::Kind why) {
    // Unknown sockets are ignored, so disconnected and errorOccurred for the same socket give one
    // note, not two.
    const Client* client = clientOf(socket);
    if (!client)
        return;
    // Copied because client dangles once removeIf runs.
    const QString peer = client->peer;
    clients_.removeIf([socket](const Client& each) { return each.socket == socket; });
    // Its last bytes come before the note that it left.
    const QByteArray rest = socket->readAll();
    if (!rest.isEmpty())
        arrivals_.append({peer, rest});
    arrivals_.append({peer, QByteArray(), why});
    socket->disconnect(this);
    socket->abort();
    // The socket may be inside one of its own signals right now.
    socket->deleteLater();
    emit peersChanged();
    emit arrived();
}

bool SocketListener::readDatagrams() {
    bool came = false;
    // lastSender_ is updated for each datagram, so after datagrams from A then B, send answers B.
    while (udp_->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = udp_->receiveDatagram();
        if (!datagram.isValid())
            break;
        lastSender_ = datagram.senderAddress();
        lastSenderPort_ = quint16(datagram.senderPort());
        arrivals_.append({PeerText(lastSender_, lastSenderPort_), datagram.data()});
        came = true;
    }
    return came;
}
