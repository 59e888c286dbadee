// Serial ports on an RFC 2217 server: a ser2net of the test's own serves one end of a socat
// pty pair on 127.0.0.1, and a COM number stands for it through a COMn.rfc2217 file. What
// Varnel sets shows in the pty's termios on the server's side; data goes both ways byte for
// byte; the server's lines (the pty given control lines by the ptylines library preloaded in
// ser2net) come back as input lines; a server that stops is a lost port that comes back.

#include "model/portlinks.h"
#include "model/terminalrecord.h"
#include "terminal/rfc2217port.h"
#include "terminal/serialportservice.h"
#include "terminal/serialterminalwindow.h"

#include "common/devicespeed.h"
#include "common/ptylines.h"
#include "common/ser2netserver.h"
#include "common/socatpty.h"
#include "terminalfixture.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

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
    WindowFixture() {
        ready =
            pty.start() && server.start(pty.portEnd()) && AssignRemotePort(kPort, server.server());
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

QByteArray AllByteValues() {
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    return all;
}

} // namespace

class RemoteSerialTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void settingsReachServer();
    void dataBothWays();
    void linesAndBreak();
    void unreachableServerIsLost();
    void windowFollowsServer();
    void windowWaitsForServer();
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
// is still being made (the server named by host name, looked up meanwhile) waits for it.
void RemoteSerialTest::dataBothWays() {
    RemoteFixture f;
    QVERIFY(f.ready);
    QVERIFY(AssignRemotePort(kPort, QStringLiteral("localhost:%1").arg(f.server.port())));
    SerialPortService port;
    QVERIFY(port.setCommPort(kPort));
    QVERIFY(port.open());
    QVERIFY(port.connecting());
    const QByteArray all = AllByteValues();
    const QByteArray twice = all + all;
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
    // Output given just before a close still reaches the device, as a serial driver drains.
    QVERIFY(port.output(large));
    port.close();
    QCOMPARE(f.pty.readFar(large.size(), kWaitMs), large);
    // And the next open gets through to the server again.
    QVERIFY(port.open());
    QVERIFY(port.output("again"));
    QCOMPARE(f.pty.readFar(5, kWaitMs), QByteArray("again"));
}

// DTR and RTS, the input lines and break, with the server's pty given control lines.
void RemoteSerialTest::linesAndBreak() {
    PtyLines lines;
    RemoteFixture f(&lines);
    QVERIFY(f.ready);
    const QString device = f.device();
    const auto on = [&](int bit) { return (lines.lines(device) & bit) != 0; };

    SerialPortService port;
    QVERIFY(port.setCommPort(kPort));
    QSignalSpy changed(&port, &SerialPortService::inputLinesChanged);
    port.setWatchingInputLines(true);
    QVERIFY(port.open());
    QTRY_VERIFY_WITH_TIMEOUT(!port.connecting(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(on(TIOCM_DTR) && on(TIOCM_RTS), kWaitMs);

    QVERIFY(port.setDataTerminalReady(false));
    QTRY_VERIFY_WITH_TIMEOUT(!on(TIOCM_DTR), kWaitMs);
    QVERIFY(on(TIOCM_RTS));
    QVERIFY(port.setRequestToSend(false));
    QTRY_VERIFY_WITH_TIMEOUT(!on(TIOCM_RTS), kWaitMs);
    QVERIFY(port.setDataTerminalReady(true));
    QTRY_VERIFY_WITH_TIMEOUT(on(TIOCM_DTR), kWaitMs);
    QVERIFY(!on(TIOCM_RTS));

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
    QTRY_COMPARE_WITH_TIMEOUT(lines.lineSetCount(device) > 0 && on(TIOCM_DTR) && !on(TIOCM_RTS),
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
    QVERIFY(port.output("queued"));
    // What waits for the connection is bounded.
    QVERIFY(!port.output(QByteArray(int(Rfc2217Port::kMaxPending), 'x')));
    QCOMPARE(port.outBufferCount(), qint64(6));
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, kWaitMs);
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

QTEST_MAIN(RemoteSerialTest)
#include "tst_remoteserial.moc"
