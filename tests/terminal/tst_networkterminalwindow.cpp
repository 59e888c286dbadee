// The network terminal against real TCP and UDP peers on 127.0.0.1.

#include "app/startup.h"
#include "channels/socketservice.h"
#include "model/terminalrecord.h"
#include "terminal/networkterminalwindow.h"
#include "text/consolebuffer.h"

#include "channels/outputlimits.h"
#include "commands/buffercommands.h"
#include "common/stalledpeer.h"

#include "terminal/terminalfixture.h"

#include <QClipboard>

#include <QCheckBox>
#include <QComboBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

namespace {

QString NetRecord(const QString& protocol, quint16 port, const QString& tx = "ASCII <CR>",
                  const QString& rx = "ASCII <CR+LF>", const QString& echo = "0") {
    return QStringLiteral("ETHERNET|Net|%1|127.0.0.1|%2|%3|%4|%5|-1|-1|-1|-1|0")
        .arg(protocol)
        .arg(port)
        .arg(tx, rx, echo);
}

// A TCP peer on 127.0.0.1 that keeps the last connection it accepted.
struct TcpPeer {
    // Listens only on the loopback address; see listen().
    QTcpServer server;
    // A QPointer turns null if the accepted socket is deleted, which is why the checks below test
    // it before use.
    QPointer<QTcpSocket> client;
    // Counts every connection ever accepted, so each reconnect of the window raises it by one.
    // Tests compare it before and after to count reconnects.
    int accepted = 0;

    TcpPeer() {
        // Drains every pending connection in one signal and keeps only the last. The server is the
        // context object, so the lambda is dropped with it.
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket* next = server.nextPendingConnection()) {
                client = next;
                ++accepted;
            }
        });
    }
    // Port 0 lets the system choose a free port, which port() then reports.
    bool listen(quint16 port = 0) { return server.listen(QHostAddress::LocalHost, port); }
    quint16 port() const { return server.serverPort(); }
    // The count is cumulative: after one reconnect, waitForClient(2) is the call that waits for
    // it. A client must also still exist, not just have been counted.
    bool waitForClient(int count = 1, int timeoutMs = 5000) {
        return QTest::qWaitFor([this, count] { return accepted >= count && client; }, timeoutMs);
    }
    // Needs a client. flush() writes at once instead of waiting for the event loop.
    void send(const QByteArray& data) {
        client->write(data);
        client->flush();
    }
    // Keeps reading across event-loop turns until at least `count` bytes are in. It returns
    // whatever it holds at the timeout, short or long, so callers compare the exact bytes.
    QByteArray receive(qsizetype count, int timeoutMs = 3000) {
        QByteArray data;
        QTest::qWaitFor(
            [&] {
                data += client->readAll();
                return data.size() >= count;
            },
            timeoutMs);
        return data;
    }
};

// Opening applies every list it fills, so the socket connects once per change of a control
// after the port number: waits until the last of those connections stands.
bool Settle(NetworkTerminalWindow* window, TcpPeer& peer) {
    // Status texts end in the connection state, so only the suffix is checked.
    if (!QTest::qWaitFor([window] { return window->statusText().endsWith(",Connected"); }, 3000))
        return false;
    // Grace period for the extra connections made while the lists are filled.
    QTest::qWait(200);
    // False if the last accepted connection has already dropped.
    return peer.client && peer.client->state() == QAbstractSocket::ConnectedState;
}

// Binds port 0 only to learn a free port. The probe closes on return, so a connection to that port
// is refused until something listens there again.
quint16 UnusedTcpPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Collects every distinct status text the window shows until `done` holds.
QStringList WatchStatus(NetworkTerminalWindow* window,
                        const std::function<bool(const QStringList&)>& done, int timeoutMs) {
    // A status held over many polls is appended once. So the list is the sequence of changes, and
    // `done` sees it after every poll.
    QStringList seen;
    QTest::qWaitFor(
        [&] {
            const QString text = window->statusText();
            // Appends only when the text differs from the last entry.
            if (seen.isEmpty() || seen.last() != text)
                seen.append(text);
            return done(seen);
        },
        timeoutMs);
    // Returned even if `done` never held, so the caller's checks see what did appear.
    return seen;
}

// A UDP network window on a peer of 127.0.0.1. Datagrams the peer sends wait in the system
// until the window's socket takes them, so a test can hand them over without running the
// event loop (by raising the service's arrival signal itself).
struct UdpRig {
    // Declared first, so it is built before the peer socket and destroyed after it.
    TerminalFixture f;
    QUdpSocket peer;
    NetworkTerminalWindow* window = nullptr;
    // The UDP socket inside the window's SocketService that start() finds: connected and bound to
    // windowPort.
    QUdpSocket* windowSocket = nullptr;
    quint16 windowPort = 0;

