// The serial terminal on real pseudo-terminal pairs made by socat.

#include "channels/serialportservice.h"
#include "model/terminalrecord.h"
#include "terminal/serialterminalwindow.h"
#include "text/consolebuffer.h"

#include "common/devicespeed.h"
#include "common/socatpty.h"
#include "terminal/terminalfixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The COM number the fixture links to the pty's port end; SerialRecord and the expected status
// texts use it.
constexpr int kPort = 7;

// .arg(port) fills %1 first, and the multi-argument arg then fills %2 to %6 in order, so
// SerialRecord() reads SERIAL|Bench|COM7|9600|8|1|NONE|NONE|ASCII <CR>|ASCII
// <CR+LF>|0|-1|-1|-1|-1|0. Stop bits, parity, handshake and the trailing fields are fixed.
QString SerialRecord(const QString& dataBits = "8", const QString& tx = "ASCII <CR>",
                     const QString& rx = "ASCII <CR+LF>", const QString& echo = "0",
                     const QString& speed = "9600", int port = kPort) {
    return QStringLiteral("SERIAL|Bench|COM%1|%2|%3|1|NONE|NONE|%4|%5|%6|-1|-1|-1|-1|0")
        .arg(port)
        .arg(speed, dataBits, tx, rx, echo);
}

// Returns the list's texts in order, so whole lists can be compared at once.
QStringList Entries(const QComboBox* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries.append(list->itemText(i));
    return entries;
}

// A fixture with a pty pair whose port end is COM7.
struct SerialFixture : TerminalFixture {
    SocatPty pty;
    bool ready = false;
    // ready is false when socat does not start or the COM7 link cannot be made; every test that
    // uses the fixture checks it first.
    SerialFixture() { ready = pty.start() && sandbox.linkPort(kPort, pty.portEnd()); }
};

} // namespace

class SerialTerminalWindowTest : public QObject {
    Q_OBJECT
private slots:
    void listsFilledAndSelected();
    void dataBitsNineLeavesPortClosed();
    void recordSpeedOutsideTheList_data();
    void recordSpeedOutsideTheList();
    void typedSpeedJoinsTheList();
    void typedSpeedIsTakenAsTyped_data();
    void typedSpeedIsTakenAsTyped();
    void cleanupTestCase();
    void missingPortStaysClosedButEchoes();
    void fieldsThatAreNoNumbers_data();
    void fieldsThatAreNoNumbers();
    void typedKeysReachFarEnd_data();
    void typedKeysReachFarEnd();
    void receivedLineEnds_data();
    void receivedLineEnds();
    void charTestSendsNothing();
    void settingsChangeRewritesRecord();
    void liveSettingsReachTheDevice_data();
    void liveSettingsReachTheDevice();
    void lostPortShowsAtOnce();
    void refusedPortSaysWhy();
    void closingWindowClosesPortAndWritesRecord();

private:
    // Made on the first row of typedSpeedIsTakenAsTyped and kept for every later row, so one pty
    // serves the many prefix rows.
    std::unique_ptr<SerialFixture> typing_; // one pty for the many typed speeds
};

// Drops the shared fixture at the end of the run, so its pty and windows go while the application
// still exists.
void SerialTerminalWindowTest::cleanupTestCase() {
    typing_.reset();
}

