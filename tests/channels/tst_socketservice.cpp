/*
 * Exercises SocketService over the loopback address against real Qt sockets: TCP connecting,
 * exchanging bytes, the peer closing, our close, reconnecting, a refused port, UDP datagrams,
 * malformed endpoints and listening. Each test starts the service with connectTo or listenOn and
 * then polls its state, which moves through Connecting to Connected, Open or Listening, or ends in
 * PeerClosing or Error. Both ending states stay put until close() returns the service to Closed.
 * Incoming bytes are taken with getData, which hands over everything buffered and leaves nothing
 * behind, while dataArrival only signals that something came. A listening QTcpServer is made
 * before each test in init and deleted in cleanup, so TCP tests always have a peer to accept.
 */
#include "channels/socketservice.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

namespace {

// The service reports remote addresses back in this same dotted text, so remoteHostIP can be
// compared with it directly.
const QString kLoopback = QStringLiteral("127.0.0.1");

// Builds the 256 values 0 through 255 in order, so a round trip shows that no value, zero and the
// high bytes included, is dropped or altered.
QByteArray AllByteValues() {
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

// Collects what the service hands out on its data signal until `count` bytes came.
QByteArray ReceiveAll(SocketService& socket, int count, int timeoutMs = 5000) {
    // Bytes that came before the spy existed would never wake spy.wait, so whatever is already
    // buffered is taken first.
    QByteArray received = socket.getData();
    QSignalSpy spy(&socket, &SocketService::dataArrival);
    QElapsedTimer timer;
    timer.start();
    // Each round waits up to 50 ms for a signal but drains the buffer either way, so a signal that
    // falls between rounds costs at most one round. On timeout the result is short, and callers
    // see that when they compare it with what they expected.
    while (received.size() < count && timer.elapsed() < timeoutMs) {
        spy.wait(50);
        received += socket.getData();
    }
    return received;
}

// Reads from the test's own socket until count bytes have come or timeoutMs passes. It may hand
// back fewer, so callers compare the result with what was sent.
QByteArray ReadAll(QAbstractSocket& peer, int count, int timeoutMs = 5000) {
    QByteArray received = peer.readAll();
    QElapsedTimer timer;
    timer.start();
    while (received.size() < count && timer.elapsed() < timeoutMs) {
        QTest::qWait(5); // the service writes from the event loop
        received += peer.readAll();
    }
    return received;
}

// A port on the loopback address that nobody listens on.
quint16 UnusedPort() {
    // Lets the system choose a free port, then closes the listener so that nobody holds it and a
    // later connect to it is refused.
    QTcpServer probe;
    // Zero tells the caller that no port could be had; refusedPortGivesError checks for it before
    // using the port.
    if (!probe.listen(QHostAddress(kLoopback), 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

class SocketServiceTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void tcpConnects();
    void tcpExchangesAllByteValues();
    void peerCloseGivesPeerClosing();
    void closeGivesClosed();
    void reconnectAfterClose();
    void refusedPortGivesError();
    void udpAimedExchangesDatagrams();
    void badEndpointGivesError_data();
    void badEndpointGivesError();
    void sendWhenNotConnectedFails();
    void listenStates_data();
    void listenStates();

private:
    // Connects `socket` by TCP to the test's server and hands back the server's side.
    QTcpSocket* connectTcp(SocketService& socket);

    // Fresh for each test function and deleted after it, so no pending connection or bound port
    // carries over from one test to the next.
    QTcpServer* server_ = nullptr;
};

void SocketServiceTest::init() {
    server_ = new QTcpServer(this);
    // Port 0 lets the system choose; serverPort() then gives the port that was picked.
    QVERIFY(server_->listen(QHostAddress(kLoopback), 0));
}

void SocketServiceTest::cleanup() {
    delete server_;
    server_ = nullptr;
}

QTcpSocket* SocketServiceTest::connectTcp(SocketService& socket) {
    socket.setProtocol(SocketService::Tcp);
    socket.connectTo(kLoopback, QString::number(server_->serverPort()));
    // Null when the server sees no connection within 5 s; every caller QVERIFYs the result.
    if (!server_->waitForNewConnection(5000))
        return nullptr;
    // The QTcpSocket handed out is a child of server_, so deleting server_ in cleanup also frees
    // it.
    QTcpSocket* peer = server_->nextPendingConnection();
    QElapsedTimer timer;
    timer.start();
    // The server can accept before the service has handled its own connect, so the service's state
    // is polled until Connected or 5 s.
    while (socket.state() != SocketService::Connected && timer.elapsed() < 5000)
        QTest::qWait(5);
    return socket.state() == SocketService::Connected ? peer : nullptr;
}

void SocketServiceTest::tcpConnects() {
    SocketService socket;
    QCOMPARE(socket.state(), int(SocketService::Closed));
    QCOMPARE(socket.protocol(), int(SocketService::Tcp));
    socket.setProtocol(SocketService::Tcp);
    socket.connectTo(kLoopback, QString::number(server_->serverPort()));
    // Read at once, with no event loop run: on loopback the connect may already be done or still
    // be in progress, so either state passes, and any other value is printed by QVERIFY2.
    const int early = socket.state();
    QVERIFY2(early == SocketService::Connecting || early == SocketService::Connected,
             qPrintable(QString::number(early)));
    QTRY_COMPARE(socket.state(), int(SocketService::Connected));
    QCOMPARE(socket.remoteHostIP(), kLoopback);
    QCOMPARE(socket.remotePort(), int(server_->serverPort()));
    // The server must also see the connection, which may already be pending or may come during the
    // wait.
    QVERIFY(server_->hasPendingConnections() || server_->waitForNewConnection(5000));
}

void SocketServiceTest::tcpExchangesAllByteValues() {
    SocketService socket;
    QTcpSocket* peer = connectTcp(socket);
    QVERIFY(peer);
    const QByteArray values = AllByteValues();

    // Checks the outgoing direction byte for byte: all 256 values must reach the peer unchanged.
    QVERIFY(socket.sendData(values));
    QCOMPARE(ReadAll(*peer, values.size()), values);

    QSignalSpy arrival(&socket, &SocketService::dataArrival);
    // 512 bytes at once can reach the service in several pieces, so ReceiveAll gathers until all
    // 512 are in.
    peer->write(values + values);
    QVERIFY(arrival.wait(5000));
    QCOMPARE(ReceiveAll(socket, 2 * values.size()), values + values);
    // A second take straight after gives nothing, because getData hands over the buffer and clears
    // it.
    QCOMPARE(socket.getData(), QByteArray());
}

void SocketServiceTest::peerCloseGivesPeerClosing() {
    SocketService socket;
    QTcpSocket* peer = connectTcp(socket);
    QVERIFY(peer);
    peer->write("last words");
    // Flushing before close makes the bytes go out ahead of the end of the stream that the service
    // sees.
    peer->flush();
    peer->close();
    QTRY_COMPARE(socket.state(), int(SocketService::PeerClosing));
    // What came before the end is still there to take.
    QCOMPARE(ReceiveAll(socket, 10), QByteArray("last words"));
    // It stays so until we close.
    QTest::qWait(100);
    QCOMPARE(socket.state(), int(SocketService::PeerClosing));
    // Sending is refused in PeerClosing, although our own side has not closed yet.
    QVERIFY(!socket.sendData("x"));
    socket.close();
    QCOMPARE(socket.state(), int(SocketService::Closed));
}

void SocketServiceTest::closeGivesClosed() {
    SocketService socket;
    QTcpSocket* peer = connectTcp(socket);
    QVERIFY(peer);
    // The spy exists before close() so that a disconnected signal sent during close is still
    // counted.
    QSignalSpy gone(peer, &QAbstractSocket::disconnected);
    socket.close();
    QCOMPARE(socket.state(), int(SocketService::Closed));
    // The signal may already have come while close ran, so the count is checked before waiting.
    QVERIFY(gone.count() > 0 || gone.wait(5000));
    QCOMPARE(socket.getData(), QByteArray());
}

void SocketServiceTest::reconnectAfterClose() {
    SocketService socket;
    // Ends in Closed, so the next connectTo on the same object starts from Closed.
    QVERIFY(connectTcp(socket));
    socket.close();
    QTcpSocket* peer = connectTcp(socket);
    QVERIFY(peer);
    QVERIFY(socket.sendData("again"));
    QCOMPARE(ReadAll(*peer, 5), QByteArray("again"));
    // Connecting while connected starts over instead of failing.
    QTcpSocket* next = connectTcp(socket);
    QVERIFY(next);
    QVERIFY(socket.sendData("third"));
    QCOMPARE(ReadAll(*next, 5), QByteArray("third"));
}

void SocketServiceTest::refusedPortGivesError() {
    const quint16 port = UnusedPort();
    QVERIFY(port != 0);
    SocketService socket;
    socket.connectTo(kLoopback, QString::number(port));
    // The refusal arrives asynchronously, so the state is polled; the wait after it shows that
    // Error is not replaced by some later state.
    QTRY_COMPARE(socket.state(), int(SocketService::Error));
    QTest::qWait(100);
    QCOMPARE(socket.state(), int(SocketService::Error));
    QVERIFY(!socket.sendData("x"));
    // remotePort still reports the port that was aimed at, even after the failure.
    QCOMPARE(socket.remotePort(), int(port));
    socket.close();
    QCOMPARE(socket.state(), int(SocketService::Closed));
}

void SocketServiceTest::udpAimedExchangesDatagrams() {
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress(kLoopback), 0));
    SocketService socket;
    socket.setProtocol(SocketService::Udp);
    QCOMPARE(socket.protocol(), int(SocketService::Udp));
    socket.connectTo(kLoopback, QString::number(peer.localPort()));
    // UDP has no handshake; Open means the service is ready to send to the endpoint it was aimed
    // at.
    QTRY_COMPARE(socket.state(), int(SocketService::Open));
    QCOMPARE(socket.remoteHostIP(), kLoopback);
    QCOMPARE(socket.remotePort(), int(peer.localPort()));

    const QByteArray values = AllByteValues();
    QVERIFY(socket.sendData(values));
    QTRY_VERIFY(peer.hasPendingDatagrams());
    // The received datagram carries the service's own address and port, which the replies below
    // use.
    const QNetworkDatagram datagram = peer.receiveDatagram();
    QCOMPARE(datagram.data(), values);

    // Two datagrams back; one take hands over both.
    QSignalSpy arrival(&socket, &SocketService::dataArrival);
    // Replies go back to where the service's datagram came from, which is the only way the test
    // learns the service's local port.
    peer.writeDatagram("first ", datagram.senderAddress(), quint16(datagram.senderPort()));
    peer.writeDatagram(values, datagram.senderAddress(), quint16(datagram.senderPort()));
    QVERIFY(arrival.wait(5000));
    // arrival.wait returns on the first signal, so this extra wait lets the second datagram arrive
    // too.
    QTest::qWait(50);
    // 6 is the length of "first "; the two datagrams come out joined, with no boundary between
    // them in what getData returns.
    QCOMPARE(ReceiveAll(socket, 6 + values.size()), QByteArray("first ") + values);
    QCOMPARE(socket.state(), int(SocketService::Open));
    socket.close();
    QCOMPARE(socket.state(), int(SocketService::Closed));
}

void SocketServiceTest::badEndpointGivesError_data() {
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    // Every row is added for both protocol values, 0 labelled tcp and 1 labelled udp in the row
    // names.
    for (int protocol : {0, 1}) {
        const QByteArray kind = protocol == 0 ? "tcp " : "udp ";
        // Port text that is not a whole number in 0 to 65535 must fail, including empty text and a
        // value too big for a 64-bit integer.
        QTest::newRow(kind + "port text") << protocol << kLoopback << "abc";
        QTest::newRow(kind + "port 65536") << protocol << kLoopback << "65536";
        QTest::newRow(kind + "port negative") << protocol << kLoopback << "-1";
        QTest::newRow(kind + "port fraction") << protocol << kLoopback << "80.5";
        QTest::newRow(kind + "port empty") << protocol << kLoopback << "";
        QTest::newRow(kind + "port huge") << protocol << kLoopback << "99999999999999999999";
        // The host must be a dotted IPv4 literal of exactly four parts, each at most 255; names,
        // IPv6 and an empty host are refused as well.
        QTest::newRow(kind + "part above 255") << protocol << "300.1.1.1" << "80";
        QTest::newRow(kind + "three parts") << protocol << "127.0.1" << "80";
        QTest::newRow(kind + "five parts") << protocol << "127.0.0.0.1" << "80";
        QTest::newRow(kind + "name") << protocol << "localhost" << "80";
        QTest::newRow(kind + "ipv6") << protocol << "::1" << "80";
        QTest::newRow(kind + "empty host") << protocol << "" << "80";
    }
}

void SocketServiceTest::badEndpointGivesError() {
    QFETCH(int, protocol);
    QFETCH(QString, host);
    QFETCH(QString, port);
    SocketService socket;
    socket.setProtocol(protocol);
    socket.connectTo(host, port);
    // Checked with no event loop run: a bad endpoint sets Error inside connectTo itself, and the
    // wait shows nothing changes it afterwards.
    QCOMPARE(socket.state(), int(SocketService::Error));
    QTest::qWait(20);
    QCOMPARE(socket.state(), int(SocketService::Error));
    QVERIFY(!socket.sendData("x"));
    QCOMPARE(socket.getData(), QByteArray());
    socket.close();
    QCOMPARE(socket.state(), int(SocketService::Closed));
}

void SocketServiceTest::sendWhenNotConnectedFails() {
    SocketService socket;
    QString error;
    // With nothing connected, sendData returns false and fills in the error text; the next call
    // shows the error argument can be left out.
    QVERIFY(!socket.sendData("x", &error));
    QVERIFY(!error.isEmpty());
    socket.setProtocol(SocketService::Udp);
    QVERIFY(!socket.sendData("x"));
}

void SocketServiceTest::listenStates_data() {
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port"); // "busy": the test server's port
    QTest::addColumn<int>("state");
    QTest::newRow("TCP, any free port") << int(SocketService::Tcp) << kLoopback << "0"
                                        << int(SocketService::Listening);
    QTest::newRow("UDP, any free port") << int(SocketService::Udp) << kLoopback << "0"
                                        << int(SocketService::Listening);
    QTest::newRow("TCP, port in use") << int(SocketService::Tcp) << kLoopback << "busy"
                                      << int(SocketService::Error);
    QTest::newRow("no IPv4 address") << int(SocketService::Tcp) << "300.1.1.1" << "0"
                                     << int(SocketService::Error);
    QTest::newRow("no port number") << int(SocketService::Udp) << kLoopback << "70000"
                                    << int(SocketService::Error);
}

// Listening enters 2 when bound, 9 with the reason when not, and our close gives 0.
void SocketServiceTest::listenStates() {
    QFETCH(int, protocol);
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(int, state);
    SocketService socket;
    socket.setProtocol(protocol);
    // "busy" becomes the test server's port, which already has a listener, so binding there has to
    // fail.
    socket.listenOn(address,
                    port == "busy" ? QString::number(server_->serverPort()) : port);
    QCOMPARE(socket.state(), state);
    // isListening is true even when binding failed; it stays so after listenOn until close.
    QVERIFY(socket.isListening());
    // The error text is set exactly when the state is Error and empty when listening.
    QCOMPARE(socket.errorString().isEmpty(), state == SocketService::Listening);
    if (state == SocketService::Listening) {
        // While listening, remoteHostIP and remotePort give the address that was bound and the
        // port chosen for it.
        QCOMPARE(socket.remoteHostIP(), kLoopback);
        QVERIFY(socket.remotePort() > 0); // the port the system chose
    }
    QVERIFY(!socket.sendData("x")); // nobody to send to
    socket.close();
    QCOMPARE(socket.state(), int(SocketService::Closed));
    QVERIFY(!socket.isListening());
    // close also clears the error text left by a failed listen.
    QCOMPARE(socket.errorString(), QString());
}

QTEST_GUILESS_MAIN(SocketServiceTest)
#include "tst_socketservice.moc"