    // The peer binds first because its port goes into the record. start() fails if the window
    // never reports Open, no child socket matches the port, or no refresh is seen.
    bool start(const QString& rxMode = "ASCII <CR+LF>") {
        if (!peer.bind(QHostAddress::LocalHost, 0))
            return false;
        window =
            f.open<NetworkTerminalWindow>(NetRecord("UDP", peer.localPort(), "ASCII <CR>", rxMode));
        if (!window ||
            !QTest::qWaitFor([this] { return window->statusText().endsWith(",Open"); }, 3000))
            return false;
        // windowPort comes from WindowUdpPort; the loop below then finds the connected child
        // socket bound to that port, and the last match wins.
        windowPort = WindowUdpPort(window, peer);
        for (QUdpSocket* socket : window->socket()->findChildren<QUdpSocket*>()) {
            if (socket->state() == QAbstractSocket::ConnectedState &&
                socket->localPort() == windowPort)
                windowSocket = socket;
        }
        return windowSocket && WaitForRefresh(window);
    }
    // Sends a datagram to the window and waits until the system holds it for the window.
    bool sendWaiting(const QByteArray& data) {
        // Fails on a short write or on -1, since either means no whole datagram went out.
        if (peer.writeDatagram(data, QHostAddress::LocalHost, windowPort) != data.size())
            return false;
        // Sleeps up to about 200 ms without running the event loop, so the window cannot read the
        // datagram while it waits.
        for (int i = 0; i < 200 && !windowSocket->hasPendingDatagrams(); ++i)
            QTest::qSleep(1);
        return windowSocket->hasPendingDatagrams();
    }
    // What the event loop does when the datagram's arrival is seen.
    void deliver() { emit window->socket()->dataArrival(); }
};

} // namespace

// QTest runs each private slot as one test. A slot named X_data supplies the rows that X reads
// with QFETCH.
class NetworkTerminalWindowTest : public QObject {
    Q_OBJECT
private slots:
    void connectsAndShowsStatus();
    void typedKeysReachPeer_data();
    void typedKeysReachPeer();
    void receivedLineEnds_data();
    void receivedLineEnds();
    void backspaceRewritesView();
    void floodStaysBounded();
    void terminalSendIsUnchanged();
    void peerClosingThenReconnect();
    void refusedPortShowsErrorAndRetries();
    void settingsChangeReconnectsAndRewritesRecord();
    void typingAnAddressChecksQuietly();
    void unknownProtocolNeverConnects();
    void udpExchangesDatagrams();
    void closingWindowClosesSocketAndWritesRecord();
    void peerClosingIsLeftAloneForNineTicks();
    void pastedLineBreakNeverReachesTheRecord_data();
    void pastedLineBreakNeverReachesTheRecord();
    void refreshTimerRunsOnWhileDataArrives();
    void clearDropsWaitingDataAndKeepsPreviousByte();
    void typingPastTheOutputBoundIsRefusedAndSaid();
};

void NetworkTerminalWindowTest::connectsAndShowsStatus() {
    TcpPeer peer;
    QVERIFY(peer.listen());
    TerminalFixture f;
    auto* window = f.open<NetworkTerminalWindow>(NetRecord("TCP", peer.port()));
    QVERIFY(window);
    QVERIFY(peer.waitForClient());
    // The status reads protocol, address, port and state, separated by commas.
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(),
                              QStringLiteral("TCP,127.0.0.1,%1,Connected").arg(peer.port()), 3000);
    // The status tick runs every 500 ms and keeps running while connected.
    QCOMPARE(window->statusTimer()->interval(), 500);
    QVERIFY(window->statusTimer()->isActive());
    // A standing connection is left alone by the status tick.
    QVERIFY(Settle(window, peer));
    // 1200 ms spans two 500 ms ticks, and no new connection may appear over them.
    const int accepted = peer.accepted;
    QTest::qWait(1200);
    QCOMPARE(peer.accepted, accepted);
    QVERIFY(window->statusText().endsWith(",Connected"));
}

