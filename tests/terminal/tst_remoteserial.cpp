// Serial ports on an RFC 2217 server: a ser2net of the test's own serves one end of a socat
// pty pair on 127.0.0.1, and a COM number stands for it through a COMn.rfc2217 file. What
// Varnel sets shows in the pty's termios on the server's side; data goes both ways byte for
// byte; the server's lines (the pty given control lines by the ptylines library preloaded in
// ser2net) come back as input lines; a server that stops is a lost port that comes back.
// What ser2net does not do on request (pause our output, report other settings or line
// errors, hang up with output still held) a small Telnet peer of the test's own does.

#include "channels/portlinks.h"
#include "channels/rfc2217.h"
#include "channels/rfc2217port.h"
#include "channels/serialportservice.h"
#include "model/inipath.h"
#include "model/terminalrecord.h"
#include "terminal/serialterminalwindow.h"

#include "common/devicespeed.h"
#include "common/ptylines.h"
#include "common/ser2netserver.h"
#include "common/socatpty.h"
#include "terminal/terminalfixture.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

#include <sys/ioctl.h>
#include <termios.h>

namespace {

constexpr int kPort = 9;
constexpr int kWaitMs = 15000;

// A pty pair whose port end ser2net serves, and COM9 standing for that server.
struct RemoteFixture {
    SettingsSandbox sandbox;
    SocatPty pty;
    Ser2NetServer server;
    bool ready = false;
    explicit RemoteFixture(const PtyLines* lines = nullptr) {
        ready = pty.start() && server.start(pty.portEnd(), lines) &&
                AssignRemotePort(kPort, server.server());
    }
    QString device() const { return pty.portEnd(); }
};

bool ReadTermios(const QString& device, termios* tio) {
    return ReadDeviceTermios(device, tio);
}

tcflag_t ControlFlags(const QString& device) {
    termios tio{};
    return ReadTermios(device, &tio) ? tio.c_cflag : 0;
}

tcflag_t InputFlags(const QString& device) {
    termios tio{};
    return ReadTermios(device, &tio) ? tio.c_iflag : 0;
}

// A terminal window on COM9 standing for the server.
struct WindowFixture : TerminalFixture {
    SocatPty pty;
    Ser2NetServer server;
    bool ready = false;
    explicit WindowFixture(const PtyLines* lines = nullptr) {
        ready = pty.start() && server.start(pty.portEnd(), lines) &&
                AssignRemotePort(kPort, server.server());
    }
};

const QString kRecord =
    QStringLiteral("SERIAL|Pi|COM9|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0");

QString ReasonShown(const ConsoleWindow* window) {
    const auto* panel = window->findChild<QLabel*>(QStringLiteral("sbrTerminalReason"));
    return panel && panel->isVisibleTo(window) ? panel->text() : QString();
}

QString StatusTip(const ConsoleWindow* window) {
    const auto* panel = window->findChild<QLabel*>(QStringLiteral("sbrTerminalPanel"));
    return panel ? panel->toolTip() : QString();
}

bool Connected(const SerialTerminalWindow* window) {
    return window->statusText().endsWith(QStringLiteral(",PORT:OPEN")) &&
           !window->serialPort()->connecting();
}

// A Telnet server on 127.0.0.1 that takes the COM-PORT option at once, keeps everything the
// client sends and sends the server's side of COM-PORT commands as the test says.
class TelnetPeer {
public:
    bool start() {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] { accept(); });
        return server_.listen(QHostAddress::LocalHost);
    }
    QString server() const { return QStringLiteral("127.0.0.1:%1").arg(server_.serverPort()); }
    // The client offered the COM-PORT option and was answered.
    bool agreed() const { return agreed_; }
    const QByteArray& received() const { return received_; }
    // A COM-PORT command as the server sends it (the command number plus 100).
    void send(quint8 command, const QByteArray& value) {
        client_->write(Rfc2217::ComPortCommand(command + Rfc2217::kServerOffset, value));
    }
    void hangUp() { client_->disconnectFromHost(); }