void SerialTerminalWindowTest::listsFilledAndSelected() {
    SerialFixture f;
    QVERIFY(f.ready);
    auto* window = f.open<SerialTerminalWindow>(SerialRecord("7", "ASCII <LF>", "ASCII <CR>", "1"));
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QStringLiteral("Bench"));

    // Looks a list up by object name; an absent list gives null, which Entries would then
    // dereference.
    auto list = [window](const char* name) {
        return window->findChild<QComboBox*>(QLatin1String(name));
    };
    QStringList speeds;
    // The speed list must hold exactly the service's listed speeds, in that order.
    for (const int speed : SerialPortService::ListedSpeeds())
        speeds.append(QString::number(speed));
    QCOMPARE(Entries(list("cmbSpeed")), speeds);
    QCOMPARE(Entries(list("cmbData")), QStringList({"7", "8"}));
    QCOMPARE(Entries(list("cmbStop")), QStringList({"1", "2"}));
    QCOMPARE(Entries(list("cmbParity")), QStringList({"NONE", "ODD", "EVEN", "MARK", "SPACE"}));
    QCOMPARE(Entries(list("cmbHandshake")), QStringList({"NONE", "XON/XOFF", "RTS/CTS", "Both"}));
    QCOMPARE(Entries(list("cmbMode0")), QStringList({"ASCII <CR>", "ASCII <LF>", "ASCII <CR+LF>"}));
    QCOMPARE(list("cmbSpeed")->currentText(), QStringLiteral("9600"));
    QCOMPARE(list("cmbData")->currentText(), QStringLiteral("7"));
    QCOMPARE(list("cmbMode0")->currentText(), QStringLiteral("ASCII <LF>"));
    QCOMPARE(list("cmbMode1")->currentText(), QStringLiteral("ASCII <CR>"));
    QVERIFY(window->findChild<QCheckBox*>(QStringLiteral("chkLocalEcho"))->isChecked());
    QVERIFY(window->serialPort()->isOpen());
    // The status reads port, speed, parity letter, data bits, stop bits, handshake index, TX mode,
    // RX mode, echo and port state; here the record gives 7 data bits and echo 1.
    QCOMPARE(window->statusText(),
             QStringLiteral("COM7,9600,N,7,1,0,TX:ASCII <LF>,RX:ASCII <CR>,1,PORT:OPEN"));
}

void SerialTerminalWindowTest::dataBitsNineLeavesPortClosed() {
    SerialFixture f;
    QVERIFY(f.ready);
    QString key;
    // 9 data bits is not in the list, so no entry is selected, the port stays closed and the
    // status stays empty.
    auto* window = f.open<SerialTerminalWindow>(SerialRecord("9"), &key);
    QVERIFY(window);
    auto* data = window->findChild<QComboBox*>(QStringLiteral("cmbData"));
    QCOMPARE(data->currentIndex(), -1);
    QVERIFY(!window->serialPort()->isOpen());
    QCOMPARE(window->statusText(), QString());

    // Choosing 8 opens the port, fills the status and writes 8 into the record.
    data->setCurrentIndex(data->findText(QStringLiteral("8")));
    QVERIFY(window->serialPort()->isOpen());
    QCOMPARE(window->statusText(),
             QStringLiteral("COM7,9600,N,8,1,0,TX:ASCII <CR>,RX:ASCII <CR+LF>,0,PORT:OPEN"));
    QCOMPARE(SplitRecord(f.recordOf(key)).at(SerialField::DataBits), QStringLiteral("8"));
}

void SerialTerminalWindowTest::recordSpeedOutsideTheList_data() {
    QTest::addColumn<QString>("recordSpeed");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("listIndex"); // where the chosen speed stands in the list
    // A speed that is no number or zero falls back to 1200, the first listed speed; 1234 goes in
    // after 1200 at index 1; 09600 is read as the listed 9600 at index 3; 12000000 goes after all
    // 21 listed speeds, at index 21.
    QTest::newRow("no number") << "fast" << "1200" << 0;
    QTest::newRow("zero") << "0" << "1200" << 0;
    QTest::newRow("between listed speeds") << "1234" << "1234" << 1;
    QTest::newRow("a listed speed written another way") << "09600" << "9600" << 3;
    QTest::newRow("above the list") << "12000000" << "12000000" << 21;
}

