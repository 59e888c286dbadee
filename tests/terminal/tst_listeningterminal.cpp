// Network terminals that listen: a TCP server with several real clients and a UDP listener,
// all on 127.0.0.1; the status and console marks they show; the setting kept beside the record.

#include "channels/lineend.h"
#include "channels/socketlistener.h"
#include "channels/socketservice.h"
#include "commands/sendfile.h"
#include "dialogs/progresswindow.h"
#include "terminal/networkextras.h"
#include "terminal/networkterminalwindow.h"
#include "text/viewrenderer.h"

#include "terminal/terminalfixture.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QNetworkDatagram>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Upper bound for every wait in these tests that has no timeout of its own.
constexpr int kWaitMs = 5000;

// A network terminal record with protocol, address and port filled in; every other field is the
// same for all tests.
QString NetRecord(const QString& protocol, quint16 port, const QString& address = "127.0.0.1") {
    return QStringLiteral("ETHERNET|Net|%1|%2|%3|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0")
        .arg(protocol, address)
        .arg(port);
}

// A port of 127.0.0.1 that nobody uses right now.
quint16 FreePort() {
    // Port 0 lets the system choose; the probe closes when it goes out of scope, leaving the port
    // free, though nothing reserves it until the terminal binds it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString ReasonShown(const ConsoleWindow* window) {
    // An empty string when the panel is missing or hidden, so tests can compare with QString().
    const auto* panel = window->findChild<QLabel*>(QStringLiteral("sbrTerminalReason"));
    return panel && panel->isVisibleTo(window) ? panel->text() : QString();
}

// The client's local port is what the server sees as its peer, and every client connects over
// loopback, so the address is always 127.0.0.1.
QString PeerOf(const QAbstractSocket& socket) {
    return QStringLiteral("127.0.0.1:%1").arg(socket.localPort());
}

// A network terminal on a free port of 127.0.0.1, switched to listening.
struct ListenRig {
    // Test fixture that opens the terminal; its main window, records and prompts are what the
    // tests check.
    TerminalFixture f;
    // Filled by open with the terminal's key, which extras and records are looked up by.
    QString key;
    // Chosen when the rig is built, before any window exists.
    quint16 port = FreePort();
    NetworkTerminalWindow* window = nullptr;

    bool start(const QString& protocol, const QString& address = "127.0.0.1") {
        window = f.open<NetworkTerminalWindow>(NetRecord(protocol, port, address), &key);
        if (!window)
            return false;
        // Listening is a checkable action; triggering it switches the terminal from connecting to
        // listening.
        window->listenAction()->trigger();
        // False if the status never shows the listening state within kWaitMs.
        return waitForStatus(QStringLiteral(",Listening,"));
    }
    bool waitForStatus(const QString& part, int timeoutMs = kWaitMs) {
        return QTest::qWaitFor([&] { return window->statusText().contains(part); }, timeoutMs);
    }
    bool waitForView(const QByteArray& part) {
        // The display buffer holds what clients sent together with the console's notes about them.
        return QTest::qWaitFor([&] { return window->displayBuffer().contains(part); }, kWaitMs);
    }
};

// Null when the connection is not made within kWaitMs, so callers QVERIFY the result.
std::unique_ptr<QTcpSocket> ConnectClient(quint16 port) {
    auto client = std::make_unique<QTcpSocket>();
    client->connectToHost(QHostAddress::LocalHost, port);
    if (!client->waitForConnected(kWaitMs))
        return nullptr;
    return client;
}

QByteArray ReadFrom(QAbstractSocket& socket, qsizetype count) {
    QByteArray data;
    // Collects until at least count bytes have come or the wait ends, so the result may be shorter
    // or longer than count.
    const bool enough = QTest::qWaitFor(
        [&] {
            data += socket.readAll();
            return data.size() >= count;
        },
        kWaitMs);
    Q_UNUSED(enough); // the caller compares what came
    return data;
}

} // namespace

