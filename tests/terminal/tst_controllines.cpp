// Control lines, break and refused speeds of serial terminals, on socat ptys that the ptylines
// preload library gives modem-control lines (this test runs itself again with the library
// loaded), beside a plain pty that has none.

#include "channels/serialportservice.h"
#include "model/terminalrecord.h"
#include "terminal/serialextras.h"
#include "terminal/serialterminalwindow.h"

#include "common/devicespeed.h"
#include "common/ptylines.h"
#include "common/socatpty.h"
#include "terminal/terminalfixture.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

#include <sys/ioctl.h>

namespace {

constexpr int kPort = 7;
// The four modem-control inputs in ioctl bit form; setting all of them at once must read back from
// the service as 15, the value that shows every indicator on.
constexpr int kInputs = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | TIOCM_RNG;

// Fills %1 with COM7 and %2 with the handshake; every other field is fixed, so each window opened
// from it starts with the same settings, including 115200.
QString SerialRecord(const QString& handshake = QStringLiteral("NONE")) {
    return QStringLiteral(
               "SERIAL|Board|COM%1|115200|8|1|NONE|%2|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0")
        .arg(kPort)
        .arg(handshake);
}

// A pty pair as COM7 whose port end has control lines while `lines` is enabled.
struct LinesFixture : TerminalFixture {
    // Enabled in the constructor before the pty starts, and disabled later only in the test that
    // wants a plain pty.
    PtyLines lines;
    SocatPty pty;
    // False when the preload library is absent, socat fails or COM7 cannot be linked; the && chain
    // stops at the first failure, and each test checks it first.
    bool ready = false;
    LinesFixture() {
        lines.enable();
        ready = PtyLines::loaded() && pty.start() && sandbox.linkPort(kPort, pty.portEnd());
    }
    // The path the PtyLines calls are keyed by, both to set inputs and to read outputs, breaks and
    // call counts.
    QString device() const { return pty.portEnd(); }
    // The port service on COM7, opened.
    bool openPort(SerialPortService& port) { return port.setCommPort(kPort) && port.open(); }
    // Reads the device's lines as the library holds them, not as the service believes they are.
    bool outputOn(int bit) const { return (lines.lines(device()) & bit) != 0; }
};

// Searches every descendant of the window by object name, so an action is found whether or not it
// is in a menu at the time.
QAction* Action(QWidget* window, const char* name) {
    return window->findChild<QAction*>(QLatin1String(name));
}

// Gives an empty string both when the label is missing and when it is hidden, so a comparison with
// QString() means the indicators are not shown. isVisibleTo makes this independent of the window
// being on screen.
QString LinesPanel(const ConsoleWindow* window) {
    const auto* panel = window->findChild<QLabel*>(QStringLiteral("sbrTerminalLines"));
    return panel && panel->isVisibleTo(window) ? panel->text() : QString();
}

// Empty when there is no reason to show, by the same rule as LinesPanel.
QString ReasonShown(const ConsoleWindow* window) {
    const auto* panel = window->findChild<QLabel*>(QStringLiteral("sbrTerminalReason"));
    return panel && panel->isVisibleTo(window) ? panel->text() : QString();
}

} // namespace

// Every slot except describeInputLines builds its own fixture, so no test depends on another's pty
// or line state.
class ControlLinesTest : public QObject {
    Q_OBJECT
private slots:
    void describeInputLines_data();
    void describeInputLines();
    void serviceInputsFollowDevice();
    void serviceOutputsKeptAcrossOpens();
    void handshakeOwnsRts();
    void breakLastsItsLength();
    void windowIndicatorsAndToggles();
    void windowLineSettingsRemembered();
    void plainPtyShowsNoLines();
    void refusedSpeedLeavesPortClosed();
};