private:
    void accept() {
        client_ = server_.nextPendingConnection();
        QObject::connect(client_, &QTcpSocket::readyRead, [this] {
            received_ += client_->readAll();
            if (!agreed_ &&
                received_.contains(Rfc2217::Negotiation(Rfc2217::kWill, Rfc2217::kComPortOption))) {
                agreed_ = true;
                client_->write(Rfc2217::Negotiation(Rfc2217::kDo, Rfc2217::kComPortOption));
            }
        });
    }

    QTcpServer server_;
    QTcpSocket* client_ = nullptr; // child of server_
    QByteArray received_;
    bool agreed_ = false;
};

// A terminal window on COM9 standing for a TelnetPeer, connected and agreed.
struct PeerFixture : TerminalFixture {
    TelnetPeer peer;
    SerialTerminalWindow* window = nullptr;
    bool ready = false;
    PeerFixture() {
        if (!peer.start() || !AssignRemotePort(kPort, peer.server()))
            return;
        window = open<SerialTerminalWindow>(kRecord);
        // The port is set up (the last command of the set-up arrived).
        ready = window && QTest::qWaitFor(
                              [this] {
                                  return peer.received().contains(
                                      Rfc2217::SetLineStateMask(Rfc2217::kLineErrors));
                              },
                              kWaitMs);
    }
};

QByteArray AllByteValues() {
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    return all;
}

// 2 MiB of output with many IACs (0xFF), which Telnet doubles on the wire.
QByteArray TelnetHeavyOutput() {
    QByteArray data;
    for (int i = 0; i < 2 * 1024 * 1024; ++i)
        data.append(char(i % 9 == 0 ? 0xFF : (i * 7) & 0xFF));
    return data;
}

// Reads `peer` until the connection ends (or kWaitMs passed); the data that came, decoded from
// Telnet.
QByteArray ReceiveUntilEnd(QTcpSocket* peer) {
    QByteArray wire;
    QElapsedTimer timer;
    timer.start();
    while (peer->state() == QAbstractSocket::ConnectedState && timer.elapsed() < kWaitMs) {
        wire += peer->readAll();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    wire += peer->readAll();
    Rfc2217::Decoder decoder;
    QByteArray received;
    QList<Rfc2217::Command> commands;
    decoder.feed(wire, &received, &commands);
    return received;
}

} // namespace

class RemoteSerialTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void settingsReachServer();
    void dataBothWays();
    void reopenWaitsForTheClosingConnection();
    void closeEndsTheConnectionCleanly();
    void portGoneStillSendsItsOutput_data();
    void portGoneStillSendsItsOutput();
    void linesAndBreak();
    void unreachableServerIsLost();
    void windowFollowsServer();
    void windowWaitsForServer();
    void serverWithoutComPortOption_data();
    void serverWithoutComPortOption();
    void serverReportShown();
    void serverReportsOtherSpeed();
    void serverMessagesShown_data();
    void serverMessagesShown();
    void clearBuffersPurgesServer();
    void pausedOutputWaitsAndLossIsCounted();
    void badServerFileShown();
};

void RemoteSerialTest::init() {
    if (!Ser2NetServer::installed())
        QSKIP("ser2net is not installed (scripts/install-deps installs it)");
}

