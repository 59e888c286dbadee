// The send line under the console when the channel will not take its line: on a serial
// terminal whose port is closed, and on network terminals with real TCP peers on 127.0.0.1.

#include "channels/outputlimits.h"
#include "common/stalledpeer.h"
#include "terminal/networkterminalwindow.h"
#include "terminal/sendline.h"
#include "terminal/serialterminalwindow.h"

#include "terminal/terminalfixture.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

namespace {

QString TcpRecord(quint16 port) {
    return QStringLiteral("ETHERNET|Net|TCP|127.0.0.1|%1|ASCII <CR>|ASCII <CR+LF>|1|-1|-1|-1|-1|0")
        .arg(port);
}

// The last of the connections the window makes while it fills its lists stands.
bool Connected(NetworkTerminalWindow* window) {
    if (!QTest::qWaitFor([window] { return window->statusText().endsWith(",Connected"); }, 3000))
        return false;
    QTest::qWait(200);
    return window->statusText().endsWith(",Connected");
}

} // namespace

class SendLineTest : public QObject {
    Q_OBJECT
private slots:
    void refusedLineStaysUnsent_data();
    void refusedLineStaysUnsent();
};

void SendLineTest::refusedLineStaysUnsent_data() {
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("reason");
    QTest::newRow("serial port closed") << "closed port"
                                        << "COM250 is not open.";
    QTest::newRow("TCP peer gone") << "peer gone"
                                   << "The socket is not connected.";
    QTest::newRow("output full") << "output full"
                                 << "The output is full";
}

void SendLineTest::refusedLineStaysUnsent() {
    QFETCH(QString, channel);
    QFETCH(QString, reason);
    TerminalFixture f;
    StalledTcpPeer peer;
    ConsoleWindow* window = nullptr;
    if (channel == QLatin1String("closed port")) {
        window = f.open<SerialTerminalWindow>(QStringLiteral(
            "SERIAL|Nowhere|COM250|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|1|-1|-1|-1|-1|0"));
        QVERIFY(window);
    } else {
        QVERIFY(peer.listen());
        auto* network = f.open<NetworkTerminalWindow>(TcpRecord(peer.port()));
        QVERIFY(network && Connected(network));
        window = network;
        if (channel == QLatin1String("peer gone")) {
            peer.client()->close();
            QTRY_VERIFY_WITH_TIMEOUT(!network->sendData(QByteArray()), 3000);
        } else {
            QVERIFY(!FillOutputTo(*window, PendingOutputBound(0) - 2).isEmpty());
        }
    }
    QVERIFY(WaitForRefresh(window));
    window->setSendLineShown(true);
    SendLine* line = window->sendLine();
    line->setHistory({QStringLiteral("earlier")});
    QSignalSpy sent(window, &ConsoleWindow::bytesSent);
    const qint64 pending = window->pendingOutput();

    QTest::keyClicks(line->edit(), QStringLiteral("secret"));
    QTest::keyClick(line->edit(), Qt::Key_Return);

    // Nothing looks sent: the line stays, says why, and neither the history nor the console
    // (local echo is on) has it.
    QCOMPARE(line->edit()->text(), QStringLiteral("secret"));
    QVERIFY2(line->edit()->toolTip().startsWith(QStringLiteral("Not sent: ") + reason),
             qPrintable(line->edit()->toolTip()));
    QCOMPARE(line->edit()->accessibleDescription(), line->edit()->toolTip());
    QCOMPARE(line->history(), QStringList{QStringLiteral("earlier")});
    QTest::qWait(50);
    QCOMPARE(window->displayBuffer(), QByteArray());
    QCOMPARE(sent.count(), 0);
    QCOMPARE(window->pendingOutput(), pending);

    // Editing the line takes the mark away.
    QTest::keyClicks(line->edit(), QStringLiteral("!"));
    QVERIFY(line->edit()->toolTip().isEmpty());
    QVERIFY(line->edit()->accessibleDescription().isEmpty());
}

QTEST_MAIN(SendLineTest)
#include "tst_sendline.moc"