// A record's speed that is another whole number opens the port at that speed, in its place in
// the list; a speed that is no number falls back to the first listed speed.
void SerialTerminalWindowTest::recordSpeedOutsideTheList() {
    QFETCH(QString, recordSpeed);
    QFETCH(QString, chosen);
    QFETCH(int, listIndex);
    SerialFixture f;
    QVERIFY(f.ready);
    QString key;
    auto* window = f.open<SerialTerminalWindow>(
        SerialRecord("8", "ASCII <CR>", "ASCII <CR+LF>", "0", recordSpeed), &key);
    QVERIFY(window);
    auto* speeds = window->findChild<QComboBox*>(QStringLiteral("cmbSpeed"));
    QCOMPARE(speeds->currentText(), chosen);
    QCOMPARE(speeds->currentIndex(), listIndex);
    // The list grows by one only when the record's speed is kept as written: 1234 and 12000000 add
    // an entry, while 09600 and the fallbacks do not.
    QCOMPARE(speeds->count(), SerialPortService::ListedSpeeds().size() + (chosen == recordSpeed));
    QVERIFY(window->serialPort()->isOpen());
    QVERIFY(window->statusText().startsWith(QStringLiteral("COM7,") + chosen + ",N,8,1,0,"));
    // Reads the speed back from the port end itself, so the chosen speed must reach the device,
    // not only the list and the status.
    QCOMPARE(ReadDeviceSpeed(f.pty.portEnd()), chosen.toInt());
    // The record is rewritten with the speed as chosen, for example 9600 for 09600 and 1200 for
    // fast.
    QCOMPARE(SplitRecord(f.recordOf(key)).at(SerialField::Speed), chosen);
}

// A speed typed into the list and confirmed with Enter is applied at once and stored; the
// window opened again from its record runs at it.
void SerialTerminalWindowTest::typedSpeedJoinsTheList() {
    SerialFixture f;
    QVERIFY(f.ready);
    QString key;
    auto* window = f.open<SerialTerminalWindow>(SerialRecord(), &key);
    QVERIFY(window);
    auto* speeds = window->findChild<QComboBox*>(QStringLiteral("cmbSpeed"));
    QVERIFY(speeds->isEditable());
    speeds->setFocus();
    // selectAll makes the typed text replace the current 9600 instead of being added to it.
    speeds->lineEdit()->selectAll();
    QTest::keyClicks(speeds->lineEdit(), QStringLiteral("250000"));
    QTest::keyClick(speeds->lineEdit(), Qt::Key_Return);
    QCOMPARE(speeds->currentText(), QStringLiteral("250000"));
    // The new speed is placed in order, right after 230400.
    QCOMPARE(speeds->itemText(speeds->currentIndex() - 1), QStringLiteral("230400"));
    QVERIFY(window->serialPort()->isOpen());
    QCOMPARE(ReadDeviceSpeed(f.pty.portEnd()), 250000);
    QCOMPARE(SplitRecord(f.recordOf(key)).at(SerialField::Speed), QStringLiteral("250000"));

    // A listed speed typed in is chosen, not added twice.
    speeds->lineEdit()->selectAll();
    QTest::keyClicks(speeds->lineEdit(), QStringLiteral("921600"));
    QTest::keyClick(speeds->lineEdit(), Qt::Key_Return);
    QCOMPARE(speeds->currentText(), QStringLiteral("921600"));
    // findText returns the first match, so equal indexes show that 921600 was not appended a
    // second time.
    QCOMPARE(speeds->findText(QStringLiteral("921600")), speeds->currentIndex());
    QCOMPARE(ReadDeviceSpeed(f.pty.portEnd()), 921600);

    // What is no speed puts the chosen speed back.
    for (const QString& typed : {QString(), QStringLiteral("fast"), QStringLiteral("-9600"),
                                 QStringLiteral("99999999999")}) {
        speeds->lineEdit()->selectAll();
        QTest::keyClicks(speeds->lineEdit(), typed);
        QTest::keyClick(speeds->lineEdit(), Qt::Key_Return);
        QCOMPARE(speeds->lineEdit()->text(), QStringLiteral("921600"));
        QCOMPARE(speeds->currentText(), QStringLiteral("921600"));
    }
    QCOMPARE(SplitRecord(f.recordOf(key)).at(SerialField::Speed), QStringLiteral("921600"));

    QString record = f.recordOf(key);
    SubWindowOf(window)->close();
    // The first window must be gone before the second opens, since it would still hold the port.
    QTRY_VERIFY(f.main->terminalWindows().isEmpty());
    // QString::replace changes record in place and passes it on, so the reopened window's record
    // carries 250000 in the speed field.
    auto* again = f.open<SerialTerminalWindow>(record.replace("|921600|", "|250000|"));
    QVERIFY(again);
    QCOMPARE(again->findChild<QComboBox*>(QStringLiteral("cmbSpeed"))->currentText(),
             QStringLiteral("250000"));
    QCOMPARE(ReadDeviceSpeed(f.pty.portEnd()), 250000);
}