// Line values are SerialPortService bits, OR-ed together; 15 sets all four and -1 means the device
// has no control lines. "shown" is the panel text and "spoken" the accessible name.
void ControlLinesTest::describeInputLines_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("spoken");
    QTest::newRow("none") << 0 << QString::fromUtf8("CTS○ DSR○ DCD○ RI○")
                          << "CTS off, DSR off, DCD off, RI off";
    QTest::newRow("CTS and DCD") << (SerialPortService::Cts | SerialPortService::Dcd)
                                 << QString::fromUtf8("CTS● DSR○ DCD● RI○")
                                 << "CTS on, DSR off, DCD on, RI off";
    QTest::newRow("all") << 15 << QString::fromUtf8("CTS● DSR● DCD● RI●")
                         << "CTS on, DSR on, DCD on, RI on";
    // For -1 both forms are the same plain phrase.
    QTest::newRow("unavailable") << -1 << "no control lines"
                                 << "no control lines";
}

void ControlLinesTest::describeInputLines() {
    QFETCH(int, lines);
    QFETCH(QString, shown);
    QFETCH(QString, spoken);
    QCOMPARE(DescribeInputLines(lines), shown);
    QCOMPARE(SpeakInputLines(lines), spoken);
}

void ControlLinesTest::serviceInputsFollowDevice() {
    LinesFixture f;
    QVERIFY(f.ready);
    SerialPortService port;
    port.setCommPort(kPort);
    QSignalSpy changed(&port, &SerialPortService::inputLinesChanged);
    // Watching is switched on while closed; the test expects no read and no signal until the port
    // opens.
    port.setWatchingInputLines(true);
    QVERIFY(changed.isEmpty()); // nothing to read while closed
    QVERIFY(port.open());
    // Opening reads the lines once and signals that first value, 0, even though nothing changed on
    // the device.
    QCOMPARE(port.inputLines(), 0);
    QCOMPARE(changed.count(), 1);

    const struct {
        int tiocm;
        int line;
    } each[] = {{TIOCM_CTS, SerialPortService::Cts},
                {TIOCM_DSR, SerialPortService::Dsr},
                {TIOCM_CAR, SerialPortService::Dcd},
                {TIOCM_RNG, SerialPortService::Ri}};
    // Each row sets exactly one input, so the reading must equal that single bit, for example
    // TIOCM_CAR giving Dcd. QTRY waits for the next poll.
    for (const auto& line : each) {
        QVERIFY(f.lines.setInputs(f.device(), line.tiocm));
        // The signal's first argument is the new reading.
        QTRY_COMPARE(changed.last().at(0).toInt(), line.line);
        QCOMPARE(port.inputLines(), line.line);
    }
    QVERIFY(f.lines.setInputs(f.device(), kInputs));
    QTRY_COMPARE(changed.last().at(0).toInt(), 15);
    // Four poll periods with the inputs unchanged must add no signal: the service signals only on
    // a change.
    const int signalled = changed.count();
    QTest::qWait(4 * SerialPortService::kLinePollMs);
    QCOMPARE(changed.count(), signalled); // no change, no signal

    // Once watching stops, no poll runs, yet inputLines() still reads the device on demand.
    port.setWatchingInputLines(false);
    QVERIFY(f.lines.setInputs(f.device(), 0));
    QTest::qWait(4 * SerialPortService::kLinePollMs);
    QCOMPARE(changed.count(), signalled); // not watched, not read
    QCOMPARE(port.inputLines(), 0);       // though readable on demand
    port.close();
    // A closed port reads -1, the value DescribeInputLines renders as "no control lines".
    QCOMPARE(port.inputLines(), -1);
}

void ControlLinesTest::serviceOutputsKeptAcrossOpens() {
    LinesFixture f;
    QVERIFY(f.ready);
    SerialPortService port;
    QVERIFY(f.openPort(port));
    // Asserted on open, as a serial driver does.
    QVERIFY(f.outputOn(TIOCM_DTR));
    QVERIFY(f.outputOn(TIOCM_RTS));
    // Only DTR drops; RTS must stay as it was.
    QVERIFY(port.setDataTerminalReady(false));
    QVERIFY(!f.outputOn(TIOCM_DTR));
    QVERIFY(f.outputOn(TIOCM_RTS));
    // A settings change reopens nothing and a new open keeps the lines as the user left them.
    QString error;
    // The settings change is applied to the open port and must not reassert DTR.
    QVERIFY2(port.setSettings(QStringLiteral("9600,N,8,2"), &error), qPrintable(error));
    QVERIFY(!f.outputOn(TIOCM_DTR));
    port.close();
    // Accepted while closed; the value is stored and applied by the next open instead of the usual
    // assertion.
    QVERIFY(port.setRequestToSend(false)); // kept for the next open
    QVERIFY(port.open());
    QVERIFY(!f.outputOn(TIOCM_DTR));
    QVERIFY(!f.outputOn(TIOCM_RTS));
    QVERIFY(port.setDataTerminalReady(true));
    QVERIFY(port.setRequestToSend(true));
    QVERIFY(f.outputOn(TIOCM_DTR));
    QVERIFY(f.outputOn(TIOCM_RTS));
}

