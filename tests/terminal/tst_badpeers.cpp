// Network peers that misbehave: a TCP peer that resets the connection, a TCP peer that sends
// megabytes without a line feed, a UDP peer that floods datagrams, a UDP peer that is gone.
// The floods come from a separate socat process on 127.0.0.1, so they run as fast as the
// system lets them, whatever the window does; each stops by itself after a fixed size.
//
// VARNEL_FLOOD_MB sets the size of the TCP flood (32 MB by default; 100 for the long run).

#include "channels/socketservice.h"
#include "model/terminalrecord.h"
#include "terminal/networkterminalwindow.h"
#include "text/consolebuffer.h"
#include "widgets/consoleview.h"

#include "terminal/terminalfixture.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

#include <sys/socket.h>

namespace {

QString NetRecord(const QString& protocol, quint16 port, const QString& rx = "ASCII <CR+LF>") {
    return QStringLiteral("ETHERNET|Peer|%1|127.0.0.1|%2|ASCII <CR>|%3|0|-1|-1|-1|-1|0")
        .arg(protocol)
        .arg(port)
        .arg(rx);
}

QString StateShown(const ConsoleWindow* window) {
    return window->statusText().section(u',', 3);
}

quint16 UnusedTcpPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

qint64 FloodBytes() {
    bool ok = false;
    const qint64 megabytes = qEnvironmentVariableIntValue("VARNEL_FLOOD_MB", &ok);
    return (ok && megabytes > 0 ? megabytes : 32) << 20;
}

// A socat process that feeds `command`'s output to `address`, ended at the latest with the test.
struct Flooder {
    QProcess process;
    bool start(const QString& command, const QString& address) {
        process.setProgram(QStringLiteral("socat"));
        process.setArguments({QStringLiteral("-u"), QStringLiteral("-b"), QStringLiteral("8192"),
                              QStringLiteral("SYSTEM:") + command, address});
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        return process.waitForStarted(5000);
    }
    bool running() const { return process.state() != QProcess::NotRunning; }
    void stop() {
        if (running()) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
    ~Flooder() { stop(); }
};

// Watches a console while a flood runs: how often the view was rewritten, how often an
// unrelated timer got its turn, and the largest buffer a refresh left behind.
struct ConsoleWatch {
    int viewChanges = 0;
    int timerTurns = 0;
    qsizetype largestAfterRefresh = 0;
    qsizetype largestView = 0;
    qsizetype largestBetween = 0;
    QTimer probe;

    explicit ConsoleWatch(ConsoleWindow* window) {
        QObject::connect(window->view(), &ConsoleView::textChanged, window->view(), [=] {
            ++viewChanges;
            largestView = std::max<qsizetype>(largestView, window->view()->characterCount());
        });
        // Runs after the window's own refresh on the same tick.
        QObject::connect(window->refreshTimer(), &QTimer::timeout, window, [=] {
            largestAfterRefresh = std::max(largestAfterRefresh, window->displayBuffer().size());
        });
        probe.setInterval(10);
        QObject::connect(&probe, &QTimer::timeout, &probe, [=] {
            ++timerTurns;
            largestBetween = std::max(largestBetween, window->displayBuffer().size());
        });
        probe.start();
    }
};

} // namespace

class BadPeersTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void tcpResetShowsAndReconnects();
    void tcpFloodWithoutLineFeed();
    void udpFlood();
    void udpPeerGoneShowsErrorAndRetries();
};

void BadPeersTest::initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        QFAIL("socat is needed (scripts/install-deps installs it)");
}