void NetworkTerminalWindowTest::typedKeysReachPeer_data() {
    QTest::addColumn<QString>("txMode");
    QTest::addColumn<QString>("echo");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("shown");
    // Enter is sent as the transmit mode's line end. With echo on, the window's own buffer shows
    // the typed line ending in CR LF whatever that mode is. With echo off it shows nothing.
    QTest::newRow("CR, echo on") << "ASCII <CR>"
                                 << "1" << QByteArray("ab\r") << QByteArray("ab\r\n");
    QTest::newRow("LF, echo off") << "ASCII <LF>"
                                  << "0" << QByteArray("ab\n") << QByteArray();
    QTest::newRow("CR+LF, echo on") << "ASCII <CR+LF>"
                                    << "1" << QByteArray("ab\r\n") << QByteArray("ab\r\n");
}

void NetworkTerminalWindowTest::typedKeysReachPeer() {
    QFETCH(QString, txMode);
    QFETCH(QString, echo);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, shown);
    TcpPeer peer;
    QVERIFY(peer.listen());
    TerminalFixture f;
    auto* window =
        f.open<NetworkTerminalWindow>(NetRecord("TCP", peer.port(), txMode, "ASCII <CR+LF>", echo));
    QVERIFY(window);
    QVERIFY(peer.waitForClient());
    // Types only once the socket is connected, so the keys reach this peer.
    QTRY_VERIFY_WITH_TIMEOUT(window->socket()->state() == SocketService::Connected, 3000);

    TypeInto(window, QStringLiteral("ab\r"));
    // Reads exactly as many bytes as expected, so any extra or translated byte makes the compare
    // fail.
    QCOMPARE(peer.receive(sent.size()), sent);
    QVERIFY(WaitForRefresh(window));
    // Both the buffer and the rendered view must match.
    QCOMPARE(window->displayBuffer(), shown);
    QCOMPARE(ViewText(window), ConsoleViewText(shown));
}

void NetworkTerminalWindowTest::receivedLineEnds_data() {
    QTest::addColumn<QString>("rxMode");
    QTest::addColumn<QByteArray>("shown");
    // "a" CR in one read, LF "b" in the next, then "c" CR LF "d" in one read.
    QTest::newRow("CR") << "ASCII <CR>"
                        << QByteArray("a\r\n\x95"
                                      "bc\r\n\x95"
                                      "d");
    QTest::newRow("LF") << "ASCII <LF>" << QByteArray("a\x95\r\nbc\x95\r\nd");
    QTest::newRow("CR+LF") << "ASCII <CR+LF>" << QByteArray("a\r\nbc\r\nd");
}

void NetworkTerminalWindowTest::receivedLineEnds() {
    QFETCH(QString, rxMode);
    QFETCH(QByteArray, shown);
    TcpPeer peer;
    QVERIFY(peer.listen());
    TerminalFixture f;
    auto* window =
        f.open<NetworkTerminalWindow>(NetRecord("TCP", peer.port(), "ASCII <CR>", rxMode));
    QVERIFY(window);
    QVERIFY(peer.waitForClient());

    peer.send("a\r");
    // After "a\r" only the 'a' is certain to show: in CR+LF mode the CR waits for its LF.
    QTRY_VERIFY(window->displayBuffer().startsWith('a'));
    QVERIFY(WaitForRefresh(window)); // the view now shows the first part
    peer.send("\nb");
    QTRY_VERIFY(window->displayBuffer().endsWith('b'));
    peer.send("c\r\nd");
    QTRY_VERIFY(window->displayBuffer().endsWith('d'));
    QVERIFY(WaitForRefresh(window));
    QCOMPARE(window->displayBuffer(), shown);
    QCOMPARE(ViewText(window), ConsoleViewText(shown));
}

// Checks that backspaces from the peer rewrite the view, not just append to it, and that plain
// appending still works after the rewrite.
void NetworkTerminalWindowTest::backspaceRewritesView() {
    TcpPeer peer;
    QVERIFY(peer.listen());
    TerminalFixture f;
    auto* window = f.open<NetworkTerminalWindow>(NetRecord("TCP", peer.port()));
    QVERIFY(window);
    QVERIFY(peer.waitForClient());
    peer.send("line\r\nabc");
    QTRY_VERIFY(window->displayBuffer().endsWith("abc"));
    QVERIFY(WaitForRefresh(window));
    peer.send("\b\b\b\bx"); // takes "abc" and the line break's LF
    QTRY_VERIFY(window->displayBuffer().endsWith('x'));
    QVERIFY(WaitForRefresh(window));
    // The LF was one of the four bytes removed, so the CR stays alone before x.
    QCOMPARE(window->displayBuffer(), QByteArray("line\rx"));
    QCOMPARE(ViewText(window), ConsoleViewText(QByteArray("line\rx")));
    peer.send("yz");
    QTRY_VERIFY(window->displayBuffer().endsWith("yz"));
    QVERIFY(WaitForRefresh(window));
    // Text added after a rewrite follows on from the rewritten line.
    QCOMPARE(ViewText(window), ConsoleViewText(QByteArray("line\rxyz")));
}