// Every beginning of every listed speed, typed and confirmed with Enter, is the speed used as
// typed: the list does not complete it to a longer listed speed (300 is not 3000000).
void SerialTerminalWindowTest::typedSpeedIsTakenAsTyped_data() {
    QTest::addColumn<QString>("typed");
    // Collects every leading part of every listed speed once: 9600 gives 9, 96, 960 and 9600, and
    // 921600 then adds only 92, 921, 9216, 92160 and 921600.
    QStringList prefixes;
    for (const int speed : SerialPortService::ListedSpeeds()) {
        const QString text = QString::number(speed);
        for (int length = 1; length <= text.size(); ++length) {
            if (!prefixes.contains(text.left(length)))
                prefixes.append(text.left(length));
        }
    }
    for (const QString& prefix : prefixes)
        QTest::newRow(qPrintable(prefix)) << prefix;
}

void SerialTerminalWindowTest::typedSpeedIsTakenAsTyped() {
    QFETCH(QString, typed);
    if (!typing_)
        typing_ = std::make_unique<SerialFixture>();
    SerialFixture& f = *typing_;
    QVERIFY(f.ready);
    // Windows left over from an earlier row are closed first, since an open one would keep the
    // shared pty's port.
    f.main->mdiArea()->closeAllSubWindows(); // a failed row's window would hold the pty
    QString key;
    auto* window = f.open<SerialTerminalWindow>(SerialRecord(), &key);
    QVERIFY(window);
    auto* speeds = window->findChild<QComboBox*>(QStringLiteral("cmbSpeed"));
    // Typed as a user does: into the focused list of the active window.
    f.main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.main.get()));
    speeds->setFocus();
    QTRY_VERIFY(speeds->lineEdit()->hasFocus());
    speeds->lineEdit()->selectAll();
    QTest::keyClicks(speeds->lineEdit(), typed);
    QTest::keyClick(speeds->lineEdit(), Qt::Key_Return);
    // Both the edit and the current text must equal the prefix exactly; for example 3 stays 3
    // rather than becoming a longer listed speed that starts with 3.
    QCOMPARE(speeds->lineEdit()->text(), typed);
    QCOMPARE(speeds->currentText(), typed);
    QVERIFY(window->serialPort()->isOpen());
    QVERIFY(window->statusText().startsWith(QStringLiteral("COM7,") + typed + u','));
    // The prefix read as a number is the speed the device must report.
    QCOMPARE(ReadDeviceSpeed(f.pty.portEnd()), typed.toInt());
    QCOMPARE(SplitRecord(f.recordOf(key)).at(SerialField::Speed), typed);
}

void SerialTerminalWindowTest::missingPortStaysClosedButEchoes() {
    TerminalFixture f; // no link: COM7 stands for nothing here
    // Port 249 has no link in this sandbox, so the port cannot open; echo is on.
    auto* window = f.open<SerialTerminalWindow>(
        SerialRecord("8", "ASCII <CR>", "ASCII <CR+LF>", "1", "9600", 249));
    QVERIFY(window);
    QVERIFY(!window->serialPort()->isOpen());
    QVERIFY(window->statusText().endsWith(QStringLiteral(",PORT:CLOSED")));
    // With the port closed, typed text is still echoed: the CR shows as CR LF in the display
    // buffer, and no prompt is raised.
    TypeInto(window, QStringLiteral("ok\r"));
    QVERIFY(WaitForRefresh(window));
    QCOMPARE(window->displayBuffer(), QByteArray("ok\r\n"));
    QVERIFY(f.prompts.shown.isEmpty());
    QString error;
    // Sending directly is refused while the port is closed.
    QVERIFY(!window->sendData("x", &error));
}

