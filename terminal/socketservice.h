#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// A TCP or UDP client socket with the state numbers the network terminal shows:
// 0 closed, 1 open (UDP aimed at its endpoint), 4 resolving host, 6 connecting,
// 7 connected, 8 the peer ended the TCP connection (until we close), 9 error (until we close).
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
    void close(); // state 0

    bool sendData(const QByteArray& data, QString* error = nullptr);
    // Bytes taken by sendData that the socket has not written yet (a UDP socket writes at once).
    qint64 pendingOutput() const;
    QByteArray getData(); // all waiting bytes, removed from the socket

    int state() const;
    QString remoteHostIP() const;
    int remotePort() const;

signals:
    void dataArrival();
    // Some of the output was written (pendingOutput went down).
    void outputWritten();

private:
    class Private;
    Private* d;
};