void NetworkTerminalWindowTest::floodStaysBounded() {
    TcpPeer peer;
    QVERIFY(peer.listen());
    TerminalFixture f;
    auto* window = f.open<NetworkTerminalWindow>(NetRecord("TCP", peer.port()));
    QVERIFY(window);
    QVERIFY(peer.waitForClient());

    // 2 MB of text: first without any line feed, then lines.
    QByteArray noLines;
    // 1,000,000 letters with no line end.
    for (int i = 0; i < 1000000; ++i)
        noLines.append(char('A' + i % 26));
    QByteArray lines;
    // 20,000 lines of 49 characters plus CR LF, 51 bytes each, 1,020,000 bytes in all.
    for (int i = 0; i < 20000; ++i)
        lines.append(QByteArray::number(i).rightJustified(49, '.') + "\r\n");
    // After every tick the buffer is within the bound and the view shows exactly the buffer.
    qsizetype largestAfterTick = 0;
    int ticks = 0;
    int viewMismatches = 0;
    // Runs on every refresh tick and records the largest buffer and any tick where the view
    // differs from the buffer.
    QObject::connect(window->refreshTimer(), &QTimer::timeout, window, [&] {
        ++ticks;
        largestAfterTick = std::max(largestAfterTick, window->displayBuffer().size());
        if (ViewText(window) != ConsoleViewText(window->displayBuffer()))
            ++viewMismatches;
    });
    // In pieces, so that the flood spans many ticks.
    const QByteArray flood = noLines + lines;
    // About 62 pieces of 32 KiB with 2 ms pauses, so the data arrives over many ticks rather than
    // in one read.
    for (qsizetype at = 0; at < flood.size(); at += 32 * 1024) {
        peer.send(flood.mid(at, 32 * 1024));
        QTest::qWait(2);
    }
    // The last 60 bytes span more than one 51-byte line, so this waits for the very end of the
    // flood.
    QTRY_VERIFY_WITH_TIMEOUT(window->displayBuffer().endsWith(lines.right(60)), 20000);
    QVERIFY(WaitForRefresh(window));
    QVERIFY(ticks > 1);
    QCOMPARE(viewMismatches, 0);
    QVERIFY(largestAfterTick > 0);
    QVERIFY(largestAfterTick <= kConsoleHardBound);
    QVERIFY(window->displayBuffer().size() <= kConsoleHardBound);
    // The buffer must be a tail of the line text: trimming drops from the front, and none of the
    // letter run survives.
    QVERIFY(lines.endsWith(window->displayBuffer()));
    QCOMPARE(ViewText(window), ConsoleViewText(window->displayBuffer()));
}

void NetworkTerminalWindowTest::terminalSendIsUnchanged() {
    TcpPeer peer;
    QVERIFY(peer.listen());
    TerminalFixture f;
    auto* window = f.open<NetworkTerminalWindow>(
        NetRecord("TCP", peer.port(), "ASCII <CR+LF>", "ASCII <CR+LF>", "1"));
    QVERIFY(window);
    QVERIFY(peer.waitForClient());
    QTRY_VERIFY_WITH_TIMEOUT(window->socket()->state() == SocketService::Connected, 3000);
    // CR, NUL and 0xff, with the length given, so the NUL byte is kept.
    const QByteArray data("raw\r\x00\xff", 6);
    // sendData passes bytes through unchanged. The CR is not turned into CR LF, and nothing is
    // echoed even though echo is on.
    QVERIFY(window->sendData(data));
    QCOMPARE(peer.receive(data.size()), data);
    QVERIFY(window->displayBuffer().isEmpty());

    peer.client->close();
    QTRY_VERIFY_WITH_TIMEOUT(window->socket()->state() != SocketService::Connected, 3000);
    // Closed on the window's side as well, so sendData has no socket to write to.
    window->socket()->close();
    QString error;
    // A failed send returns false and puts a reason in `error`.
    QVERIFY(!window->sendData("x", &error));
    QVERIFY(!error.isEmpty());
}