void SerialTerminalWindowTest::fieldsThatAreNoNumbers_data() {
    QTest::addColumn<QString>("portField");
    QTest::addColumn<bool>("opens");
    // COMx has no number and COM0 is out of range; both leave the port closed, yet appear in the
    // status and the record as written.
    QTest::newRow("port number fine") << "COM7" << true;
    QTest::newRow("port without a number") << "COMx" << false;
    QTest::newRow("port number out of range") << "COM0" << false;
}

void SerialTerminalWindowTest::fieldsThatAreNoNumbers() {
    QFETCH(QString, portField);
    QFETCH(bool, opens);
    SerialFixture f;
    QVERIFY(f.ready);
    QString key;
    // Echo, geometry and state that are no numbers count as not set.
    auto* window = f.open<SerialTerminalWindow>(
        QStringLiteral("SERIAL|Odd|%1|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|on|t|l|w|h|max")
            .arg(portField),
        &key);
    QVERIFY(window);
    QCOMPARE(window->serialPort()->isOpen(), opens);
    QVERIFY(!window->findChild<QCheckBox*>(QStringLiteral("chkLocalEcho"))->isChecked());
    QVERIFY(!SubWindowOf(window)->isMaximized());
    QCOMPARE(window->statusText(),
             portField + QStringLiteral(",9600,N,8,1,0,TX:ASCII <CR>,RX:ASCII <CR+LF>,0,PORT:") +
                 (opens ? QStringLiteral("OPEN") : QStringLiteral("CLOSED")));
    SubWindowOf(window)->close();
    const QStringList fields = SplitRecord(f.recordOf(key));
    QCOMPARE(fields.size(), kSerialFieldCount);
    QCOMPARE(fields.at(SerialField::Port), portField);
    // Written back, LocalEcho and the two fields after it are 0, and the size is the 7100 by 7500
    // that a window left at its first size stores.
    QCOMPARE(fields.mid(SerialField::LocalEcho, 3), QStringList({"0", "0", "0"}));
    QCOMPARE(fields.at(SerialField::Width), QStringLiteral("7100"));
    QCOMPARE(fields.at(SerialField::Height), QStringLiteral("7500"));
    QCOMPARE(fields.at(SerialField::State), QStringLiteral("0"));
}

void SerialTerminalWindowTest::typedKeysReachFarEnd_data() {
    QTest::addColumn<QString>("txMode");
    QTest::addColumn<QString>("echo");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("shown");
    // sent is what the far end must read for typed at\r in each TX mode; shown is the echo, which
    // is empty with echo off and at\r\n whatever the TX line end.
    QTest::newRow("CR, echo off") << "ASCII <CR>"
                                  << "0" << QByteArray("at\r") << QByteArray();
    QTest::newRow("LF, echo on") << "ASCII <LF>"
                                 << "1" << QByteArray("at\n") << QByteArray("at\r\n");
    QTest::newRow("CR+LF, echo on") << "ASCII <CR+LF>"
                                    << "1" << QByteArray("at\r\n") << QByteArray("at\r\n");
}

void SerialTerminalWindowTest::typedKeysReachFarEnd() {
    QFETCH(QString, txMode);
    QFETCH(QString, echo);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, shown);
    SerialFixture f;
    QVERIFY(f.ready);
    auto* window = f.open<SerialTerminalWindow>(SerialRecord("8", txMode, "ASCII <CR+LF>", echo));
    QVERIFY(window);
    QVERIFY(window->serialPort()->isOpen());
    TypeInto(window, QStringLiteral("at\r"));
    // readFar waits for exactly the expected bytes, and the empty drain after it shows that
    // nothing extra went out.
    QCOMPARE(f.pty.readFar(sent.size()), sent);
    QCOMPARE(f.pty.drainFar(100), QByteArray());
    QVERIFY(WaitForRefresh(window));
    QCOMPARE(window->displayBuffer(), shown);
    // The view must show the same text that the display buffer converts to.
    QCOMPARE(ViewText(window), ConsoleViewText(shown));
}

