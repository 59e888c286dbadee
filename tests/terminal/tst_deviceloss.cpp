// A serial device that goes away while its terminal is open (the far end of a pty closed, as
// when a USB adapter is pulled): the port closes, the status bar says so at once, the window
// goes on working, and the port opens again by itself, with the same settings, once a device
// is back at the same path.

#include "channels/portproblem.h"
#include "channels/serialportservice.h"
#include "model/terminalrecord.h"
#include "terminal/serialterminalwindow.h"

#include "common/socatpty.h"
#include "terminal/terminalfixture.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QtTest>

namespace {

constexpr int kPort = 7;
constexpr int kHolderPort = 8; // how the holding program reaches its device
const QString kRecord = QStringLiteral(
    "SERIAL|Device|COM7|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|1|-1|-1|-1|-1|0");

struct DeviceFixture : TerminalFixture {
    SocatPty pty;
    bool ready = false;
    DeviceFixture() { ready = pty.start() && sandbox.linkPort(kPort, pty.portEnd()); }
};

bool PortOpenShown(const ConsoleWindow* window) {
    return window->statusText().endsWith(QStringLiteral(",PORT:OPEN"));
}
bool PortClosedShown(const ConsoleWindow* window) {
    return window->statusText().endsWith(QStringLiteral(",PORT:CLOSED"));
}

// Picks another entry in the list: a settings change as the user makes it.
void ChangeEntry(SerialTerminalWindow* window, const char* name) {
    auto* list = window->findChild<QComboBox*>(QLatin1String(name));
    QVERIFY(list);
    list->setCurrentIndex((list->currentIndex() + 1) % list->count());
}

QString ReasonShown(const ConsoleWindow* window) {
    const auto* panel = window->findChild<QLabel*>(QStringLiteral("sbrTerminalReason"));
    return panel && panel->isVisibleTo(window) ? panel->text() : QString();
}

int OpenFileCount() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

} // namespace

class DeviceLossTest : public QObject {
    Q_OBJECT
private slots:
    void lossClosesPortAndReopensOnReturn_data();
    void lossClosesPortAndReopensOnReturn();
    void repeatedLossLeaksNothing();
    void heldDeviceNamedOncePerChange();
    void returnFoundByFolderWatch_data();
    void returnFoundByFolderWatch();
    void watchEndsWithWindow();
    void closingAfterLossWritesRecord();
    void releasedPortIsNotTakenBack();
};

void DeviceLossTest::lossClosesPortAndReopensOnReturn_data() {
    QTest::addColumn<int>("inFlight"); // bytes written at the far end just before it goes
    QTest::newRow("idle line") << 0;
    QTest::newRow("data in flight") << 256 * 1024;
}