void BadPeersTest::tcpResetShowsAndReconnects() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QList<QPointer<QTcpSocket>> accepted;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* next = server.nextPendingConnection())
            accepted.append(next);
    });
    TerminalFixture f;
    auto* window = f.open<NetworkTerminalWindow>(NetRecord("TCP", server.serverPort()));
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(StateShown(window) == QLatin1String("Connected"), 3000);
    QTest::qWait(200); // opening connects once per filled control; let the last one stand
    QPointer<QTcpSocket> peer = accepted.last();
    QVERIFY(peer && peer->state() == QAbstractSocket::ConnectedState);
    const int acceptedBefore = int(accepted.size());
    peer->write("before the reset\r\n");
    QTRY_VERIFY(window->displayBuffer().endsWith("before the reset\r\n"));

    // A close with a zero linger time sends a reset instead of the orderly end.
    const linger hard{1, 0};
    QVERIFY(::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                         sizeof hard) == 0);
    peer->abort();

    // The status shows that the connection ended, then the window connects again.
    QStringList seen;
    QElapsedTimer waited;
    waited.start();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QString state = StateShown(window);
            if (seen.isEmpty() || seen.last() != state)
                seen.append(state);
            return seen.size() > 1 && state == QLatin1String("Connected") &&
                   accepted.size() > acceptedBefore;
        }(),
        12000);
    qInfo("states after the reset: %s (%lld ms)", qPrintable(seen.join(" / ")), waited.elapsed());
    QVERIFY2(seen.contains(QStringLiteral("Peer is closing the connection")) ||
                 seen.contains(QStringLiteral("Error")),
             qPrintable(seen.join(" / ")));
    QVERIFY(window->displayBuffer().startsWith("before the reset\r\n"));
    QVERIFY(f.prompts.shown.isEmpty());

    // The new connection carries data both ways.
    QPointer<QTcpSocket> again = accepted.last();
    again->write("after\r\n");
    QTRY_VERIFY(window->displayBuffer().endsWith("after\r\n"));
    QVERIFY(window->sendData("ok"));
    QTRY_COMPARE(again->peek(2), QByteArray("ok"));
}

void BadPeersTest::tcpFloodWithoutLineFeed() {
    const qint64 total = FloodBytes();
    const quint16 port = UnusedTcpPort();
    // The window first finds nobody there and retries at its status ticks; the peer that then
    // starts takes exactly one connection, the retry's.
    TerminalFixture f;
    auto* window = f.open<NetworkTerminalWindow>(NetRecord("TCP", port));
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(StateShown(window) == QLatin1String("Error"), 3000);
    Flooder flooder;
    QVERIFY(flooder.start(QStringLiteral("head -c %1 /dev/zero | tr -c x x").arg(total),
                          QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(port)));
    ConsoleWatch watch(window);

    // The peer ends the connection after the last byte: wait for that, however long the
    // flood takes here (the window retries a refused connection while socat starts up).
    QElapsedTimer timer;
    timer.start();
    QTRY_VERIFY_WITH_TIMEOUT(
        StateShown(window) == QLatin1String("Peer is closing the connection"), 120000);
    const qint64 elapsed = timer.elapsed();
    QVERIFY(WaitForRefresh(window));
    qInfo("%lld MB without a line feed in %lld ms: %d view rewrites, %d timer turns, "
          "buffer at most %lld bytes after a refresh and %lld between refreshes",
          total >> 20, elapsed, watch.viewChanges, watch.timerTurns,
          qint64(watch.largestAfterRefresh), qint64(watch.largestBetween));

    // The window kept refreshing and other timers kept running all through the flood.
    QVERIFY(watch.viewChanges >= 2);
    QVERIFY(watch.timerTurns >= 2);
    // Memory stayed bounded: what a refresh leaves, what the view holds. (Between two refreshes
    // the buffer holds what arrived in that time; the figure above shows how much that was.)
    QVERIFY(watch.largestAfterRefresh <= kConsoleHardBound);
    QVERIFY(watch.largestView <= kConsoleHardBound + 1);
    QCOMPARE(window->displayBuffer(), QByteArray(kConsoleHardBound, 'x'));
    QCOMPARE(ViewText(window).size(), kConsoleHardBound);
    QVERIFY(f.prompts.shown.isEmpty());
}