class ListeningTerminalTest : public QObject {
    Q_OBJECT
private slots:
    void listenAddress_data();
    void listenAddress();
    void statusText_data();
    void statusText();
    void clientNote_data();
    void clientNote();
    void tcpServerServesEveryClient();
    void notesAreNoClientBytes();
    void serverKeepsAtMostItsClients();
    void stalledClientIsDroppedOthersGetAll();
    void vanishedClientIsDropped();
    void portInUseSaysWhyAndRetries();
    void udpListenerAnswersLastSender();
    void settingKeptBesideUntouchedRecord_data();
    void settingKeptBesideUntouchedRecord();
    void switchingOffConnectsAgain();
};

void ListeningTerminalTest::listenAddress_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("bound");
    // Typed text is trimmed, and an empty or blank box falls back to 127.0.0.1.
    QTest::newRow("empty box") << "" << "127.0.0.1";
    QTest::newRow("blanks only") << "  " << "127.0.0.1";
    QTest::newRow("another address") << " 192.168.1.20 " << "192.168.1.20";
    QTest::newRow("every interface, typed") << "0.0.0.0" << "0.0.0.0";
}

void ListeningTerminalTest::listenAddress() {
    QFETCH(QString, typed);
    QFETCH(QString, bound);
    QCOMPARE(ListenAddress(typed), bound);
}

void ListeningTerminalTest::statusText_data() {
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("peers");
    QTest::addColumn<QString>("text");
    const QStringList five{"127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:3", "127.0.0.1:4",
                           "127.0.0.1:5"};
    // Status fields: protocol label, address, port, state, then the clients part.
    QTest::newRow("no clients") << int(SocketService::Tcp) << "127.0.0.1"
                                << int(SocketService::Listening) << QStringList()
                                << "TCP server,127.0.0.1,5000,Listening,no clients";
    QTest::newRow("one client") << int(SocketService::Tcp) << "127.0.0.1"
                                << int(SocketService::Listening) << five.mid(0, 1)
                                << "TCP server,127.0.0.1,5000,Listening,1 client: 127.0.0.1:1";
    QTest::newRow("two clients")
        << int(SocketService::Tcp) << "127.0.0.1" << int(SocketService::Listening)
        << five.mid(0, 2)
        << "TCP server,127.0.0.1,5000,Listening,2 clients: 127.0.0.1:1, 127.0.0.1:2";
    // Only the first three peers are named; the rest are counted, here "and 2 more".
    QTest::newRow("five clients, three named")
        << int(SocketService::Tcp) << "127.0.0.1" << int(SocketService::Listening) << five
        << "TCP server,127.0.0.1,5000,Listening,5 clients: 127.0.0.1:1, 127.0.0.1:2, "
           "127.0.0.1:3 and 2 more";
    QTest::newRow("every interface")
        << int(SocketService::Tcp) << "0.0.0.0" << int(SocketService::Listening) << QStringList()
        << "TCP server,0.0.0.0 (all interfaces),5000,Listening,no clients";
    // In the Error state the status ends at the state, with no clients part.
    QTest::newRow("cannot bind") << int(SocketService::Tcp) << "10.1.2.3"
                                 << int(SocketService::Error) << QStringList()
                                 << "TCP server,10.1.2.3,5000,Error";
    QTest::newRow("UDP, nobody yet") << int(SocketService::Udp) << "127.0.0.1"
                                     << int(SocketService::Listening) << QStringList()
                                     << "UDP listener,127.0.0.1,5000,Listening,no datagram yet";
    // A UDP listener names only the sender it answers, here the one peer given.
    QTest::newRow("UDP, last sender")
        << int(SocketService::Udp) << "127.0.0.1" << int(SocketService::Listening)
        << five.mid(1, 1) << "UDP listener,127.0.0.1,5000,Listening,answering 127.0.0.1:2";
}

void ListeningTerminalTest::statusText() {
    QFETCH(int, protocol);
    QFETCH(QString, address);
    QFETCH(int, state);
    QFETCH(QStringList, peers);
    QFETCH(QString, text);
    // Port 5000 is fixed for every row.
    QCOMPARE(ListenStatusText(protocol, address, 5000, state, peers), text);
}