void DeviceLossTest::lossClosesPortAndReopensOnReturn() {
    QFETCH(int, inFlight);
    DeviceFixture f;
    QVERIFY(f.ready);
    QString key;
    auto* window = f.open<SerialTerminalWindow>(kRecord, &key);
    QVERIFY(window);
    QVERIFY(PortOpenShown(window));
    QVERIFY(f.pty.writeFar("before\r\n"));
    QTRY_VERIFY(window->displayBuffer().startsWith("before\r\n"));

    if (inFlight > 0)
        QVERIFY(f.pty.writeFar(QByteArray(inFlight, 'x')));
    QElapsedTimer sinceLoss;
    sinceLoss.start();
    f.pty.stop();

    // The loss shows without any user action, and the port is closed.
    QTRY_VERIFY_WITH_TIMEOUT(PortClosedShown(window), 3000);
    qInfo("status showed the loss after %lld ms", sinceLoss.elapsed());
    QVERIFY(!window->serialPort()->isOpen());
    QVERIFY(f.prompts.shown.isEmpty());

    // The window still works: typed keys echo, sending reports the closed port, the view
    // keeps up, and no message appears.
    QTRY_VERIFY(WaitForRefresh(window));
    TypeInto(window, QStringLiteral("ok"));
    QVERIFY(window->displayBuffer().endsWith("ok"));
    QVERIFY(WaitForRefresh(window));
    QVERIFY(ViewText(window).endsWith(QStringLiteral("ok")));
    QString error;
    QVERIFY(!window->sendData("x", &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(window->displayBuffer().size() <= 64000);

    QCOMPARE(ReasonShown(window),
             QStringLiteral("the device went away; waiting for it to come back"));
    QVERIFY(window->reopenTimer()->isActive());

    // A settings change while the device is gone tries again, quietly.
    ChangeEntry(window, "cmbParity");
    QVERIFY(PortClosedShown(window));
    QVERIFY(f.prompts.shown.isEmpty());
    QVERIFY(IsValidRecord(f.recordOf(key)));
    const QString settingsBefore = window->statusText();

    // The device comes back at the same path, on another pty: the pty numbers just freed are
    // taken first, as another adapter might take the old ttyUSB number.
    const QString oldDevice = QFileInfo(f.pty.portEnd()).canonicalFilePath();
    SocatPty squatter;
    QVERIFY(squatter.start());
    QVERIFY(f.pty.start());
    QVERIFY(QFileInfo(f.pty.portEnd()).canonicalFilePath() != oldDevice);
    QTRY_VERIFY_WITH_TIMEOUT(PortOpenShown(window), 3000);
    QVERIFY(window->serialPort()->isOpen());
    QVERIFY(!window->reopenTimer()->isActive());
    QCOMPARE(window->statusText(),
             QString(settingsBefore).replace(QStringLiteral(",PORT:CLOSED"), QStringLiteral(",PORT:OPEN")));
    QVERIFY(ReasonShown(window).startsWith(QStringLiteral("the device came back at ")));
    QVERIFY(f.prompts.shown.isEmpty());

    // (A line end first: a buffer above the soft bound is cut at its first line feed.)
    QVERIFY(f.pty.writeFar("\r\nafter\r\n"));
    QTRY_VERIFY(window->displayBuffer().endsWith("after\r\n"));
    QVERIFY(window->sendData("ping"));
    QCOMPARE(f.pty.readFar(4), QByteArray("ping"));

    // The next settings change takes the note away.
    ChangeEntry(window, "cmbParity");
    QVERIFY(PortOpenShown(window));
    QCOMPARE(ReasonShown(window), QString());
}

void DeviceLossTest::repeatedLossLeaksNothing() {
    // A device that comes and goes for days must not cost a file handle each time.
    DeviceFixture f;
    QVERIFY(f.ready);
    auto* window = f.open<SerialTerminalWindow>(kRecord);
    QVERIFY(window);
    int handlesAfterFirst = -1;
    for (int round = 0; round < 6; ++round) {
        QVERIFY(PortOpenShown(window));
        f.pty.stop();
        QTRY_VERIFY_WITH_TIMEOUT(PortClosedShown(window), 3000);
        QVERIFY(f.pty.start());
        QTRY_VERIFY_WITH_TIMEOUT(PortOpenShown(window), 3000);
        if (round == 0)
            handlesAfterFirst = OpenFileCount();
    }
    QCOMPARE(OpenFileCount(), handlesAfterFirst);
    QVERIFY(f.prompts.shown.isEmpty());
}

// A device that is lost and then held by another program: the holder is named once for that
// failure, not again at every try, and the port opens once the holder lets go.
void DeviceLossTest::heldDeviceNamedOncePerChange() {
    DeviceFixture f;
    QVERIFY(f.ready);
    auto* window = f.open<SerialTerminalWindow>(kRecord);
    QVERIFY(window);
    int lookups = 0;
    window->serialPort()->setHolderLookup([&lookups](const QString& device) {
        ++lookups;
        return DeviceHolders(device);
    });
    SocatPty held;
    QVERIFY(held.start());
    QVERIFY(f.sandbox.linkPort(kHolderPort, held.portEnd()));
    SerialPortService holder;
    QVERIFY(holder.setCommPort(kHolderPort));
    QVERIFY(holder.open());

    f.pty.stop();
    QTRY_VERIFY_WITH_TIMEOUT(PortClosedShown(window), 3000);
    QVERIFY(f.sandbox.linkPort(kPort, held.portEnd()));
    const QString heldBy = QStringLiteral("(PID %1)").arg(QCoreApplication::applicationPid());
    QTRY_VERIFY_WITH_TIMEOUT(ReasonShown(window).startsWith(QStringLiteral("in use by ")), 3000);
    QVERIFY2(ReasonShown(window).contains(heldBy), qPrintable(ReasonShown(window)));
    QTest::qWait(2000);
    QCOMPARE(lookups, 1);
    QVERIFY(ReasonShown(window).contains(heldBy));
    QVERIFY(window->reopenTimer()->isActive());

    // Nothing in the device's folders changes when the holder lets go: the slow poll sees it.
    holder.close();
    QTRY_VERIFY_WITH_TIMEOUT(PortOpenShown(window), 5000);
    QVERIFY(ReasonShown(window).startsWith(QStringLiteral("the device came back at ")));
    QCOMPARE(lookups, 1);
    QVERIFY(f.prompts.shown.isEmpty());
}

void DeviceLossTest::returnFoundByFolderWatch_data() {
    QTest::addColumn<bool>("relink"); // COM7 is led to another device instead
    QTest::newRow("device back at its path") << false;
    QTest::newRow("port link led to another device") << true;
}

// A device that comes back is found as its folder changes, without waiting for the slow poll
// (kept out of the way here).
void DeviceLossTest::returnFoundByFolderWatch() {
    QFETCH(bool, relink);
    DeviceFixture f;
    QVERIFY(f.ready);
    auto* window = f.open<SerialTerminalWindow>(kRecord);
    QVERIFY(window);
    f.pty.stop();
    QTRY_VERIFY_WITH_TIMEOUT(PortClosedShown(window), 3000);
    QVERIFY(window->reopenTimer()->isActive());
    window->reopenTimer()->setInterval(3600 * 1000);

    SocatPty other;
    if (relink) {
        QVERIFY(other.start());
        QVERIFY(f.sandbox.linkPort(kPort, other.portEnd()));
    } else {
        QVERIFY(f.pty.start());
    }
    QTRY_VERIFY_WITH_TIMEOUT(PortOpenShown(window), 3000);
    SocatPty& device = relink ? other : f.pty;
    QVERIFY(window->sendData("ping"));
    QCOMPARE(device.readFar(4), QByteArray("ping"));
}

void DeviceLossTest::closingAfterLossWritesRecord() {
    DeviceFixture f;
    QVERIFY(f.ready);
    QString key;
    auto* window = f.open<SerialTerminalWindow>(kRecord, &key);
    QVERIFY(window);
    f.pty.stop();
    QTRY_VERIFY_WITH_TIMEOUT(PortClosedShown(window), 3000);
    ChangeEntry(window, "cmbMode0");
    SubWindowOf(window)->close();
    QVERIFY(!f.main->terminalWindowByTag(key));
    const QStringList fields = SplitRecord(f.recordOf(key));
    QCOMPARE(fields.size(), kSerialFieldCount);
    QCOMPARE(fields.at(SerialField::Port), QStringLiteral("COM7"));
    QCOMPARE(fields.at(SerialField::ModeTx), QStringLiteral("ASCII <LF>"));
    QVERIFY(f.prompts.shown.isEmpty());
}

// A device that never comes back while its window is closed: the watch ends with the window
// and nothing opens the device later.
void DeviceLossTest::watchEndsWithWindow() {
    DeviceFixture f;
    QVERIFY(f.ready);
    QPointer<SerialTerminalWindow> window = f.open<SerialTerminalWindow>(kRecord);
    QVERIFY(window);
    f.pty.stop();
    QTRY_VERIFY_WITH_TIMEOUT(PortClosedShown(window), 3000);
    QPointer<QTimer> watch = window->reopenTimer();
    QVERIFY(watch->isActive());
    SubWindowOf(window)->close();
    QTRY_VERIFY(!window);
    QVERIFY(!watch);

    QVERIFY(f.pty.start());
    QTest::qWait(5 * SerialTerminalWindow::kReopenPollMs);
    SerialPortService other; // would be refused if anything held the device
    QVERIFY(other.setCommPort(kPort));
    QVERIFY(other.open());
}

// A port released for another program (a flasher that resets the board, so that the device
// goes and comes back) stays closed, through the watch and settings changes, until taken back.
void DeviceLossTest::releasedPortIsNotTakenBack() {
    DeviceFixture f;
    QVERIFY(f.ready);
    auto* window = f.open<SerialTerminalWindow>(kRecord);
    QVERIFY(window);
    QVERIFY(PortOpenShown(window));
    f.pty.stop();
    QTRY_VERIFY_WITH_TIMEOUT(PortClosedShown(window), 3000);
    QVERIFY(window->reopenTimer()->isActive());

    window->releasePort();
    QVERIFY(window->isReleased());
    QCOMPARE(ReasonShown(window), QStringLiteral("released for another program"));
    QVERIFY(f.pty.start());
    QTest::qWait(SerialTerminalWindow::kReopenPollMs + 500);
    QVERIFY(!window->serialPort()->isOpen());
    ChangeEntry(window, "cmbParity");
    QVERIFY(PortClosedShown(window));
    QVERIFY(!window->serialPort()->isOpen());
    QCOMPARE(ReasonShown(window), QStringLiteral("released for another program"));

    window->takePort();
    QVERIFY(PortOpenShown(window));
    QCOMPARE(ReasonShown(window), QString());
    QVERIFY(window->sendData("ping"));
    QCOMPARE(f.pty.readFar(4), QByteArray("ping"));
    QVERIFY(f.prompts.shown.isEmpty());
}

QTEST_MAIN(DeviceLossTest)
#include "tst_deviceloss.moc"