void SerialTerminalWindowTest::receivedLineEnds_data() {
    QTest::addColumn<QString>("rxMode");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("CR") << "ASCII <CR>"
                        << QByteArray("ok\r\n\x95"
                                      "go\r\n\x95"
                                      "x");
    QTest::newRow("LF") << "ASCII <LF>" << QByteArray("ok\x95\r\ngo\x95\r\nx");
    // In CR+LF mode the CR at the end of one write and the LF at the start of the next still give
    // a single CR LF in the buffer.
    QTest::newRow("CR+LF") << "ASCII <CR+LF>" << QByteArray("ok\r\ngo\r\nx");
}

void SerialTerminalWindowTest::receivedLineEnds() {
    QFETCH(QString, rxMode);
    QFETCH(QByteArray, shown);
    SerialFixture f;
    QVERIFY(f.ready);
    auto* window = f.open<SerialTerminalWindow>(SerialRecord("8", "ASCII <CR>", rxMode));
    QVERIFY(window);
    QVERIFY(window->serialPort()->isOpen());

    // A CR at the end of one receive event and the LF at the start of the next.
    QVERIFY(f.pty.writeFar("ok\r"));
    // Waiting for ok, then 50 ms and a refresh, makes the first write arrive and be shown as a
    // receive event of its own before the LF is sent.
    QTRY_VERIFY(window->displayBuffer().startsWith("ok"));
    QTest::qWait(50);
    QVERIFY(WaitForRefresh(window));
    QVERIFY(f.pty.writeFar("\ngo\r\nx"));
    QTRY_VERIFY(window->displayBuffer().endsWith('x'));
    QVERIFY(WaitForRefresh(window));
    QCOMPARE(window->displayBuffer(), shown);
    QCOMPARE(ViewText(window), ConsoleViewText(shown));
}

void SerialTerminalWindowTest::charTestSendsNothing() {
    SerialFixture f;
    QVERIFY(f.ready);
    auto* window = f.open<SerialTerminalWindow>(SerialRecord());
    QVERIFY(window);
    QVERIFY(WaitForRefresh(window));
    // The character table shows in the view only: the display buffer stays empty and nothing
    // reaches the far end. Each row is the code in three digits, " - " and the character, for
    // example 065 - A.
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("cmdCharTest")),
                      Qt::LeftButton);
    const QString text = ViewText(window);
    QVERIFY(text.startsWith(QStringLiteral("001 - ") + QChar(1) + u'\n'));
    QVERIFY(text.contains(QStringLiteral("\n065 - A\n")));
    QVERIFY(window->displayBuffer().isEmpty());
    QCOMPARE(f.pty.drainFar(150), QByteArray());

    // The table goes at the next received byte.
    QVERIFY(f.pty.writeFar("z"));
    // The first received byte replaces the table, leaving only z in the view.
    QTRY_COMPARE(window->displayBuffer(), QByteArray("z"));
    QVERIFY(WaitForRefresh(window));
    QCOMPARE(ViewText(window), QStringLiteral("z"));
}