void ControlLinesTest::handshakeOwnsRts() {
    LinesFixture f;
    QVERIFY(f.ready);
    SerialPortService port;
    QVERIFY(f.openPort(port));
    QVERIFY(port.setRequestToSend(false));
    QVERIFY(!f.outputOn(TIOCM_RTS));
    // In both modes 2 and 3 the handshake drives RTS. A user request is refused, and the unchanged
    // set count shows the device was not touched.
    for (int handshake : {2, 3}) {
        QVERIFY(port.setHandshaking(handshake));
        QVERIFY(port.handshakeDrivesRts());
        const int calls = f.lines.lineSetCount(f.device());
        QVERIFY(!port.setRequestToSend(true)); // the driver's now
        QCOMPARE(f.lines.lineSetCount(f.device()), calls);
    }
    // Handed back, RTS is what the user last asked for.
    QVERIFY(port.setHandshaking(0));
    QVERIFY(!port.handshakeDrivesRts());
    QVERIFY(f.outputOn(TIOCM_RTS));
    QVERIFY(port.setRequestToSend(false));
    QVERIFY(!f.outputOn(TIOCM_RTS));
}

void ControlLinesTest::breakLastsItsLength() {
    LinesFixture f;
    QVERIFY(f.ready);
    SerialPortService port;
    QVERIFY(f.openPort(port));
    QSignalSpy ended(&port, &SerialPortService::breakEnded);
    // sendBreak returns with the break already on and ends it later, signalling breakEnded.
    QVERIFY(port.sendBreak(300));
    QVERIFY(f.lines.breakOn(f.device()));
    // The event loop goes on during the break: data still arrive.
    QVERIFY(f.pty.writeFar("during"));
    // Six bytes, "during", reach the buffer while the break lasts.
    QTRY_COMPARE(port.inBufferCount(), 6);
    QVERIFY(ended.wait(3000));
    QVERIFY(!f.lines.breakOn(f.device()));
    QCOMPARE(f.lines.breakCount(f.device()), 1);
    // 290 leaves 10 ms below the 300 asked for.
    QVERIFY2(f.lines.lastBreakMs(f.device()) >= 290,
             qPrintable(QString::number(f.lines.lastBreakMs(f.device()))));

    // A port closed during a break ends it.
    QVERIFY(port.sendBreak(5000));
    // The close ends the break and signals at once: the count is already 2 without waiting.
    port.close();
    QCOMPARE(ended.count(), 2);
    QVERIFY(!port.breakActive());
}