void ListeningTerminalTest::clientNote_data() {
    QTest::addColumn<int>("event");
    QTest::addColumn<QString>("note");
    QTest::newRow("first data") << int(ClientEvent::Connected) << "[client 127.0.0.1:7 connected]";
    QTest::newRow("left") << int(ClientEvent::Left) << "[client 127.0.0.1:7 left]";
    QTest::newRow("refused") << int(ClientEvent::Refused)
                             << "[client 127.0.0.1:7 refused: the server has its most clients]";
    QTest::newRow("dropped") << int(ClientEvent::Dropped)
                             << "[client 127.0.0.1:7 dropped: it does not read what is sent]";
}

void ListeningTerminalTest::clientNote() {
    QFETCH(int, event);
    QFETCH(QString, note);
    QCOMPARE(ClientNote(QStringLiteral("127.0.0.1:7"), ClientEvent(event)), note);
}

void ListeningTerminalTest::tcpServerServesEveryClient() {
    ListenRig rig;
    QVERIFY(rig.start("TCP"));
    QCOMPARE(rig.window->statusText(),
             QStringLiteral("TCP server,127.0.0.1,%1,Listening,no clients").arg(rig.port));

    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(ConnectClient(rig.port));
        QVERIFY(clients.back());
    }
    // Polled until the server has taken in all three; connecting alone does not guarantee the
    // server has accepted them.
    QVERIFY(rig.waitForStatus(QStringLiteral(",Listening,3 clients: ")));
    for (const auto& client : clients)
        QVERIFY(rig.window->statusText().contains(PeerOf(*client)));

    // Every client's data in arrival order, each client announced before its first data only.
    const QList<int> order{1, 0, 1, 2};
    QByteArray expected;
    QStringList announced;
    for (const int i : order) {
        const QByteArray line = "line " + QByteArray::number(i) + "\r\n";
        if (!announced.contains(PeerOf(*clients[i]))) {
            announced.append(PeerOf(*clients[i]));
            expected += "[client " + PeerOf(*clients[i]).toLatin1() + " connected]\r\n";
        }
        expected += line;
        clients[i]->write(line);
        // Waiting after each write makes the arrival order the write order.
        QVERIFY(rig.waitForView(expected));
    }
    // Exact equality: no note or byte beyond those expected.
    QCOMPARE(rig.window->displayBuffer(), expected);

    // Typed keys and the window's sends reach every client.
    TypeInto(rig.window, QStringLiteral("hi\r"));
    QVERIFY(rig.window->sendData("more"));
    for (const auto& client : clients)
        QCOMPARE(ReadFrom(*client, 7), QByteArray("hi\rmore"));
}

void ListeningTerminalTest::vanishedClientIsDropped() {
    ListenRig rig;
    QVERIFY(rig.start("TCP"));
    auto stays = ConnectClient(rig.port);
    auto goes = ConnectClient(rig.port);
    QVERIFY(stays && goes);
    QVERIFY(rig.waitForStatus(QStringLiteral(",2 clients: ")));
    const QString gone = PeerOf(*goes);
    // Data from this client earns it a "connected" note, so its leaving is noted too.
    goes->write("half");
    QVERIFY(rig.waitForView("half"));

    goes->abort(); // gone without a word
    QVERIFY(rig.waitForStatus(QStringLiteral(",1 client: ") + PeerOf(*stays)));
    // "half" had no line end, yet the note begins on a line of its own.
    QVERIFY(rig.waitForView("half\r\n[client " + gone.toLatin1() + " left]\r\n"));
    // A client that sent nothing leaves no line; the one still there goes on.
    QVERIFY(rig.window->sendData("on"));
    QCOMPARE(ReadFrom(*stays, 2), QByteArray("on"));
    stays->disconnectFromHost();
    QVERIFY(rig.waitForStatus(QStringLiteral(",Listening,no clients")));
    // The client that stayed never sent data, so it got no note when it joined or when it left.
    QVERIFY(!rig.window->displayBuffer().contains(PeerOf(*stays).toLatin1()));

    // With nobody there a send is refused, as on a closed socket.
    QString error;
    // With no client connected the send fails and error is filled in.
    QVERIFY(!rig.window->sendData("x", &error));
    QVERIFY(!error.isEmpty());
}