void NetworkTerminalWindowTest::peerClosingThenReconnect() {
    TcpPeer peer;
    QVERIFY(peer.listen());
    TerminalFixture f;
    auto* window = f.open<NetworkTerminalWindow>(NetRecord("TCP", peer.port()));
    QVERIFY(window);
    QVERIFY(peer.waitForClient());
    QVERIFY(Settle(window, peer));
    const int accepted = peer.accepted;

    // A graceful close from the peer, which the window sees as the peer closing.
    peer.client->disconnectFromHost();
    const QStringList seen = WatchStatus(
        window,
        [](const QStringList& s) { return s.size() > 2 && s.last().endsWith(",Connected"); },
        12000);
    // Connected, then "Peer is closing the connection" for about five seconds, then "Closed"
    // once, then connected again.
    QStringList endings;
    for (const QString& text : seen)
        endings.append(text.section(u',', 3));
    const qsizetype closing = endings.indexOf(QStringLiteral("Peer is closing the connection"));
    const qsizetype closed = endings.indexOf(QStringLiteral("Closed"));
    // closing > 0 means the close came after the first recorded state, Connected.
    QVERIFY2(closing > 0 && closed > closing, qPrintable(seen.join(" / ")));
    QVERIFY2(endings.last() == QStringLiteral("Connected"), qPrintable(seen.join(" / ")));
    // Exactly one new connection came back.
    QCOMPARE(peer.accepted, accepted + 1);
}

void NetworkTerminalWindowTest::refusedPortShowsErrorAndRetries() {
    const quint16 port = UnusedTcpPort();
    TerminalFixture f;
    auto* window = f.open<NetworkTerminalWindow>(NetRecord("TCP", port));
    QVERIFY(window);
    const QStringList seen = WatchStatus(
        window, [](const QStringList& s) { return s.count(s.last()) > 0 && s.size() >= 4; }, 5000);
    QStringList endings;
    for (const QString& text : seen)
        endings.append(text.section(u',', 3));
    // Two Errors in the sequence show that the window tried more than once.
    QVERIFY2(endings.count(QStringLiteral("Error")) >= 2, qPrintable(seen.join(" / ")));
    QVERIFY2(endings.contains(QStringLiteral("Closed")), qPrintable(seen.join(" / ")));
    // A refused connection shows only in the status, never in a prompt.
    QVERIFY(f.prompts.shown.isEmpty());

    // Once something listens there, a later attempt connects.
    TcpPeer peer;
    QVERIFY(peer.listen(port));
    // Up to 4 s, so that a later retry can reach the new listener.
    QVERIFY(peer.waitForClient(1, 4000));
    QTRY_VERIFY_WITH_TIMEOUT(window->statusText().endsWith(",Connected"), 3000);
}

void NetworkTerminalWindowTest::settingsChangeReconnectsAndRewritesRecord() {
    TcpPeer peer;
    QVERIFY(peer.listen());
    TerminalFixture f;
    QString key;
    // `key` receives the record's key, used later to read the stored record.
    auto* window = f.open<NetworkTerminalWindow>(NetRecord("TCP", peer.port()), &key);
    QVERIFY(window);
    QVERIFY(peer.waitForClient());
    QVERIFY(Settle(window, peer));
    const int accepted = peer.accepted;
    QPointer<QTcpSocket> first = peer.client;

    auto* rxMode = window->findChild<QComboBox*>(QStringLiteral("cmbMode1"));
    QVERIFY(rxMode);
    // Index 1 is the "ASCII <LF>" receive mode, as the record check below shows.
    rxMode->setCurrentIndex(1);
    // Changing the mode makes exactly one new connection.
    QVERIFY(peer.waitForClient(accepted + 1));
    // The earlier connection is closed or already deleted.
    QTRY_VERIFY(!first || first->state() == QAbstractSocket::UnconnectedState);
    QCOMPARE(SplitRecord(f.recordOf(key)).at(EthernetField::ModeRx), QStringLiteral("ASCII <LF>"));
    // The navigator's node text follows the change as well.
    QVERIFY(f.main->navigator()->nodeTexts().contains(QStringLiteral("Mode RX: ASCII <LF>")));

    auto* echo = window->findChild<QCheckBox*>(QStringLiteral("chkLocalEcho"));
    // The echo box also reconnects and writes its field.
    echo->setChecked(true);
    QVERIFY(peer.waitForClient(accepted + 2));
    QCOMPARE(SplitRecord(f.recordOf(key)).at(EthernetField::LocalEcho), QStringLiteral("1"));
}