void SerialTerminalWindowTest::settingsChangeRewritesRecord() {
    SerialFixture f;
    QVERIFY(f.ready);
    QString key;
    auto* window = f.open<SerialTerminalWindow>(SerialRecord(), &key);
    QVERIFY(window);
    auto* rx = window->findChild<QComboBox*>(QStringLiteral("cmbMode1"));
    auto* parity = window->findChild<QComboBox*>(QStringLiteral("cmbParity"));
    // Index 0 of the RX list is ASCII <CR>; the change keeps the port open, rewrites the record
    // and updates the navigator's text.
    rx->setCurrentIndex(0);
    QVERIFY(window->serialPort()->isOpen());
    QCOMPARE(SplitRecord(f.recordOf(key)).at(SerialField::ModeRx), QStringLiteral("ASCII <CR>"));
    QVERIFY(f.main->navigator()->nodeTexts().contains(QStringLiteral("Mode RX: ASCII <CR>")));
    // EVEN parity shows as E in the status.
    parity->setCurrentIndex(parity->findText(QStringLiteral("EVEN")));
    QCOMPARE(window->statusText(),
             QStringLiteral("COM7,9600,E,8,1,0,TX:ASCII <CR>,RX:ASCII <CR>,0,PORT:OPEN"));
    QCOMPARE(SplitRecord(f.recordOf(key)).at(SerialField::Parity), QStringLiteral("EVEN"));
    QVERIFY(f.main->navigator()->nodeTexts().contains(QStringLiteral("Parity: EVEN")));

    // The reopened port still carries data.
    QVERIFY(f.pty.writeFar("after\r"));
    // With RX set to ASCII <CR>, the received CR shows as CR LF.
    QTRY_COMPARE(window->displayBuffer(), QByteArray("after\r\n"));
}

void SerialTerminalWindowTest::liveSettingsReachTheDevice_data() {
    // A Linux pty forces 8 data bits and clears PARENB whatever is set (the kernel's pty
    // driver), so data bits and "parity on" cannot be read back from it; PARODD, the speed and
    // the stop bits can, and show that a change reached the device.
    QTest::addColumn<QString>("parityBefore");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("speed");
    QTest::addColumn<bool>("twoStopBits");
    QTest::addColumn<bool>("odd");
    // Each row changes one list from its record state and gives the device speed, CSTOPB and
    // PARODD expected afterwards; odd to even checks that PARODD is cleared again.
    QTest::newRow("speed") << "NONE"
                           << "cmbSpeed"
                           << "19200" << 19200 << false << false;
    QTest::newRow("921600") << "NONE"
                            << "cmbSpeed"
                            << "921600" << 921600 << false << false;
    QTest::newRow("stop bits") << "NONE"
                               << "cmbStop"
                               << "2" << 9600 << true << false;
    QTest::newRow("odd parity") << "NONE"
                                << "cmbParity"
                                << "ODD" << 9600 << false << true;
    QTest::newRow("odd to even") << "ODD"
                                 << "cmbParity"
                                 << "EVEN" << 9600 << false << false;
}

void SerialTerminalWindowTest::liveSettingsReachTheDevice() {
    // A list changed while the port is open reaches the device itself, not only the status.
    QFETCH(QString, parityBefore);
    QFETCH(QString, list);
    QFETCH(QString, entry);
    QFETCH(int, speed);
    QFETCH(bool, twoStopBits);
    QFETCH(bool, odd);
    SerialFixture f;
    QVERIFY(f.ready);
    auto* window = f.open<SerialTerminalWindow>(
        SerialRecord().replace("|NONE|NONE|", "|" + parityBefore + "|NONE|"));
    QVERIFY(window);
    QVERIFY(window->serialPort()->isOpen());
    termios tio{};
    // If the port end's settings cannot be read from the test, the row is skipped rather than
    // failed.
    if (!ReadDeviceTermios(f.pty.portEnd(), &tio))
        QSKIP("the open port cannot be inspected from here");
    // PARODD before the change must match the record, so the later check shows a real change.
    QCOMPARE(bool(tio.c_cflag & PARODD), parityBefore == "ODD");
    auto* box = window->findChild<QComboBox*>(list);
    QVERIFY(box);
    box->setCurrentIndex(box->findText(entry));
    QCOMPARE(box->currentText(), entry);
    QVERIFY(window->serialPort()->isOpen());
    // Read again after the change, since tio still holds the earlier settings.
    QVERIFY(ReadDeviceTermios(f.pty.portEnd(), &tio));
    QCOMPARE(ReadDeviceSpeed(f.pty.portEnd()), speed);
    QCOMPARE(bool(tio.c_cflag & CSTOPB), twoStopBits);
    QCOMPARE(bool(tio.c_cflag & PARODD), odd);
}