// What the console notes of its clients is drawn apart from what they send, and is never taken
// for their bytes: the raw log, the hex view, the byte signal and a raw log file hold exactly
// what the clients sent, even when a client sends text that looks like a note.
void ListeningTerminalTest::notesAreNoClientBytes() {
    ListenRig rig;
    QVERIFY(rig.start("TCP"));
    QTemporaryDir files;
    const QString rawPath = files.filePath(QStringLiteral("raw.log"));
    // The raw log starts before any client connects, so it must hold every byte they send.
    QVERIFY(rig.window->startLog(rawPath));
    QByteArray signalled;
    connect(rig.window, &ConsoleWindow::bytesReceived, this,
            [&](const QByteArray& bytes, qint64) { signalled += bytes; });

    auto honest = ConnectClient(rig.port);
    auto forger = ConnectClient(rig.port);
    QVERIFY(honest && forger);
    // Client text shaped exactly like a note, naming an address no client uses.
    const QByteArray forged = "[client 10.9.8.7:6 connected]\r\n";
    honest->write("half");
    QVERIFY(rig.waitForView("half"));
    forger->write(forged);
    QVERIFY(rig.waitForView(forged));
    const QString honestPeer = PeerOf(*honest);
    const QString forgerPeer = PeerOf(*forger);
    honest->abort();
    const QString left = QStringLiteral("[client %1 left]").arg(honestPeer);
    QVERIFY(rig.waitForView(left.toLatin1()));

    // Exactly the clients' bytes in arrival order, with no note text.
    const QByteArray sent = "half" + forged;
    QCOMPARE(rig.window->rawLog().bytes(), sent);
    QCOMPARE(signalled, sent);
    rig.window->stopLog();
    QFile raw(rawPath);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    QCOMPARE(raw.readAll(), sent);

    // The plain view: each note on a line of its own, in the note colour; the forged one not.
    QVERIFY(WaitForRefresh(rig.window));
    const QString shown = ViewText(rig.window);
    const QString connected = QStringLiteral("[client %1 connected]").arg(honestPeer);
    // Each note is on its own line: honest's connected note, "half", forger's connected note, the
    // forged text without its CRLF, and the note of honest leaving.
    QCOMPARE(shown, connected + "\nhalf\n" +
                        QStringLiteral("[client %1 connected]\n").arg(forgerPeer) +
                        QString::fromLatin1(forged).chopped(2) + "\n" + left + "\n");
    QTextDocument* document = rig.window->view()->document();
    // QTextCursor::charFormat gives the format of the character before the cursor, so position + 1
    // reads the character at position.
    const auto colourAt = [document](qsizetype position) {
        QTextCursor cursor(document);
        cursor.setPosition(int(position) + 1);
        return cursor.charFormat().foreground().color();
    };
    const QColor noteColour = NoteFormat().foreground().color();
    QCOMPARE(colourAt(0), noteColour);
    QCOMPARE(colourAt(shown.indexOf(left)), noteColour);
    QVERIFY(colourAt(shown.indexOf("half")) != noteColour);
    // The forged text is drawn as client text, not in the note colour.
    QVERIFY(colourAt(shown.indexOf("[client 10.9")) != noteColour);

    // The UTF-8 view draws the notes too; the hex rows hold the clients' bytes alone.
    ViewOptions options;
    options.mode = ViewMode::Utf8;
    rig.window->setViewOptions(options);
    QVERIFY(WaitForRefresh(rig.window));
    QCOMPARE(ViewText(rig.window), shown);
    QCOMPARE(colourAt(ViewText(rig.window).indexOf(left)), noteColour);
    options.mode = ViewMode::Hex;
    rig.window->setViewOptions(options);
    QVERIFY(WaitForRefresh(rig.window));
    QString rows;
    // Hex rows built from the sent bytes alone, from offset 0, which is what the hex view must
    // show.
    AppendHexRows(sent, 0, rows);
    QCOMPARE(ViewText(rig.window), rows);
}

