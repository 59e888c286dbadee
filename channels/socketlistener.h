#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

// What came from a listening socket, in arrival order: bytes from one peer ("127.0.0.1:40112"),
// or what became of that peer (no bytes): it left, it was refused because the server was full,
// or it was dropped because it did not take what was sent to it.
struct SocketArrival {
    enum class Kind : quint8 { Data, Left, Refused, Dropped };
    QString peer;
    QByteArray data;
    Kind kind = Kind::Data;
};

// A socket bound to a local address that waits for peers: a TCP server that keeps up to
// kMaxClients clients and sends to all of them, or a UDP socket that takes datagrams from
// anyone and answers the sender of the last one.
class SocketListener : public QObject {
    Q_OBJECT
public:
    // Clients a TCP server keeps at once; one more is closed as soon as it comes.
    static constexpr int kMaxClients = 64;
    // Output a TCP client may leave unwritten; a client whose queue grows past it is dropped,
    // so that one that stopped reading holds up neither the others nor the memory.
    static constexpr qint64 kMaxClientPending = 1024 * 1024;

    SocketListener(bool udp, QObject* parent = nullptr);
    ~SocketListener() override;

    // Binds and starts listening; false with the system's reason when the address or port
    // cannot be bound (in use, not an address of this machine, ...).
    bool listen(const QHostAddress& address, quint16 port, QString* error);
    quint16 port() const; // the bound port (the one the system chose for port 0)
    // Frees the address at once and drops every client, quietly (no signals).
    void stop();

    // TCP: to every connected client (a client that refuses, or whose queue passes
    // kMaxClientPending, is dropped); UDP: to the sender of the last datagram. False when
    // there is nobody to send to.
    bool send(const QByteArray& data, QString* error);
    // What is still to be written: for TCP the least any client has queued, so that a sender
    // keeps the pace of the clients that read, and one that stopped falls behind until it is
    // dropped.
    qint64 pendingOutput() const;
    QList<SocketArrival> takeArrivals();
    // TCP: the connected clients in the order they came; UDP: the last sender, if any.
    QStringList peers() const;

signals:
    void arrived();
    void outputWritten();
    void peersChanged();

private:
    struct Client {
        QTcpSocket* socket; // a child of the listener while it is connected
        QString peer;       // kept: a socket forgets its peer once it closes
    };

    void acceptClients();
    const Client* clientOf(const QTcpSocket* socket) const;
    void readClient(QTcpSocket* socket);
    void dropClient(QTcpSocket* socket, SocketArrival::Kind why = SocketArrival::Kind::Left);
    // Takes what the system holds into the arrivals; true when anything came.
    bool readDatagrams();

    QTcpServer* server_ = nullptr;
    QUdpSocket* udp_ = nullptr;
    QList<Client> clients_;
    QList<SocketArrival> arrivals_;
    QHostAddress lastSender_;
    quint16 lastSenderPort_ = 0;
};

// "address:port" of a peer.
QString PeerText(const QHostAddress& address, quint16 port);