void SerialTerminalWindowTest::refusedPortSaysWhy() {
    SerialFixture f;
    QVERIFY(f.ready);
    // The other service runs in this same process, so the reason names this process's own PID.
    SerialPortService other; // another program holds the port
    QVERIFY(other.setCommPort(kPort));
    QVERIFY(other.open());
    auto* window = f.open<SerialTerminalWindow>(SerialRecord());
    QVERIFY(window);
    // The status text stays as it always was; the reason stands beside it.
    QVERIFY(window->statusText().endsWith(QStringLiteral(",PORT:CLOSED")));
    auto* reason = window->findChild<QLabel*>(QStringLiteral("sbrTerminalReason"));
    QVERIFY(reason);
    QVERIFY(reason->isVisible());
    QVERIFY2(reason->text().startsWith(QStringLiteral("in use by ")) &&
                 reason->text().contains(
                     QStringLiteral("(PID %1)").arg(QCoreApplication::applicationPid())),
             qPrintable(reason->text()));

    // Once the other program lets go, the next change of settings opens it and the reason goes.
    other.close();
    auto* speed = window->findChild<QComboBox*>(QStringLiteral("cmbSpeed"));
    // Changing the speed is the next change of settings, and it tries to open the port again.
    speed->setCurrentIndex(speed->findText(QStringLiteral("19200")));
    QVERIFY(window->serialPort()->isOpen());
    QVERIFY(window->statusText().endsWith(QStringLiteral(",PORT:OPEN")));
    // The reason label is both hidden and emptied.
    QVERIFY(!reason->isVisible());
    QVERIFY(reason->text().isEmpty());
}

void SerialTerminalWindowTest::lostPortShowsAtOnce() {
    SerialFixture f;
    QVERIFY(f.ready);
    auto* window = f.open<SerialTerminalWindow>(SerialRecord());
    QVERIFY(window);
    QVERIFY(window->statusText().endsWith(QStringLiteral(",PORT:OPEN")));
    // Stopping socat removes the pty pair; the status must turn to closed within 4 s, with no
    // other step by the test.
    f.pty.stop();
    QTRY_VERIFY_WITH_TIMEOUT(window->statusText().endsWith(QStringLiteral(",PORT:CLOSED")), 4000);
}

void SerialTerminalWindowTest::closingWindowClosesPortAndWritesRecord() {
    SerialFixture f;
    QVERIFY(f.ready);
    QString key;
    // Every list on an entry of its own, so that the record shows each field in its place.
    auto* window = f.open<SerialTerminalWindow>(
        QStringLiteral("SERIAL|Bench|COM7|19200|7|2|ODD|XON/XOFF|ASCII <CR+LF>|ASCII "
                       "<LF>|1|-1|-1|-1|-1|0"),
        &key);
    QVERIFY(window);
    // A QPointer becomes null if the service is deleted with the window, so the check after
    // closing holds whether the port is deleted or only closed.
    QPointer<SerialPortService> port = window->serialPort();
    QVERIFY(port->isOpen());
    // XON/XOFF shows as handshake 1 and ODD as O.
    QCOMPARE(window->statusText(),
             QStringLiteral("COM7,19200,O,7,2,1,TX:ASCII <CR+LF>,RX:ASCII <LF>,1,PORT:OPEN"));
    SubWindowOf(window)->close();
    QVERIFY(!port || !port->isOpen());
    // The main window no longer finds a terminal under the record's key.
    QVERIFY(!f.main->terminalWindowByTag(key));
    // A window left at its first size stores the minimum in twips exactly.
    QCOMPARE(
        f.recordOf(key),
        QStringLiteral(
            "SERIAL|Bench|COM7|19200|7|2|ODD|XON/XOFF|ASCII <CR+LF>|ASCII <LF>|1|0|0|7100|7500|0"));
}

QTEST_MAIN(SerialTerminalWindowTest)
#include "tst_serialterminalwindow.moc"