void NetworkTerminalWindowTest::typingAnAddressChecksQuietly() {
    TcpPeer peer;
    QVERIFY(peer.listen());
    TerminalFixture f;
    QString key;
    // The address field is empty, so the window starts with nowhere to connect.
    auto* window = f.open<NetworkTerminalWindow>(
        QStringLiteral("ETHERNET|Net|TCP||%1|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0")
            .arg(peer.port()),
        &key);
    QVERIFY(window);
    auto* address = window->findChild<QLineEdit*>(QStringLiteral("txtIpAddress"));
    QVERIFY(address);
    // Typed one character at a time, so each partial address is checked on the way, and none of
    // them may raise a prompt.
    QTest::keyClicks(address, QStringLiteral("127.0.0.1"));
    QVERIFY(peer.waitForClient());
    QVERIFY(f.prompts.shown.isEmpty());
    QCOMPARE(SplitRecord(f.recordOf(key)).at(EthernetField::IpAddress),
             QStringLiteral("127.0.0.1"));

    // A text that fails the check leaves the connection alone.
    QTest::keyClicks(address, QStringLiteral("|"));
    // Longer than one 500 ms status tick.
    QTest::qWait(600);
    QCOMPARE(peer.accepted, 1);
    QVERIFY(window->statusText().endsWith(",Connected"));
    QVERIFY(f.prompts.shown.isEmpty());
}

void NetworkTerminalWindowTest::unknownProtocolNeverConnects() {
    TcpPeer peer;
    QVERIFY(peer.listen());
    TerminalFixture f;
    // A protocol that is neither TCP nor UDP.
    auto* window = f.open<NetworkTerminalWindow>(NetRecord("SCTP", peer.port()));
    QVERIFY(window);
    // Two status ticks pass, and neither connects.
    QTest::qWait(1200);
    QCOMPARE(peer.accepted, 0);
    QVERIFY(window->statusText().endsWith(",Closed"));
}

void NetworkTerminalWindowTest::udpExchangesDatagrams() {
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    TerminalFixture f;
    // LF transmit mode, so Enter goes out as "\n".
    auto* window = f.open<NetworkTerminalWindow>(NetRecord("UDP", peer.localPort(), "ASCII <LF>"));
    QVERIFY(window);
    // UDP reports Open rather than Connected.
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(),
                              QStringLiteral("UDP,127.0.0.1,%1,Open").arg(peer.localPort()), 2000);

    TypeInto(window, QStringLiteral("hi\r"));
    QByteArray received;
    QHostAddress from;
    quint16 fromPort = 0;
    // The lambda is called on every retry. It gathers all waiting datagrams and keeps the sender's
    // address for the reply.
    QTRY_VERIFY([&] {
        while (peer.hasPendingDatagrams()) {
            // Sized to the waiting datagram so it is read whole.
            QByteArray datagram(int(peer.pendingDatagramSize()), 0);
            peer.readDatagram(datagram.data(), datagram.size(), &from, &fromPort);
            received += datagram;
        }
        return received.size() >= 3;
    }());
    QCOMPARE(received, QByteArray("hi\n"));

    peer.writeDatagram("back\r\n", from, fromPort);
    // CR LF in CR+LF receive mode reaches the buffer unchanged.
    QTRY_COMPARE(window->displayBuffer(), QByteArray("back\r\n"));
}

void NetworkTerminalWindowTest::closingWindowClosesSocketAndWritesRecord() {
    TcpPeer peer;
    QVERIFY(peer.listen());
    TerminalFixture f;
    QString key;
    auto* window = f.open<NetworkTerminalWindow>(NetRecord("TCP", peer.port()), &key);
    QVERIFY(window);
    QVERIFY(peer.waitForClient());
    QPointer<QTcpSocket> client = peer.client;
    // Closing the window's subwindow must close its socket.
    SubWindowOf(window)->close();
    // The peer's end is unconnected, or the socket is already deleted.
    QTRY_VERIFY(!client || client->state() == QAbstractSocket::UnconnectedState);
    // The first eight fields are stored just as they were opened.
    QCOMPARE(SplitRecord(f.recordOf(key)).mid(0, 8).join(u'|'),
             QStringLiteral("ETHERNET|Net|TCP|127.0.0.1|%1|ASCII <CR>|ASCII <CR+LF>|0")
                 .arg(peer.port()));
    // No window stays registered under the key.
    QVERIFY(!f.main->terminalWindowByTag(key));
}

