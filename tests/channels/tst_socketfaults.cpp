// The socket service when the far side misbehaves, without any window: a UDP peer that has
// gone, and a TCP peer that resets the connection.

#include "channels/socketservice.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <memory>

#include <sys/socket.h>

namespace {
const QString kLoopback = QStringLiteral("127.0.0.1");
} // namespace

class SocketFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void udpPeerGoneGivesError();
    void tcpResetEndsConnection();
};

void SocketFaultsTest::udpPeerGoneGivesError() {
    // Datagrams to a port that nobody holds any more come back as "port unreachable"; the
    // socket raises no error for that, only its next send fails. That failure is state 9.
    auto peer = std::make_unique<QUdpSocket>();
    QVERIFY(peer->bind(QHostAddress(kLoopback), 0));
    const quint16 port = peer->localPort();
    SocketService socket;
    socket.setProtocol(SocketService::Udp);
    socket.connectTo(kLoopback, QString::number(port));
    QTRY_COMPARE(socket.state(), int(SocketService::Open));
    peer.reset();

    QString error;
    QTRY_VERIFY_WITH_TIMEOUT(!socket.sendData("?", &error), 3000);
    QVERIFY(!error.isEmpty());
    QCOMPARE(socket.state(), int(SocketService::Error));
    QVERIFY(!socket.sendData("?"));
    QCOMPARE(socket.state(), int(SocketService::Error)); // until our close

    // Closed and aimed again at a peer that is back, it works as before.
    socket.close();
    QCOMPARE(socket.state(), int(SocketService::Closed));
    QUdpSocket back;
    QVERIFY(back.bind(QHostAddress(kLoopback), port));
    socket.connectTo(kLoopback, QString::number(port));
    QTRY_COMPARE(socket.state(), int(SocketService::Open));
    QVERIFY(socket.sendData("again"));
    QTRY_VERIFY(back.hasPendingDatagrams());
}

void SocketFaultsTest::tcpResetEndsConnection() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress(kLoopback), 0));
    SocketService socket;
    socket.connectTo(kLoopback, QString::number(server.serverPort()));
    QVERIFY(server.waitForNewConnection(3000));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QTRY_COMPARE(socket.state(), int(SocketService::Connected));
    peer->write("data before");
    QVERIFY(peer->waitForBytesWritten(3000));
    QByteArray received;
    QTRY_VERIFY((received += socket.getData()) == "data before");

    // A close with a zero linger time sends a reset instead of the orderly end.
    const linger hard{1, 0};
    QVERIFY(::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                         sizeof hard) == 0);
    peer->abort();
    QTRY_VERIFY(socket.state() == SocketService::PeerClosing ||
                socket.state() == SocketService::Error);
    const int ended = socket.state();
    QVERIFY(!socket.sendData("x"));
    QTest::qWait(50);
    QCOMPARE(socket.state(), ended); // stays until our close
    QVERIFY(socket.getData().isEmpty());
    socket.close();
    QCOMPARE(socket.state(), int(SocketService::Closed));
}

QTEST_GUILESS_MAIN(SocketFaultsTest)
#include "tst_socketfaults.moc"