// Each setting made here reaches the device on the server's side (a pty keeps the speed and
// stop bits; it forces 8 data bits and no parity, which the server's report shows instead).
void RemoteSerialTest::settingsReachServer() {
    RemoteFixture f;
    QVERIFY(f.ready);
    SerialPortService port;
    QVERIFY(port.setCommPort(kPort));
    QVERIFY(port.setSettings(QStringLiteral("19200,N,8,2")));
    QVERIFY(port.open());
    QVERIFY(port.isRemote());
    QTRY_VERIFY_WITH_TIMEOUT(!port.connecting(), kWaitMs);
    QVERIFY(port.isOpen());
    QTRY_COMPARE_WITH_TIMEOUT(ReadDeviceSpeed(f.device()), 19200, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT((ControlFlags(f.device()) & CSTOPB) != 0, kWaitMs);

    const struct {
        const char* settings;
        int speed;
        bool twoStops;
    } changes[] = {{"115200,E,7,1", 115200, false},
                   {"230400,O,8,2", 230400, true},
                   {"1200,N,8,1", 1200, false}};
    for (const auto& change : changes) {
        QVERIFY(port.setSettings(QLatin1String(change.settings)));
        QTRY_COMPARE_WITH_TIMEOUT(ReadDeviceSpeed(f.device()), change.speed, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT((ControlFlags(f.device()) & CSTOPB) != 0, change.twoStops,
                                  kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(port.serverSettings(), QLatin1String(change.settings), kWaitMs);
    }

    // Handshakes: the server sets the flags of the device.
    QVERIFY(port.setHandshaking(1));
    QTRY_VERIFY_WITH_TIMEOUT((InputFlags(f.device()) & (IXON | IXOFF)) == (IXON | IXOFF), kWaitMs);
    QVERIFY(port.setHandshaking(2));
    QTRY_VERIFY_WITH_TIMEOUT((ControlFlags(f.device()) & CRTSCTS) != 0, kWaitMs);
    QVERIFY((InputFlags(f.device()) & IXON) == 0);
    QVERIFY(port.setHandshaking(0));
    QTRY_VERIFY_WITH_TIMEOUT((ControlFlags(f.device()) & CRTSCTS) == 0, kWaitMs);

    // Settings made while closed are sent when the next connection comes up.
    port.close();
    QVERIFY(port.setSettings(QStringLiteral("57600,N,8,2")));
    QVERIFY(port.open());
    QTRY_COMPARE_WITH_TIMEOUT(ReadDeviceSpeed(f.device()), 57600, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT((ControlFlags(f.device()) & CSTOPB) != 0, kWaitMs);
}

// Every byte value, 0xFF among them, both ways and in order; output given while the connection
// is still being made (the server named by host name, looked up meanwhile) is refused with the
// reason, as on a closed port, rather than held where a failed connection would drop it.
void RemoteSerialTest::dataBothWays() {
    RemoteFixture f;
    QVERIFY(f.ready);
    const QString server = QStringLiteral("localhost:%1").arg(f.server.port());
    QVERIFY(AssignRemotePort(kPort, server));
    SerialPortService port;
    QVERIFY(port.setCommPort(kPort));
    QVERIFY(port.open());
    QVERIFY(port.connecting());
    const QByteArray all = AllByteValues();
    const QByteArray twice = all + all;
    QString error;
    QVERIFY(!port.output(twice, &error));
    QCOMPARE(error, QStringLiteral("COM9 is not connected: connecting to %1.").arg(server));
    QCOMPARE(port.outBufferCount(), qint64(0));
    QTRY_VERIFY_WITH_TIMEOUT(!port.connecting(), kWaitMs);
    QVERIFY(port.output(twice));
    QCOMPARE(f.pty.readFar(twice.size(), kWaitMs).toHex(' '), twice.toHex(' '));
    QTRY_COMPARE_WITH_TIMEOUT(port.outBufferCount(), qint64(0), kWaitMs);

    QVERIFY(f.pty.writeFar(twice));
    QTRY_COMPARE_WITH_TIMEOUT(port.inBufferCount(), twice.size(), kWaitMs);
    QCOMPARE(port.takeInput().toHex(' '), twice.toHex(' '));

    // A larger stream, 0xFF runs in it, cut by the network wherever it likes.
    QByteArray large;
    for (int i = 0; i < 64 * 1024; ++i)
        large.append(char(i % 5 == 0 ? 0xFF : (i * 7) & 0xFF));
    QVERIFY(f.pty.writeFar(large));
    QTRY_COMPARE_WITH_TIMEOUT(port.inBufferCount(), large.size(), kWaitMs);
    QCOMPARE(port.takeInput(), large);
    QVERIFY(port.output(large));
    QCOMPARE(f.pty.readFar(large.size(), kWaitMs), large);
    // The next open gets through to the server again.
    port.close();
    QVERIFY(port.open());
    QTRY_VERIFY_WITH_TIMEOUT(!port.connecting(), kWaitMs);
    QVERIFY(port.output("again"));
    QCOMPARE(f.pty.readFar(5, kWaitMs), QByteArray("again"));
}

// A reopen right after a close with output still on its way waits for the old connection to
// end instead of being turned away by a server that serves one client at a time, and the old
// output comes before the new. (ser2net flushes a device it closes, and a pty never reports
// output as queued, so the tail of the old output may stop in the pty: that part is checked
// against a server of the test's own below.)
void RemoteSerialTest::reopenWaitsForTheClosingConnection() {
    RemoteFixture f;
    QVERIFY(f.ready);
    SerialPortService port;
    QVERIFY(port.setCommPort(kPort));
    QVERIFY(port.open());
    QTRY_VERIFY_WITH_TIMEOUT(!port.connecting(), kWaitMs);

    // More than the pty pair and the sockets hold, so the server is still writing at the close.
    QByteArray large;
    for (int i = 0; i < 512 * 1024; ++i)
        large.append(char((i * 13) & 0xFF));
    QVERIFY(port.output(large));
    port.close();
    QVERIFY(f.pty.writeFar("the device talks while the port closes\r\n"));
    QVERIFY(port.open());
    QByteArray old;
    QElapsedTimer timer;
    timer.start();
    while (port.connecting() && timer.elapsed() < kWaitMs)
        old += f.pty.drainFar(20);
    QVERIFY(port.isOpen());
    QVERIFY(!port.connecting());

    QVERIFY(port.output("again"));
    timer.restart();
    while (!old.endsWith("again") && timer.elapsed() < kWaitMs)
        old += f.pty.drainFar(20);
    QVERIFY(old.endsWith("again"));
    old.chop(5);
    QVERIFY2(old.size() > large.size() / 2, QByteArray::number(old.size()));
    QVERIFY(large.startsWith(old));
    QVERIFY(port.isOpen());
}

// Output given before a close goes out in full, as a serial driver drains on close, and the
// connection then ends with its end rather than a reset, also to a server that reads slowly and
// talks meanwhile: a reset makes the server drop what it has not read yet. The next open
// connects only once the server has ended the old connection.
void RemoteSerialTest::closeEndsTheConnectionCleanly() {
    SettingsSandbox sandbox;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QVERIFY(AssignRemotePort(kPort, QStringLiteral("127.0.0.1:%1").arg(server.serverPort())));
    SerialPortService port;
    QVERIFY(port.setCommPort(kPort));
    QVERIFY(port.open());
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), kWaitMs);
    QTcpSocket* first = server.nextPendingConnection();
    first->setReadBufferSize(4096); // reads from the network only as the test reads
    QTRY_VERIFY_WITH_TIMEOUT(!port.connecting(), kWaitMs);

    const QByteArray data = TelnetHeavyOutput();
    QVERIFY(port.output(data));
    port.close();
    QVERIFY(port.open());
    first->write("the device talks while the port closes\r\n");
    QTest::qWait(300);
    QVERIFY(!server.hasPendingConnections());

    const QByteArray received = ReceiveUntilEnd(first);
    QCOMPARE(first->error(), QAbstractSocket::RemoteHostClosedError);
    QCOMPARE(received.size(), data.size());
    QVERIFY(received == data);

    // The server closes its side at the end (QTcpSocket does so on its own); then the new
    // connection comes.
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!port.connecting(), kWaitMs);
    QVERIFY(port.isOpen());
}

void RemoteSerialTest::portGoneStillSendsItsOutput_data() {
    QTest::addColumn<bool>("closedFirst");
    QTest::newRow("open when it goes") << false;
    QTest::newRow("closed just before") << true;
}

// A port that goes away with its terminal window right after output (open, or just closed)
// still sends all of it, also while the device talks, and ends the connection cleanly.
void RemoteSerialTest::portGoneStillSendsItsOutput() {
    QFETCH(bool, closedFirst);
    SettingsSandbox sandbox;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QVERIFY(AssignRemotePort(kPort, QStringLiteral("127.0.0.1:%1").arg(server.serverPort())));
    auto port = std::make_unique<SerialPortService>();
    QVERIFY(port->setCommPort(kPort));
    QVERIFY(port->open());
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), kWaitMs);
    QTcpSocket* peer = server.nextPendingConnection();
    peer->setReadBufferSize(4096);
    QTRY_VERIFY_WITH_TIMEOUT(!port->connecting(), kWaitMs);

    const QByteArray data = TelnetHeavyOutput();
    QVERIFY(port->output(data));
    if (closedFirst)
        port->close();
    port.reset();
    peer->write("the device talks while the port goes\r\n");

    const QByteArray received = ReceiveUntilEnd(peer);
    QCOMPARE(peer->error(), QAbstractSocket::RemoteHostClosedError);
    QCOMPARE(received.size(), data.size());
    QVERIFY(received == data);
}

