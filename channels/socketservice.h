#pragma once

#include "channels/socketlistener.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// A TCP or UDP client socket with the state numbers the network terminal shows:
// 0 closed, 1 open (UDP aimed at its endpoint), 4 resolving host, 6 connecting,
// 7 connected, 8 the peer ended the TCP connection (until we close), 9 error (until we close).
//
// Or, after listenOn, a listening socket: a TCP server for up to 64 clients, or a UDP
// socket that answers the sender of the last datagram. It uses only three states:
// 2 Listening from the moment the address is bound, with or without clients (peers() tells
// who is there); 9 Error when the address or port cannot be bound, or is no IPv4 address or
// port number (errorString() says why), until our close; 0 after our close. 1 and 3 to 8 are
// never entered in it.
class SocketService : public QObject {
    Q_OBJECT
public:
    enum State : int {
        Closed = 0, Open = 1, Listening = 2, ConnectionPending = 3, ResolvingHost = 4,
        HostResolved = 5, Connecting = 6, Connected = 7, PeerClosing = 8, Error = 9
    };
    enum Protocol : int { Tcp = 0, Udp = 1 };

    explicit SocketService(QObject* parent = nullptr);
    ~SocketService() override;

    void setProtocol(int protocol);
    int protocol() const;

    // Starts a connection (TCP) or aims the socket (UDP). A host that is no numeric IPv4
    // address, or a port text that is not a whole number 0 to 65535, gives state 9.
    void connectTo(const QString& host, const QString& port);
    // Binds to `address` (numeric IPv4, as typed) and `port` and listens: state 2, or 9.
    void listenOn(const QString& address, const QString& port);
    bool isListening() const; // listenOn in effect (until close)
    // Listening: TCP clients connected ("127.0.0.1:40112"), in the order they came; UDP: the
    // sender of the last datagram, the one sendData answers. Empty when nobody is there.
    QStringList peers() const;
    // Why the last listenOn failed; empty otherwise.
    QString errorString() const;
    // Listening: what came since the last call, peer by peer in arrival order, with the
    // clients that left. getData() takes the same bytes without their peers.
    QList<SocketArrival> takeArrivals();

    void close(); // state 0

    bool sendData(const QByteArray& data, QString* error = nullptr);
    // Bytes taken by sendData that the socket has not written yet (a UDP socket writes at once).
    qint64 pendingOutput() const;
    // Drops the TCP output that waits; what the socket was already given (at most 32 KiB) still
    // goes out.
    void discardOutput();
    QByteArray getData(); // all waiting bytes, removed from the socket

    int state() const;
    // The endpoint; while listening, the local address and the bound port.
    QString remoteHostIP() const;
    int remotePort() const;

signals:
    void dataArrival();
    // Some of the output was written (pendingOutput went down).
    void outputWritten();
    // Listening: a client came or went, or a datagram came from another sender (not raised
    // by our close).
    void peersChanged();

private:
    class Private;
    Private* d;
};