// A TCP server keeps SocketListener::kMaxClients clients; one more is closed at once and
// noted, and the ones there go on.
void ListeningTerminalTest::serverKeepsAtMostItsClients() {
    ListenRig rig;
    QVERIFY(rig.start("TCP"));
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    // Clients join one by one, each waited for, so the server has exactly i clients at each step.
    for (int i = 1; i <= SocketListener::kMaxClients; ++i) {
        clients.push_back(ConnectClient(rig.port));
        QVERIFY(clients.back());
        // Taken in before the next comes, as clients that come one by one are.
        QVERIFY(rig.waitForStatus(QStringLiteral(",%1 client").arg(i)));
    }

    auto extra = ConnectClient(rig.port);
    QVERIFY(extra); // the system accepts it before the server can say no
    const QString refused =
        QStringLiteral("[client %1 refused: the server has its most clients]").arg(PeerOf(*extra));
    // The server closes the extra connection itself.
    QTRY_COMPARE_WITH_TIMEOUT(extra->state(), QAbstractSocket::UnconnectedState, kWaitMs);
    QVERIFY(rig.waitForView(refused.toLatin1()));
    // The count stays at kMaxClients, so the refused client was never counted.
    QVERIFY(rig.window->statusText().contains(
        QStringLiteral(",%1 clients: ").arg(SocketListener::kMaxClients)));
    QVERIFY(rig.window->sendData("all"));
    for (const auto& client : clients)
        QCOMPARE(ReadFrom(*client, 3), QByteArray("all"));

    // A place that frees up takes the next client.
    clients.front()->disconnectFromHost();
    QVERIFY(
        rig.waitForStatus(QStringLiteral(",%1 clients: ").arg(SocketListener::kMaxClients - 1)));
    auto next = ConnectClient(rig.port);
    QVERIFY(next);
    QVERIFY(rig.waitForStatus(QStringLiteral(",%1 clients: ").arg(SocketListener::kMaxClients)));
    QCOMPARE(next->state(), QAbstractSocket::ConnectedState);
}

// A client that stops reading is dropped once its queue passes the bound; a file send goes on
// and the others get every byte of it.
void ListeningTerminalTest::stalledClientIsDroppedOthersGetAll() {
    ListenRig rig;
    QVERIFY(rig.start("TCP"));
    std::vector<std::unique_ptr<QTcpSocket>> readers;
    for (int i = 0; i < 3; ++i) {
        readers.push_back(ConnectClient(rig.port));
        QVERIFY(readers.back());
    }
    auto stalled = ConnectClient(rig.port);
    QVERIFY(stalled);
    QVERIFY(rig.waitForStatus(QStringLiteral(",4 clients: ")));
    // It never reads: the system's buffers fill and its queue in the server grows.
    stalled->setReadBufferSize(1);
    const QString stalledPeer = PeerOf(*stalled);

    // More than the system's buffers of a loopback connection can hold.
    constexpr qsizetype kTotal = 32 * 1024 * 1024;
    QByteArray content(kTotal, Qt::Uninitialized);
    for (qsizetype i = 0; i < kTotal; ++i)
        content[i] = char('a' + i % 251 % 26);
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("big.bin"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == kTotal);
    }
    // A send that stalls is cancelled after a while, so that the test fails instead of hanging.
    QTimer stop;
    stop.setSingleShot(true);
    connect(&stop, &QTimer::timeout, this, [&] {
        for (ProgressWindow* progress : rig.f.main->findChildren<ProgressWindow*>())
            progress->cancelButton()->click();
    });
    stop.start(60000);
    // Returns when the send ends, finished or cancelled.
    SendFile(*rig.f.main, path, rig.window);
    QVERIFY2(stop.isActive(), "the send stalled");
    stop.stop();

    std::vector<QByteArray> got(readers.size());
    // Reads whatever has come from each reader on every poll and is true once all of them hold at
    // least kTotal bytes.
    const auto allThere = [&] {
        for (size_t i = 0; i < readers.size(); ++i)
            got[i] += readers[i]->readAll();
        return std::all_of(got.begin(), got.end(),
                           [](const QByteArray& each) { return each.size() >= kTotal; });
    };
    QVERIFY(QTest::qWaitFor(allThere, 60000));
    for (const QByteArray& each : got)
        QVERIFY(each == content);
    QVERIFY(rig.waitForView(QStringLiteral("[client %1 dropped: it does not read what is sent]")
                                .arg(stalledPeer)
                                .toLatin1()));
    QVERIFY(rig.waitForStatus(QStringLiteral(",3 clients: ")));
    QVERIFY(!rig.window->statusText().contains(stalledPeer));
    // The stalled client is dropped without any prompt to the user.
    QVERIFY(rig.f.prompts.shown.isEmpty());
}