// DTR and RTS, the input lines and break, with the server's pty given control lines.
void RemoteSerialTest::linesAndBreak() {
    PtyLines lines;
    RemoteFixture f(&lines);
    QVERIFY(f.ready);
    const QString device = f.device();
    // ser2net makes the pty's state when it first sets a line: until then nothing is known,
    // and neither on() nor off() may hold.
    const auto on = [&](int bit) {
        const int now = lines.lines(device);
        return now >= 0 && (now & bit) != 0;
    };
    const auto off = [&](int bit) {
        const int now = lines.lines(device);
        return now >= 0 && (now & bit) == 0;
    };

    SerialPortService port;
    QVERIFY(port.setCommPort(kPort));
    QSignalSpy changed(&port, &SerialPortService::inputLinesChanged);
    port.setWatchingInputLines(true);
    QVERIFY(port.open());
    QTRY_VERIFY_WITH_TIMEOUT(!port.connecting(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(on(TIOCM_DTR) && on(TIOCM_RTS), kWaitMs);

    QVERIFY(port.setDataTerminalReady(false));
    QTRY_VERIFY_WITH_TIMEOUT(off(TIOCM_DTR), kWaitMs);
    QVERIFY(on(TIOCM_RTS));
    QVERIFY(port.setRequestToSend(false));
    QTRY_VERIFY_WITH_TIMEOUT(off(TIOCM_RTS), kWaitMs);
    QVERIFY(port.setDataTerminalReady(true));
    QTRY_VERIFY_WITH_TIMEOUT(on(TIOCM_DTR), kWaitMs);
    QVERIFY(off(TIOCM_RTS));

    QTRY_COMPARE_WITH_TIMEOUT(port.inputLines(), 0, kWaitMs);
    const struct {
        int tiocm;
        int line;
    } each[] = {{TIOCM_CTS, SerialPortService::Cts},
                {TIOCM_DSR, SerialPortService::Dsr},
                {TIOCM_CAR, SerialPortService::Dcd},
                {TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | TIOCM_RNG, 15},
                {0, 0}};
    for (const auto& line : each) {
        QVERIFY(lines.setInputs(device, line.tiocm));
        QTRY_COMPARE_WITH_TIMEOUT(port.inputLines(), line.line, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(changed.last().at(0).toInt(), line.line, kWaitMs);
    }

    // The break starts and ends on the server as timed here.
    QSignalSpy ended(&port, &SerialPortService::breakEnded);
    const int breaks = qMax(0, lines.breakCount(device));
    QVERIFY(port.sendBreak(400));
    QTRY_VERIFY_WITH_TIMEOUT(lines.breakOn(device), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(lines.breakCount(device), breaks + 1, kWaitMs);
    QVERIFY(lines.lastBreakMs(device) >= 300);

    // Reconnected, the lines are as the user left them.
    port.close();
    QCOMPARE(changed.last().at(0).toInt(), -1);
    QVERIFY(port.open());
    QTRY_VERIFY_WITH_TIMEOUT(!port.connecting(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(lines.lineSetCount(device) > 0 && on(TIOCM_DTR) && off(TIOCM_RTS),
                              true, kWaitMs);
}

// No server there: the open starts, then the port is lost with the reason, and the watch is
// told to wait before the next try.
void RemoteSerialTest::unreachableServerIsLost() {
    SettingsSandbox sandbox;
    Ser2NetServer unused; // a free port nobody listens on
    SocatPty pty;
    QVERIFY(pty.start());
    QVERIFY(unused.start(pty.portEnd()));
    const QString server = unused.server();
    unused.stop();
    QVERIFY(AssignRemotePort(kPort, server));
    QCOMPARE(SerialPortService::DeviceForPort(kPort), QStringLiteral("rfc2217://") + server);

    SerialPortService port;
    QVERIFY(port.setCommPort(kPort));
    QVERIFY(port.deviceAvailable());
    QSignalSpy lost(&port, &SerialPortService::portLost);
    QVERIFY(port.open());
    // Nothing waits for a connection that may never come.
    QVERIFY(!port.output("queued"));
    QCOMPARE(port.outBufferCount(), qint64(0));
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, kWaitMs);
    QCOMPARE(port.lostOutput(), qint64(0));
    QVERIFY(!port.isOpen());
    QVERIFY(port.openProblem().contains(server));
    QVERIFY(!port.deviceAvailable());
    QTRY_VERIFY_WITH_TIMEOUT(port.deviceAvailable(), kWaitMs);
}

// A terminal on the server's port: the status names the server, a settings change keeps the
// connection, and a server that stops and starts again is a device that went away and came
// back, with the same settings.
void RemoteSerialTest::windowFollowsServer() {
    WindowFixture f;
    QVERIFY(f.ready);
    auto* window = f.open<SerialTerminalWindow>(kRecord);
    QVERIFY(window);
    QCOMPARE(StatusTip(window), QStringLiteral("COM9 = rfc2217://") + f.server.server());
    QVERIFY(window->serialPort()->isRemote());
    QTRY_VERIFY_WITH_TIMEOUT(Connected(window), kWaitMs);
    QCOMPARE(ReasonShown(window), QString());
    QVERIFY(window->sendData("before"));
    QCOMPARE(f.pty.readFar(6, kWaitMs), QByteArray("before"));

    QSignalSpy lost(window->serialPort(), &SerialPortService::portLost);
    auto* speed = window->findChild<QComboBox*>(QStringLiteral("cmbSpeed"));
    QVERIFY(speed);
    speed->setCurrentIndex(speed->findText(QStringLiteral("38400")));
    QTRY_COMPARE_WITH_TIMEOUT(ReadDeviceSpeed(f.pty.portEnd()), 38400, kWaitMs);
    QVERIFY(lost.isEmpty());
    QVERIFY(window->statusText().startsWith(QStringLiteral("COM9,38400,N,8,1,")));

    f.server.stop();
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, kWaitMs);
    QVERIFY(window->statusText().endsWith(QStringLiteral(",PORT:CLOSED")));
    QCOMPARE(ReasonShown(window),
             QStringLiteral("the device went away; waiting for it to come back"));
    QVERIFY(window->reopenTimer()->isActive());
    QVERIFY(!window->sendData("lost"));

    QVERIFY(f.server.start(f.pty.portEnd()));
    QTRY_VERIFY_WITH_TIMEOUT(Connected(window), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        ReasonShown(window).startsWith(QStringLiteral("the device came back at ")), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(ReadDeviceSpeed(f.pty.portEnd()), 38400, kWaitMs);
    QVERIFY(window->sendData("after"));
    QCOMPARE(f.pty.readFar(5, kWaitMs), QByteArray("after"));
    QVERIFY(f.pty.writeFar("\r\nfrom far\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(window->displayBuffer().endsWith("from far\r\n"), kWaitMs);
}

// A terminal opened while its server is not up yet (a board still starting): it says so, tries
// again by itself, and connects once the server is there.
void RemoteSerialTest::windowWaitsForServer() {
    WindowFixture f;
    QVERIFY(f.ready);
    f.server.stop();
    auto* window = f.open<SerialTerminalWindow>(kRecord);
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(!window->serialPort()->isOpen(), kWaitMs);
    QVERIFY(window->statusText().endsWith(QStringLiteral(",PORT:CLOSED")));
    QCOMPARE(ReasonShown(window),
             QStringLiteral("the device went away; waiting for it to come back"));

    QVERIFY(f.server.start(f.pty.portEnd()));
    QTRY_VERIFY_WITH_TIMEOUT(Connected(window), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        ReasonShown(window).startsWith(QStringLiteral("the device came back at ")), kWaitMs);
    QVERIFY(window->sendData("hello"));
    QCOMPARE(f.pty.readFar(5, kWaitMs), QByteArray("hello"));
}

void RemoteSerialTest::serverWithoutComPortOption_data() {
    QTest::addColumn<int>("accepter");
    QTest::addColumn<QString>("why");
    QTest::newRow("Telnet refuses it")
        << int(Ser2NetServer::Accepter::Telnet) << "it refused the COM-PORT option";
    QTest::newRow("plain TCP never answers")
        << int(Ser2NetServer::Accepter::Raw) << "no answer to the COM-PORT option";
}

// A server that does not offer RFC 2217 leaves the port connected but says so: no setting
// made here reaches the device.
void RemoteSerialTest::serverWithoutComPortOption() {
    QFETCH(int, accepter);
    QFETCH(QString, why);
    TerminalFixture f;
    SocatPty pty;
    Ser2NetServer server{Ser2NetServer::Accepter(accepter)};
    QVERIFY(pty.start() && server.start(pty.portEnd()) && AssignRemotePort(kPort, server.server()));
    auto* window = f.open<SerialTerminalWindow>(kRecord);
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(Connected(window), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(ReasonShown(window),
                              QStringLiteral("%1 does not offer RFC 2217 (%2): settings are not "
                                             "applied")
                                  .arg(server.server(), why),
                              Rfc2217Port::kAgreementMs + kWaitMs);
    QVERIFY(window->serialPort()->isOpen());
    QVERIFY(window->sendData("still"));
}

// The settings ser2net reports back show in the status tip; they are as asked, so nothing is
// wrong.
void RemoteSerialTest::serverReportShown() {
    WindowFixture f;
    QVERIFY(f.ready);
    auto* window = f.open<SerialTerminalWindow>(kRecord);
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(
        StatusTip(window).endsWith(QStringLiteral("; the server reports 9600,N,8,1")), kWaitMs);
    QCOMPARE(ReasonShown(window), QString());
    auto* speed = window->findChild<QComboBox*>(QStringLiteral("cmbSpeed"));
    speed->setCurrentIndex(speed->findText(QStringLiteral("57600")));
    QTRY_VERIFY_WITH_TIMEOUT(
        StatusTip(window).endsWith(QStringLiteral("; the server reports 57600,N,8,1")), kWaitMs);
    QCOMPARE(ReasonShown(window), QString());
}

// A speed the server's device refuses: what ser2net reports back differs from what was asked,
// and the status says so.
void RemoteSerialTest::serverReportsOtherSpeed() {
    PtyLines lines;
    lines.refuseSpeed(57600);
    WindowFixture f(&lines);
    QVERIFY(f.ready);
    auto* window = f.open<SerialTerminalWindow>(kRecord);
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(
        StatusTip(window).endsWith(QStringLiteral("; the server reports 9600,N,8,1")), kWaitMs);
    auto* speed = window->findChild<QComboBox*>(QStringLiteral("cmbSpeed"));
    speed->setCurrentIndex(speed->findText(QStringLiteral("57600")));
    QTRY_COMPARE_WITH_TIMEOUT(ReasonShown(window),
                              QStringLiteral("the server's port has speed 9600 (asked: 57600)"),
                              kWaitMs);
}

void RemoteSerialTest::serverMessagesShown_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("reason");
    QTest::newRow("other speed") << int(Rfc2217::kSetBaudRate) << QByteArray::fromHex("0001c200")
                                 << "the server's port has speed 115200 (asked: 9600)";
    QTest::newRow("other stop bits") << int(Rfc2217::kSetStopSize) << QByteArray("\x02")
                                     << "the server's port has stop bits 2 (asked: 1)";
    QTest::newRow("break and framing error") << int(Rfc2217::kNotifyLineState) << QByteArray("\x78")
                                             << "the server reports break, framing error";
    QTest::newRow("output paused") << int(Rfc2217::kFlowControlSuspend) << QByteArray("\x00", 1)
                                   << "the server has paused output";
}

// What a server says back that is not as it should be shows beside the status.
void RemoteSerialTest::serverMessagesShown() {
    QFETCH(int, command);
    QFETCH(QByteArray, value);
    QFETCH(QString, reason);
    PeerFixture f;
    QVERIFY(f.ready);
    QCOMPARE(ReasonShown(f.window), QString());
    f.peer.send(quint8(command), value);
    QTRY_COMPARE_WITH_TIMEOUT(ReasonShown(f.window), reason, kWaitMs);
    QVERIFY(f.window->serialPort()->isOpen());
}

// Clear Buffers asks the server to purge both its buffers.
void RemoteSerialTest::clearBuffersPurgesServer() {
    PeerFixture f;
    QVERIFY(f.ready);
    f.window->clearChannelBuffers();
    QTRY_VERIFY_WITH_TIMEOUT(f.peer.received().contains(Rfc2217::PurgeData(Rfc2217::kPurgeReceive)),
                             kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        f.peer.received().contains(Rfc2217::PurgeData(Rfc2217::kPurgeTransmit)), kWaitMs);
}

// Output the server paused waits until it resumes; output still held when the connection is
// lost is counted in the status.
void RemoteSerialTest::pausedOutputWaitsAndLossIsCounted() {
    PeerFixture f;
    QVERIFY(f.ready);
    const QByteArray none(1, '\0');
    f.peer.send(Rfc2217::kFlowControlSuspend, none);
    QTRY_VERIFY_WITH_TIMEOUT(f.window->serialPort()->serverTrouble().contains(u"paused"), kWaitMs);
    QVERIFY(f.window->sendData("held"));
    QCOMPARE(f.window->pendingOutput(), qint64(4));
    QTest::qWait(200);
    QVERIFY(!f.peer.received().contains("held"));
    f.peer.send(Rfc2217::kFlowControlResume, QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(f.peer.received().endsWith("held"), kWaitMs);
    QCOMPARE(ReasonShown(f.window), QString());

    f.peer.send(Rfc2217::kFlowControlSuspend, none);
    QTRY_VERIFY_WITH_TIMEOUT(!ReasonShown(f.window).isEmpty(), kWaitMs);
    QVERIFY(f.window->sendData("not sent"));
    QSignalSpy lost(f.window->serialPort(), &SerialPortService::portLost);
    f.peer.hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(ReasonShown(f.window).endsWith(
                                 QStringLiteral("; 8 bytes not sent: the connection was lost")),
                             kWaitMs);
}

// A COM9.rfc2217 that names no server: the terminal says what is wrong with it.
void RemoteSerialTest::badServerFileShown() {
    TerminalFixture f;
    QVERIFY(QDir().mkpath(PortLinksFolder()));
    QFile file(RemotePortPath(kPort));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("pi.local\n");
    file.close();
    auto* window = f.open<SerialTerminalWindow>(kRecord);
    QVERIFY(window);
    QVERIFY(!window->serialPort()->isOpen());
    QCOMPARE(ReasonShown(window), QStringLiteral("COM9.rfc2217: not a valid host:port"));
}

QTEST_MAIN(RemoteSerialTest)
#include "tst_remoteserial.moc"
