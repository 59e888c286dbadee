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
// or that peer leaving (`left`, no bytes).
struct SocketArrival {
    QString peer;
    QByteArray data;
    bool left = false;
};

// A socket bound to a local address that waits for peers: a TCP server that keeps every
// client it accepts and sends to all of them, or a UDP socket that takes datagrams from anyone
// and answers the sender of the last one.
class SocketListener : public QObject {
    Q_OBJECT
public:
    SocketListener(bool udp, QObject* parent = nullptr);
    ~SocketListener() override;

    // Binds and starts listening; false with the system's reason when the address or port
    // cannot be bound (in use, not an address of this machine, ...).
    bool listen(const QHostAddress& address, quint16 port, QString* error);
    quint16 port() const; // the bound port (the one the system chose for port 0)
    // Frees the address at once and drops every client, quietly (no signals).
    void stop();

    // TCP: to every connected client (a client that refuses is dropped); UDP: to the sender of
    // the last datagram. False when there is nobody to send to.
    bool send(const QByteArray& data, QString* error);
    // The most any one client still has to write.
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
    void dropClient(QTcpSocket* socket);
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