void ControlLinesTest::windowIndicatorsAndToggles() {
    LinesFixture f;
    QVERIFY(f.ready);
    auto* window = f.open<SerialTerminalWindow>(SerialRecord());
    QVERIFY(window);
    QVERIFY(window->serialPort()->isOpen());
    QAction* shown = Action(window, "actControlLines");
    QVERIFY(shown && !shown->isChecked());
    QCOMPARE(LinesPanel(window), QString()); // off by default
    QVERIFY(!window->serialPort()->watchingInputLines());

    // The commands are in the Options menu while the window is active.
    QStringList options;
    auto* optionsMenu = f.main->findChild<QMenu*>(QStringLiteral("mnuOptions"));
    // Emitting aboutToShow fills the menu the way opening it would, so its actions can be listed.
    emit optionsMenu->aboutToShow();
    for (QAction* each : optionsMenu->actions())
        options.append(each->objectName());
    for (const char* name :
         {"actDtr", "actRts", "actSendBreak", "actBreakLength", "actControlLines"})
        QVERIFY2(options.contains(QLatin1String(name)), name);

    shown->trigger();
    // The panel fills as soon as the toggle turns watching on, without waiting for a poll.
    QCOMPARE(LinesPanel(window), QString::fromUtf8("CTS○ DSR○ DCD○ RI○"));
    QVERIFY(f.lines.setInputs(f.device(), TIOCM_CTS | TIOCM_RNG));
    QTRY_COMPARE(LinesPanel(window), QString::fromUtf8("CTS● DSR○ DCD○ RI●"));
    QCOMPARE(window->findChild<QLabel*>(QStringLiteral("sbrTerminalLines"))->accessibleName(),
             QStringLiteral("CTS on, DSR off, DCD off, RI on"));

    // DTR and RTS follow their toggles.
    QVERIFY(f.outputOn(TIOCM_DTR) && f.outputOn(TIOCM_RTS));
    Action(window, "actDtr")->trigger();
    QVERIFY(!f.outputOn(TIOCM_DTR));
    Action(window, "actRts")->trigger();
    QVERIFY(!f.outputOn(TIOCM_RTS));
    // A settings change keeps them so (a board held in reset stays there).
    auto* parity = window->findChild<QComboBox*>(QStringLiteral("cmbParity"));
    // Choosing EVEN changes the settings on the open port. DTR and RTS stay dropped.
    parity->setCurrentIndex(parity->findText(QStringLiteral("EVEN")));
    QVERIFY(window->serialPort()->isOpen());
    QVERIFY(!f.outputOn(TIOCM_DTR) && !f.outputOn(TIOCM_RTS));
    // With RTS/CTS the driver owns RTS: its toggle is disabled.
    auto* handshake = window->findChild<QComboBox*>(QStringLiteral("cmbHandshake"));
    handshake->setCurrentIndex(handshake->findText(QStringLiteral("RTS/CTS")));
    QVERIFY(!Action(window, "actRts")->isEnabled());
    // Going back to NONE enables the toggle again and restores RTS as the user left it, which is
    // off.
    handshake->setCurrentIndex(handshake->findText(QStringLiteral("NONE")));
    QVERIFY(Action(window, "actRts")->isEnabled());
    QVERIFY(!f.outputOn(TIOCM_RTS));

    // Send break, with the length chosen in its menu; no second break while one is on.
    QAction* sendBreak = Action(window, "actSendBreak");
    // The length is chosen before sending; the break must then last at least 490 of its 500 ms.
    Action(window, "actBreak500")->trigger();
    sendBreak->trigger();
    QVERIFY(f.lines.breakOn(f.device()));
    // Send break stays disabled until the break ends, so a second one cannot overlap.
    QVERIFY(!sendBreak->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(sendBreak->isEnabled(), 5000);
    QCOMPARE(f.lines.breakCount(f.device()), 1);
    QVERIFY(f.lines.lastBreakMs(f.device()) >= 490);

    // Closed by a device that went away: indicators go, commands wait.
    f.pty.stop();
    QTRY_VERIFY(!window->serialPort()->isOpen());
    QCOMPARE(LinesPanel(window), QString());
    QVERIFY(!sendBreak->isEnabled());
    QVERIFY(f.prompts.shown.isEmpty());
}

void ControlLinesTest::windowLineSettingsRemembered() {
    LinesFixture f;
    QVERIFY(f.ready);
    QString key;
    auto* window = f.open<SerialTerminalWindow>(SerialRecord(), &key);
    QVERIFY(window);
    const QString record = f.recordOf(key);
    QCOMPARE(f.main->terminalExtras(key), QJsonObject());
    Action(window, "actControlLines")->trigger();
    Action(window, "actBreak1000")->trigger();
    Action(window, "actDtr")->trigger();
    // Only the control-line toggle and the break length are stored. DTR is not, which is why it is
    // asserted again in the new window.
    QCOMPARE(f.main->terminalExtras(key), QJsonObject({{"controlLines", true}, {"breakMs", 1000}}));
    QCOMPARE(f.recordOf(key), record); // the record holds none of it

    SubWindowOf(window)->close();
    f.main->openTerminal(key);
    window = qobject_cast<SerialTerminalWindow*>(f.main->terminalWindowByTag(key));
    QVERIFY(window);
    QVERIFY(Action(window, "actControlLines")->isChecked());
    QVERIFY(Action(window, "actBreak1000")->isChecked());
    // QTRY is needed because the remembered toggle turns the panel on after the window opens.
    QTRY_COMPARE(LinesPanel(window), QString::fromUtf8("CTS○ DSR○ DCD○ RI○"));
    // DTR is asserted again in a new window, as on every first open.
    QVERIFY(Action(window, "actDtr")->isChecked());
    QVERIFY(f.outputOn(TIOCM_DTR));

    // Turned off again, nothing is left in the companion file.
    Action(window, "actControlLines")->trigger();
    // 250 leaves no breakMs key, just as a fresh window has none, so the extras become empty
    // again.
    Action(window, "actBreak250")->trigger();
    QCOMPARE(f.main->terminalExtras(key), QJsonObject());
    QCOMPARE(LinesPanel(window), QString());
}

void ControlLinesTest::plainPtyShowsNoLines() {
    LinesFixture f;
    QVERIFY(f.ready);
    // Disabled after the fixture is ready, so the port end answers like a kernel pty without modem
    // lines.
    f.lines.disable(); // a pty as the kernel makes it
    auto* window = f.open<SerialTerminalWindow>(SerialRecord());
    QVERIFY(window);
    Action(window, "actControlLines")->trigger();
    QCOMPARE(LinesPanel(window), QStringLiteral("no control lines"));
    // Toggles and a break on a device without lines must not close the port, show a reason or
    // prompt, and data must still arrive.
    Action(window, "actDtr")->trigger();
    Action(window, "actRts")->trigger();
    Action(window, "actSendBreak")->trigger();
    QVERIFY(window->serialPort()->isOpen());
    QVERIFY(window->statusText().endsWith(QStringLiteral(",PORT:OPEN")));
    QCOMPARE(ReasonShown(window), QString());
    QVERIFY(f.pty.writeFar("data"));
    QTRY_COMPARE(window->displayBuffer(), QByteArray("data"));
    QVERIFY(f.prompts.shown.isEmpty());
    QCOMPARE(f.lines.lines(f.device()), -1); // the library never acted
}

void ControlLinesTest::refusedSpeedLeavesPortClosed() {
    LinesFixture f;
    QVERIFY(f.ready);
    // The library makes the device reject this one speed.
    f.lines.refuseSpeed(921600);
    auto* window = f.open<SerialTerminalWindow>(SerialRecord());
    QVERIFY(window);
    auto* speeds = window->findChild<QComboBox*>(QStringLiteral("cmbSpeed"));
    speeds->setCurrentIndex(speeds->findText(QStringLiteral("921600")));
    QVERIFY(!window->serialPort()->isOpen());
    QVERIFY(window->statusText().endsWith(QStringLiteral(",PORT:CLOSED")));
    QVERIFY2(ReasonShown(window).contains(QStringLiteral("921600")),
             qPrintable(ReasonShown(window)));
    QVERIFY(f.prompts.shown.isEmpty());
    // The timer stays off because the device is present: retrying would only be refused again.
    QVERIFY(!window->reopenTimer()->isActive()); // refused, not gone
    speeds->setCurrentIndex(speeds->findText(QStringLiteral("460800")));
    QVERIFY(window->serialPort()->isOpen());
    // The device itself runs at the new speed, not only the window's setting.
    QCOMPARE(ReadDeviceSpeed(f.device()), 460800);
    QCOMPARE(ReasonShown(window), QString());
}

int main(int argc, char** argv) {
    // On false the process exits with 1 and runs no test. Otherwise the tests run in the
    // relaunched process, where PtyLines::loaded() can be true.
    if (!RelaunchWithPtyLines(argc, argv))
        return 1;
    QApplication app(argc, argv);
    ControlLinesTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_controllines.moc"