void BadPeersTest::udpFlood() {
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    TerminalFixture f;
    auto* window = f.open<NetworkTerminalWindow>(NetRecord("UDP", peer.localPort(), "ASCII <LF>"));
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(StateShown(window) == QLatin1String("Open"), 2000);
    QTest::qWait(100); // let the last connection of opening stand
    // The window's own port, from a datagram it sends.
    QVERIFY(window->sendData("hello"));
    QTRY_VERIFY(peer.hasPendingDatagrams());
    QNetworkDatagram first = peer.receiveDatagram();
    while (peer.hasPendingDatagrams())
        first = peer.receiveDatagram();
    const quint16 windowPort = quint16(first.senderPort());

    // Lines in datagrams of up to 8 KiB, sent as fast as they go from the peer's address (the
    // window's socket takes datagrams from its peer only), until the test has seen enough; at
    // most 4 GiB should the test end without stopping it.
    const quint16 peerPort = peer.localPort();
    peer.close();
    ConsoleWatch watch(window);
    Flooder flooder;
    QVERIFY(flooder.start(
        QStringLiteral("yes 0123456789abcdefghijklmnopqrstuvwxyz | head -c 4294967296"),
        QStringLiteral("UDP-SENDTO:127.0.0.1:%1,bind=127.0.0.1:%2").arg(windowPort).arg(peerPort)));
    // While the flood goes on, the view is rewritten again and again and other timers run.
    QTRY_VERIFY_WITH_TIMEOUT(watch.viewChanges >= 5 && watch.timerTurns >= 5, 20000);
    QVERIFY(flooder.running());
    flooder.stop();
    QVERIFY(WaitForRefresh(window));
    qInfo("UDP flood: %d view rewrites, %d timer turns, buffer at most %lld bytes after a "
          "refresh", watch.viewChanges, watch.timerTurns, qint64(watch.largestAfterRefresh));
    QVERIFY(watch.largestAfterRefresh <= kConsoleHardBound);
    QVERIFY(watch.largestView <= kConsoleHardBound + 1);

    // Afterwards the window is still open to its peer and shows what comes.
    QCOMPARE(StateShown(window), QStringLiteral("Open"));
    QVERIFY(peer.bind(QHostAddress::LocalHost, peerPort));
    QVERIFY(peer.writeDatagram("\nthe end\n", QHostAddress::LocalHost, windowPort) > 0);
    QTRY_VERIFY(window->displayBuffer().endsWith("\r\nthe end\r\n"));
    QVERIFY(WaitForRefresh(window));
    QVERIFY(ViewText(window).endsWith(QStringLiteral("\nthe end\n")));
    QVERIFY(f.prompts.shown.isEmpty());
}

void BadPeersTest::udpPeerGoneShowsErrorAndRetries() {
    // Datagrams to a port where nobody listens come back as "port unreachable".
    auto peer = std::make_unique<QUdpSocket>();
    QVERIFY(peer->bind(QHostAddress::LocalHost, 0));
    const quint16 port = peer->localPort();
    TerminalFixture f;
    auto* window = f.open<NetworkTerminalWindow>(NetRecord("UDP", port));
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(StateShown(window) == QLatin1String("Open"), 2000);
    peer.reset();

    // Typing on: a send fails once "port unreachable" came back, and the status shows the
    // error at the next tick.
    QStringList seen{StateShown(window)};
    const auto watch = [&] {
        const QString state = StateShown(window);
        if (seen.last() != state)
            seen.append(state);
        return state;
    };
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            window->sendData("?");
            return watch() == QLatin1String("Error");
        }(),
        3000);
    // Then the window closes the socket and aims it at the endpoint again.
    QTRY_VERIFY_WITH_TIMEOUT(watch() == QLatin1String("Open"), 3000);
    qInfo("states with the peer gone: %s", qPrintable(seen.join(" / ")));
    QCOMPARE(seen, (QStringList{"Open", "Error", "Closed", "Open"}));

    // The peer is back on its port: datagrams reach the window again.
    QUdpSocket back;
    QVERIFY(back.bind(QHostAddress::LocalHost, port));
    QVERIFY(window->sendData("again"));
    QTRY_VERIFY(back.hasPendingDatagrams());
    QVERIFY(f.prompts.shown.isEmpty());
}

QTEST_MAIN(BadPeersTest)
#include "tst_badpeers.moc"