void ListeningTerminalTest::portInUseSaysWhyAndRetries() {
    TerminalFixture f;
    auto blocker = std::make_unique<QTcpServer>();
    // The blocker holds the port, so the terminal's listen fails.
    QVERIFY(blocker->listen(QHostAddress::LocalHost, 0));
    const quint16 port = blocker->serverPort();
    auto* window = f.open<NetworkTerminalWindow>(NetRecord("TCP", port));
    QVERIFY(window);
    window->listenAction()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(),
                              QStringLiteral("TCP server,127.0.0.1,%1,Error").arg(port), kWaitMs);
    QTRY_VERIFY(ReasonShown(window).contains(QStringLiteral("in use")));
    // The socket service's own state agrees with the status text.
    QCOMPARE(window->socket()->state(), int(SocketService::Error));

    // Releasing the port lets the next retry bind; the 10 s wait below covers the retry interval.
    blocker.reset();
    // Retries come every few seconds (kListenRetryTicks status ticks).
    QTRY_COMPARE_WITH_TIMEOUT(
        window->statusText(),
        QStringLiteral("TCP server,127.0.0.1,%1,Listening,no clients").arg(port), 10000);
    QCOMPARE(ReasonShown(window), QString());
    // A client can now connect, so the listen really took the port.
    QVERIFY(ConnectClient(port));
}

void ListeningTerminalTest::udpListenerAnswersLastSender() {
    ListenRig rig;
    // An empty address is passed through to the record, and listening falls back to 127.0.0.1.
    QVERIFY(rig.start("UDP", "")); // an empty address box listens on 127.0.0.1
    QCOMPARE(rig.window->statusText(),
             QStringLiteral("UDP listener,127.0.0.1,%1,Listening,no datagram yet").arg(rig.port));
    QString error;
    // No datagram has come yet, so there is nobody to answer and the send fails with a reason.
    QVERIFY(!rig.window->sendData("nowhere", &error)); // nobody to answer yet
    QVERIFY(!error.isEmpty());

    QUdpSocket first;
    QUdpSocket second;
    // Both senders bind to ports of their own, so each can receive replies and the status can name
    // it.
    QVERIFY(first.bind(QHostAddress::LocalHost, 0) && second.bind(QHostAddress::LocalHost, 0));
    first.writeDatagram("one\r\n", QHostAddress::LocalHost, rig.port);
    QVERIFY(rig.waitForView("one\r\n"));
    second.writeDatagram("two\r\n", QHostAddress::LocalHost, rig.port);
    QVERIFY(rig.waitForView("one\r\ntwo\r\n"));
    QVERIFY(rig.waitForStatus(QStringLiteral(",answering ") + PeerOf(second)));

    TypeInto(rig.window, QStringLiteral("a"));
    // The reply goes to the last sender only; first gets nothing.
    QTRY_VERIFY_WITH_TIMEOUT(second.hasPendingDatagrams(), kWaitMs);
    QCOMPARE(second.receiveDatagram().data(), QByteArray("a"));
    QVERIFY(!first.hasPendingDatagrams());

    // The first sender speaks again and gets the next answer.
    first.writeDatagram("three", QHostAddress::LocalHost, rig.port);
    QVERIFY(rig.waitForStatus(QStringLiteral(",answering ") + PeerOf(first)));
    QVERIFY(rig.window->sendData("b"));
    QTRY_VERIFY_WITH_TIMEOUT(first.hasPendingDatagrams(), kWaitMs);
    QCOMPARE(first.receiveDatagram().data(), QByteArray("b"));
    // UDP senders get no notes, so the buffer holds only the datagrams' text.
    QCOMPARE(rig.window->displayBuffer(), QByteArray("one\r\ntwo\r\nthree"));
}