void NetworkTerminalWindowTest::peerClosingIsLeftAloneForNineTicks() {
    TcpPeer peer;
    QVERIFY(peer.listen());
    TerminalFixture f;
    auto* window = f.open<NetworkTerminalWindow>(NetRecord("TCP", peer.port()));
    QVERIFY(window);
    QVERIFY(peer.waitForClient());
    QVERIFY(Settle(window, peer));
    // The ticks are counted here by hand.
    window->statusTimer()->stop();
    const int accepted = peer.accepted;
    peer.client->disconnectFromHost();
    SocketService* socket = window->socket();
    // The peer's close has reached the window.
    QTRY_COMPARE(socket->state(), int(SocketService::PeerClosing));

    const QString closing =
        QStringLiteral("TCP,127.0.0.1,%1,Peer is closing the connection").arg(peer.port());
    // Nine ticks leave the socket in PeerClosing. At the 500 ms interval, the tenth tick comes
    // after about five seconds.
    for (int tick = 1; tick <= 9; ++tick) {
        window->showSettings();
        QCOMPARE(window->statusText(), closing);
        QVERIFY2(socket->state() == SocketService::PeerClosing, qPrintable(QString::number(tick)));
    }
    window->showSettings(); // the tenth closes the socket
    QCOMPARE(window->statusText(), closing);
    QCOMPARE(socket->state(), int(SocketService::Closed));
    window->showSettings(); // and the next one connects again
    QVERIFY(peer.waitForClient(accepted + 1));
}

void NetworkTerminalWindowTest::pastedLineBreakNeverReachesTheRecord_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("kept");
    // A paste keeps the text up to its first line break and drops the rest.
    QTest::newRow("address with CR LF")
        << "txtIpAddress" << int(EthernetField::IpAddress) << "127.0.0.1\r\n"
        << "127.0.0.1";
    QTest::newRow("address with a line after it")
        << "txtIpAddress" << int(EthernetField::IpAddress) << "127.0.0.1\nrest"
        << "127.0.0.1";
    // %1 is filled with the peer's port in the test.
    QTest::newRow("port with LF") << "txtPortNumber" << int(EthernetField::PortNumber) << "%1\n"
                                  << "%1";
}

void NetworkTerminalWindowTest::pastedLineBreakNeverReachesTheRecord() {
    QFETCH(QString, box);
    QFETCH(int, field);
    QFETCH(QString, pasted);
    QFETCH(QString, kept);
    TcpPeer peer;
    QVERIFY(peer.listen());
    TerminalFixture f;
    StartUp(*f.main); // an empty settings folder: written at exit, read by the next start
    QString key;
    auto* window = f.open<NetworkTerminalWindow>(NetRecord("TCP", peer.port()), &key);
    QVERIFY(window);
    QVERIFY(peer.waitForClient());
    auto* edit = window->findChild<QLineEdit*>(box);
    QVERIFY(edit);
    // Fills in the port for the port row; the address rows have no %1.
    pasted = pasted.arg(peer.port());
    kept = kept.arg(peer.port());
    QApplication::clipboard()->setText(pasted);
    // A platform without a clipboard skips the test rather than failing it.
    if (QApplication::clipboard()->text() != pasted)
        QSKIP("no clipboard on this platform");
    // Selecting all first makes the paste replace the text.
    edit->selectAll();
    edit->paste();
    QCOMPARE(edit->text(), kept);
    // Closing writes the record.
    SubWindowOf(window)->close();
    const QString record = f.recordOf(key);
    // The record must still be valid and hold no line break.
    QVERIFY(IsValidRecord(record));
    QVERIFY(!record.contains(u'\r') && !record.contains(u'\n'));
    QCOMPARE(SplitRecord(record).at(field), kept);
    // The terminal comes back after a restart.
    f.main->close();
    MainWindow next;
    StartUp(next);
    QCOMPARE(next.navigator()->terminalRecords(), QStringList{record});
}

void NetworkTerminalWindowTest::refreshTimerRunsOnWhileDataArrives() {
    // A steady stream must still be shown every 20 ms: data arriving while the refresh timer
    // runs does not start its interval again.
    UdpRig rig;
    QVERIFY(rig.start());
    QTimer* timer = rig.window->refreshTimer();
    // "a" is handed over with no event loop in between.
    QVERIFY(rig.sendWaiting("a"));
    rig.deliver();
    // The first arrival starts the refresh timer.
    QVERIFY(timer->isActive());
    QTest::qSleep(15); // no event runs: the timer cannot fire meanwhile
    QVERIFY(rig.sendWaiting("b"));
    rig.deliver();
    // Each arrival appends at once, before any refresh.
    QCOMPARE(rig.window->displayBuffer(), QByteArray("ab"));
    QVERIFY(timer->isActive());
    // 20 ms less the 15 ms slept leaves about 5 ms. If the second arrival had restarted the
    // interval, nearly 20 would remain, so 10 allows slack and still tells the two apart.
    QVERIFY2(timer->remainingTime() <= 10, qPrintable(QString::number(timer->remainingTime())));
}