void ListeningTerminalTest::settingKeptBesideUntouchedRecord_data() {
    QTest::addColumn<QString>("protocol");
    QTest::newRow("TCP") << "TCP";
    QTest::newRow("UDP") << "UDP";
}

void ListeningTerminalTest::settingKeptBesideUntouchedRecord() {
    QFETCH(QString, protocol);
    ListenRig rig;
    // Opened without start, so listening is still off.
    rig.window = rig.f.open<NetworkTerminalWindow>(NetRecord(protocol, rig.port), &rig.key);
    QVERIFY(rig.window);
    QVERIFY(!rig.window->listenAction()->isChecked());
    QVERIFY(rig.window->extraActions().contains(rig.window->listenAction()));
    // A terminal that does not listen has no extras stored.
    QCOMPARE(rig.f.main->terminalExtras(rig.key), QJsonObject());
    // The record's settings, without where the window stands.
    const auto settingsPart = [](const QString& text) { return text.section(u'|', 0, 7); };
    const QString record = rig.f.recordOf(rig.key);

    rig.window->listenAction()->trigger();
    QVERIFY(rig.waitForStatus(QStringLiteral(",Listening,")));
    // Listening is stored in the extras beside the record as {"listen": true}, while the record's
    // settings stay as they were.
    QCOMPARE(rig.f.main->terminalExtras(rig.key), QJsonObject({{"listen", true}}));
    QCOMPARE(settingsPart(rig.f.recordOf(rig.key)), settingsPart(record));

    // The window is closed and reopened from its key, which must bring back listening from the
    // extras alone.
    SubWindowOf(rig.window)->close();
    QTRY_VERIFY(!rig.f.main->terminalWindowByTag(rig.key));
    rig.f.main->openTerminal(rig.key);
    rig.window =
        qobject_cast<NetworkTerminalWindow*>(rig.f.main->terminalWindowByTag(rig.key));
    QVERIFY(rig.window);
    QVERIFY(rig.window->listenAction()->isChecked());
    // The status label differs by protocol: "TCP server" or "UDP listener".
    QVERIFY(rig.waitForStatus(protocol + (protocol == "TCP" ? " server," : " listener,") +
                              QStringLiteral("127.0.0.1,%1,Listening,").arg(rig.port)));
    QCOMPARE(settingsPart(rig.f.recordOf(rig.key)), settingsPart(record));
}

void ListeningTerminalTest::switchingOffConnectsAgain() {
    ListenRig rig;
    QVERIFY(rig.start("TCP"));
    auto client = ConnectClient(rig.port);
    QVERIFY(client);
    QVERIFY(rig.waitForStatus(QStringLiteral(",1 client: ")));

    rig.window->listenAction()->trigger();
    // Switching off clears the stored extras.
    QCOMPARE(rig.f.main->terminalExtras(rig.key), QJsonObject());
    // The client is let go and the port is free again: the terminal is a client of it now.
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, kWaitMs);
    QTcpServer peer;
    // Listening on the same port here shows the terminal freed it; the terminal then connects to
    // it as a client.
    QVERIFY(peer.listen(QHostAddress::LocalHost, rig.port));
    // Connection attempts are retried, so the wait is longer than kWaitMs.
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingConnections(), 10000);
    // Status without "server" and without a clients part is the plain client form.
    QTRY_COMPARE_WITH_TIMEOUT(rig.window->statusText(),
                              QStringLiteral("TCP,127.0.0.1,%1,Connected").arg(rig.port),
                              kWaitMs);
    QCOMPARE(ReasonShown(rig.window), QString());
}

QTEST_MAIN(ListeningTerminalTest)
#include "tst_listeningterminal.moc"