void NetworkTerminalWindowTest::clearDropsWaitingDataAndKeepsPreviousByte() {
    UdpRig rig;
    QVERIFY(rig.start("ASCII <CR+LF>"));
    // In CR+LF mode a CR alone shows nothing; the LF that completes it comes after Clear.
    QVERIFY(rig.sendWaiting("line\r"));
    rig.deliver();
    // The CR is held back, waiting for its LF.
    QCOMPARE(rig.window->displayBuffer(), QByteArray("line"));
    QVERIFY(WaitForRefresh(rig.window));

    // Data waiting in the socket when Clear Buffers runs is dropped with the console.
    QVERIFY(rig.sendWaiting("stale"));
    // Runs the Clear Buffers command as the main window would.
    ClearActiveBuffers(rig.f.main->commandContext());
    // Clearing asks nothing.
    QVERIFY(rig.f.prompts.shown.isEmpty());
    // The waiting "stale" datagram is gone with the console.
    QCOMPARE(rig.window->displayBuffer(), QByteArray());

    // The byte before Clear still counts: this LF pairs with the CR into a line break instead
    // of showing as a stray mark.
    QVERIFY(rig.sendWaiting("\nnext"));
    QTRY_COMPARE(rig.window->displayBuffer(), QByteArray("\r\nnext"));
    QVERIFY(WaitForRefresh(rig.window));
    // The view shows the CR LF pair as one line break.
    QCOMPARE(ViewText(rig.window), QStringLiteral("\nnext"));
}

void NetworkTerminalWindowTest::typingPastTheOutputBoundIsRefusedAndSaid() {
    // The peer reads nothing until this test calls readAll.
    StalledTcpPeer peer;
    QVERIFY(peer.listen());
    TerminalFixture f;
    auto* window = f.open<NetworkTerminalWindow>(
        NetRecord("TCP", peer.port(), "ASCII <CR>", "ASCII <CR+LF>", "1"));
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(window->statusText().endsWith(",Connected"), 3000);
    QTest::qWait(200); // the last of the connections made while the lists were filled
    QVERIFY(peer.client() && peer.client()->state() == QAbstractSocket::ConnectedState);
    QVERIFY(WaitForRefresh(window));
    // The limit on pending output, derived from the line speed.
    const qint64 bound = PendingOutputBound(window->lineBytesPerSecond());
    // Fills pending output to three bytes short of the limit and returns the bytes it queued.
    const QByteArray filler = FillOutputTo(*window, bound - 3);
    QVERIFY(!filler.isEmpty());
    auto* note = window->findChild<QLabel*>("sbrTerminalOutput");
    // The notice stays hidden while nothing has been refused.
    QVERIFY(note && !note->isVisible());

    // Three keys still fit; the others are refused, not echoed, and counted where the user
    // sees it, once for all of them.
    TypeInto(window, QStringLiteral("abcdef"));
    // Three keys fill pending output exactly to the limit: bound − 3 + 3.
    QCOMPARE(window->pendingOutput(), bound);
    QVERIFY(note->isVisible());
    // The three refused keys are "def".
    QCOMPARE(note->text(), QStringLiteral("Output full: 3 typed keys not sent"));
    // The tooltip states the limit as a number.
    QVERIFY(note->toolTip().contains(QString::number(bound)));
    // Echo shows only the keys that were taken.
    QCOMPARE(window->displayBuffer(), QByteArray("abc"));

    // What was taken arrives whole and in order; typing works again once the line is free.
    const QByteArray taken = filler + "abc";
    QVERIFY(peer.readAll(taken.size()) == taken);
    // Pending output drains to zero once the peer reads.
    QTRY_COMPARE(window->pendingOutput(), qint64(0));
    TypeInto(window, QStringLiteral("z"));
    // A key that is sent hides the notice again.
    QVERIFY(!note->isVisible());
    QVERIFY(peer.readAll(taken.size() + 1) == taken + "z");
    // "z" follows the earlier echo in the buffer.
    QCOMPARE(window->displayBuffer(), QByteArray("abcz"));
}

// Creates the application object and runs every test slot.
QTEST_MAIN(NetworkTerminalWindowTest)
#include "tst_networkterminalwindow.moc"
