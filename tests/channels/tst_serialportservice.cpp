/*
 * Tests SerialPortService against a pseudo-terminal made by socat and linked as a COM number in a
 * throwaway settings sandbox, so opening, reading, writing, settings, handshaking and error
 * reports run on a real file descriptor. init builds a fresh sandbox and pty before each test and
 * links kPort to the pty's port end; cleanup tears both down. The pty's far end, read and written
 * through SocatPty, plays the other side of the line. Reads go through receive(), which drains
 * input the way the terminal window does and demands one byte per input() call. Tests needing
 * socat, root, setpriv or the dialout group skip when these are missing.
 */
#include "channels/portlinks.h"
#include "channels/serialportservice.h"
#include "common/devicespeed.h"
#include "common/settingssandbox.h"
#include "common/socatpty.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <termios.h>
#include <unistd.h>

namespace {
// Far above the built-in table, so no real device on the test machine can answer.
constexpr int kPort = 200;
// A second COM number, used to give the same device another name or to link a second pty.
constexpr int kOtherPort = 201;

// Every byte value once, 0 to 255 in order, so no value may be lost or changed on the way.
QByteArray AllByteValues() {
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}
} // namespace

class SerialPortServiceTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void deviceTable_data();
    void deviceTable();
    void linkWinsOverTable();
    void linkReachesPty();
    void bytesArriveOneByOne();
    void byteAndBulkReads();
    void outputReachesFarEnd();
    void outputWhenClosedFails();
    void speeds();
    void badSettingsRefused_data();
    void badSettingsRefused();
    void settingsReadBack_data();
    void settingsReadBack();
    void handshakeReachesDevice_data();
    void handshakeReachesDevice();
    void missingPort_data();
    void missingPort();
    void secondOpenerRefused();
    void holdersLookedUpOncePerRefusal();
    void deviceFoldersFollowTheLinks();
    void permissionDeniedSaysWhatToDo();
    void commPortRange();
    void discardInput();
    void lostDeviceClosesPort();
    void ptyWithoutControlLinesKeepsWorking();

private:
    // Reads every waiting byte the way the terminal window does, after each signal, until
    // `count` bytes came or time is up. Checks that every read hands out exactly one byte.
    QByteArray receive(SerialPortService& port, int count, int timeoutMs = 5000);

    // Recreated by init for every test, so links made by one test never reach the next.
    std::unique_ptr<SettingsSandbox> sandbox_;
    // The pty pair: portEnd is the device the service opens, and the far end is the other side of
    // the line.
    std::unique_ptr<SocatPty> pty_;
};

// A skip here skips the test function as well; the link points at portEnd, so the pty must have
// started first.
void SerialPortServiceTest::init() {
    sandbox_ = std::make_unique<SettingsSandbox>();
    pty_ = std::make_unique<SocatPty>();
    if (!pty_->start())
        QSKIP("socat is not available");
    QVERIFY(sandbox_->linkPort(kPort, pty_->portEnd()));
}

void SerialPortServiceTest::cleanup() {
    pty_.reset();
    sandbox_.reset();
}

// Waits for dataReceived only while nothing is buffered, with the time left but at least 1 ms; a
// timeout ends with whatever arrived. After each wake it drains the buffer one input() at a time,
// so 10 buffered bytes take 10 calls; a call returning another size warns and returns early, which
// makes the caller's comparison fail.
QByteArray SerialPortServiceTest::receive(SerialPortService& port, int count, int timeoutMs) {
    QByteArray received;
    QSignalSpy spy(&port, &SerialPortService::dataReceived);
    QElapsedTimer timer;
    timer.start();
    while (received.size() < count && timer.elapsed() < timeoutMs) {
        if (port.inBufferCount() == 0 && !spy.wait(qMax(1, timeoutMs - int(timer.elapsed()))))
            break;
        while (port.inBufferCount() > 0) {
            const QByteArray one = port.input();
            if (one.size() != 1) {
                qWarning("input() handed out %d bytes", int(one.size()));
                return received;
            }
            received += one;
        }
    }
    return received;
}

// Each band of 32 numbers has both ends checked: COM1 to COM32 are ttyS, COM33 to COM64 ttyUSB,
// COM65 to COM96 ttyACM; numbers outside give an empty string.
void SerialPortServiceTest::deviceTable_data() {
    QTest::addColumn<int>("commPort");
    QTest::addColumn<QString>("device");
    QTest::newRow("COM1") << 1 << "/dev/ttyS0";
    QTest::newRow("COM32") << 32 << "/dev/ttyS31";
    QTest::newRow("COM33") << 33 << "/dev/ttyUSB0";
    QTest::newRow("COM64") << 64 << "/dev/ttyUSB31";
    QTest::newRow("COM65") << 65 << "/dev/ttyACM0";
    QTest::newRow("COM96") << 96 << "/dev/ttyACM31";
    QTest::newRow("COM97") << 97 << "";
    QTest::newRow("COM255") << 255 << "";
    QTest::newRow("COM0") << 0 << "";
    QTest::newRow("COM256") << 256 << "";
}

void SerialPortServiceTest::deviceTable() {
    QFETCH(int, commPort);
    QFETCH(QString, device);
    QCOMPARE(SerialPortService::DeviceForPort(commPort), device);
}

// A sandbox link replaces the table entry for a number the table covers, and supplies a device for
// one it does not.
void SerialPortServiceTest::linkWinsOverTable() {
    QVERIFY(sandbox_->linkPort(3, pty_->portEnd()));
    QCOMPARE(SerialPortService::DeviceForPort(3), pty_->portEnd());
    QCOMPARE(SerialPortService::DeviceForPort(kPort), pty_->portEnd());
}

// Reading at the far end shows the bytes left through the linked device; close must then leave
// isOpen false.
void SerialPortServiceTest::linkReachesPty() {
    SerialPortService port;
    QVERIFY(port.setCommPort(kPort));
    QCOMPARE(port.commPort(), kPort);
    QString error;
    QVERIFY2(port.open(&error), qPrintable(error));
    QVERIFY(port.isOpen());
    QVERIFY(port.output("ping"));
    QCOMPARE(pty_->readFar(4), QByteArray("ping"));
    port.close();
    QVERIFY(!port.isOpen());
}

void SerialPortServiceTest::bytesArriveOneByOne() {
    SerialPortService port;
    port.setCommPort(kPort);
    QVERIFY(port.open());
    QSignalSpy spy(&port, &SerialPortService::dataReceived);
    QCOMPARE(port.inBufferCount(), 0);
    // Before anything is sent, input() on the empty buffer returns an empty array.
    QVERIFY(port.input().isEmpty());

    // Every value, twice, and a block larger than one read of the pty.
    QByteArray sent = AllByteValues() + AllByteValues();
    for (int i = 0; i < 10000; ++i)
        sent.append(char('a' + i % 26));
    QVERIFY(pty_->writeFar(sent));
    QCOMPARE(receive(port, sent.size()), sent);
    // Only at least one signal: the 10512 bytes may come in any number of pty reads.
    QVERIFY(spy.count() >= 1);
    QCOMPARE(port.inBufferCount(), 0);
}

void SerialPortServiceTest::byteAndBulkReads() {
    SerialPortService port;
    port.setCommPort(kPort);
    QVERIFY(port.open());
    // inputByte gives -1 for an empty buffer and the byte as 0 to 255 otherwise, so 0xFF (255) is
    // never mistaken for empty.
    QCOMPARE(port.inputByte(), -1);
    QCOMPARE(port.takeInput(), QByteArray());
    // The literal is split so the hex escape ends after ff; written as one, the a, b and c would
    // be read as more hex digits.
    QVERIFY(pty_->writeFar("\xff" "abc"));
    QTRY_COMPARE(port.inBufferCount(), 4);
    QCOMPARE(port.inputByte(), 0xff);
    QCOMPARE(port.input(), QByteArray("a"));
    // takeInput empties the rest of the buffer in one call, after the single-byte reads have taken
    // the front.
    QCOMPARE(port.takeInput(), QByteArray("bc"));
    QCOMPARE(port.inBufferCount(), 0);
    QCOMPARE(port.inputByte(), -1);
    QVERIFY(pty_->writeFar("de"));
    QTRY_COMPARE(port.inBufferCount(), 2);
    QCOMPARE(port.takeInput(), QByteArray("de"));
}

void SerialPortServiceTest::outputReachesFarEnd() {
    SerialPortService port;
    port.setCommPort(kPort);
    QVERIFY(port.open());
    const QByteArray sent = AllByteValues();
    QVERIFY(port.output(sent));
    QCOMPARE(pty_->readFar(sent.size()), sent);
}

// Output fails with an error text both before the first open and after a close.
void SerialPortServiceTest::outputWhenClosedFails() {
    SerialPortService port;
    port.setCommPort(kPort);
    QString error;
    QVERIFY(!port.output("x", &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(port.open());
    port.close();
    error.clear();
    QVERIFY(!port.output("x", &error));
    QVERIFY(!error.isEmpty());
}

// The listed speeds and any other whole number are taken as settings, closed or open, and an
// open port runs at once at the new speed; no number, zero and negatives are refused.
void SerialPortServiceTest::speeds() {
    // ListedSpeeds must return exactly these, in this order.
    const QList<int> listed{1200,   2400,   4800,   9600,    14400,   19200,   28800,
                            38400,  56000,  57600,  115200,  230400,  460800,  500000,
                            576000, 921600, 1000000, 1500000, 2000000, 3000000, 4000000};
    QCOMPARE(SerialPortService::ListedSpeeds(), listed);

    SerialPortService port;
    port.setCommPort(kPort);
    for (bool open : {false, true}) {
        if (open)
            QVERIFY(port.open());
        // The 21 listed speeds, then four unlisted ones; 12000000 comes last, which is why
        // settings reads it back below.
        for (int speed : listed + QList<int>{300, 110, 250000, 12000000}) {
            QString error;
            QVERIFY2(port.setSettings(QStringLiteral("%1,N,8,1").arg(speed), &error),
                     qPrintable(error));
            if (open)
                QCOMPARE(ReadDeviceSpeed(pty_->portEnd()), speed);
        }
        // Refused: zero, a negative, a fraction, no number, and 2147483648, one more than the
        // largest int.
        for (const char* speed : {"0", "-9600", "9600.5", "", "2147483648"}) {
            QString error;
            QVERIFY(!port.setSettings(QStringLiteral("%1,N,8,1").arg(speed), &error));
            QVERIFY(!error.isEmpty());
        }
        // A refused speed leaves the last accepted settings in place.
        QCOMPARE(port.settings(), QStringLiteral("12000000,N,8,1"));
        // Neither pass changes whether the port is open: on an open port new settings take effect
        // without closing it.
        QCOMPARE(port.isOpen(), open);
    }
}

void SerialPortServiceTest::badSettingsRefused_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("three fields") << "9600,N,8";
    QTest::newRow("five fields") << "9600,N,8,1,1";
    QTest::newRow("parity X") << "9600,X,8,1";
    QTest::newRow("parity word") << "9600,NONE,8,1";
    QTest::newRow("data bits 9") << "9600,N,9,1";
    QTest::newRow("data bits 4") << "9600,N,4,1";
    QTest::newRow("stop bits 3") << "9600,N,8,3";
    QTest::newRow("speed text") << "fast,N,8,1";
}

// Starts from 4800,E,7,2 rather than the defaults, so a refusal that reset the settings would show
// up.
void SerialPortServiceTest::badSettingsRefused() {
    QFETCH(QString, text);
    SerialPortService port;
    QVERIFY(port.setSettings("4800,E,7,2"));
    QString error;
    QVERIFY(!port.setSettings(text, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(port.settings(), QStringLiteral("4800,E,7,2"));
}

void SerialPortServiceTest::settingsReadBack_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("readBack");
    QTest::newRow("plain") << "9600,N,8,1" << "9600,N,8,1";
    QTest::newRow("odd") << "19200,O,7,2" << "19200,O,7,2";
    QTest::newRow("even") << "1200,E,8,1" << "1200,E,8,1";
    QTest::newRow("mark") << "56000,M,7,1" << "56000,M,7,1";
    QTest::newRow("space") << "14400,S,8,2" << "14400,S,8,2";
    QTest::newRow("one and a half") << "2400,N,5,1.5" << "2400,N,5,1.5";
    // Parity letters are taken in either case and read back in upper case.
    QTest::newRow("lower-case parity") << "9600,e,8,1" << "9600,E,8,1";
}

void SerialPortServiceTest::settingsReadBack() {
    QFETCH(QString, text);
    QFETCH(QString, readBack);
    SerialPortService port;
    port.setCommPort(kPort);
    QCOMPARE(port.settings(), QStringLiteral("9600,N,8,1"));
    QString error;
    QVERIFY2(port.setSettings(text, &error), qPrintable(error));
    QCOMPARE(port.settings(), readBack);
    // The port opens with them and keeps them (a pty takes them, whatever it makes of them).
    QVERIFY2(port.open(&error), qPrintable(error));
    QCOMPARE(port.settings(), readBack);
    // Changed while open (parity and data bits stay: a pty refuses to change those).
    QVERIFY2(port.setSettings("115200,N,8,2", &error), qPrintable(error));
    QCOMPARE(port.settings(), QStringLiteral("115200,N,8,2"));
}

// Handshaking 1 sets IXON and IXOFF, 2 sets CRTSCTS, 3 sets all three, and 0 none of them.
void SerialPortServiceTest::handshakeReachesDevice_data() {
    QTest::addColumn<int>("handshaking");
    QTest::addColumn<bool>("software");
    QTest::addColumn<bool>("hardware");
    QTest::newRow("none") << 0 << false << false;
    QTest::newRow("XON/XOFF") << 1 << true << false;
    QTest::newRow("RTS/CTS") << 2 << false << true;
    QTest::newRow("both") << 3 << true << true;
}

void SerialPortServiceTest::handshakeReachesDevice() {
    QFETCH(int, handshaking);
    QFETCH(bool, software);
    QFETCH(bool, hardware);
    SerialPortService port;
    port.setCommPort(kPort);
    QCOMPARE(port.handshaking(), 0);
    QVERIFY(port.setHandshaking(handshaking));
    QCOMPARE(port.handshaking(), handshaking);
    // Out-of-range 4 and -1 are refused and keep the value set above.
    QVERIFY(!port.setHandshaking(4));
    QVERIFY(!port.setHandshaking(-1));
    QCOMPARE(port.handshaking(), handshaking);

    // Set before opening, and set again while open after a change of settings.
    QVERIFY(port.open());
    termios tio{};
    // If the device's termios cannot be read, the test ends as skipped instead of failing.
    if (!ReadDeviceTermios(pty_->portEnd(), &tio))
        QSKIP("the open port cannot be inspected from here");
    QCOMPARE(bool(tio.c_iflag & IXON), software);
    QCOMPARE(bool(tio.c_iflag & IXOFF), software);
    QVERIFY(!(tio.c_iflag & IXANY)); // only XON resumes our output
    QCOMPARE(bool(tio.c_cflag & CRTSCTS), hardware);

    // Switching to 0 and back, then changing line settings on the open port, checks that applying
    // new settings keeps the chosen handshaking bits.
    QVERIFY(port.setHandshaking(0));
    QVERIFY(port.setHandshaking(handshaking));
    QVERIFY(port.setSettings("19200,N,8,2"));
    QVERIFY(ReadDeviceTermios(pty_->portEnd(), &tio));
    QCOMPARE(bool(tio.c_iflag & IXON), software);
    QCOMPARE(bool(tio.c_iflag & IXOFF), software);
    QVERIFY(!(tio.c_iflag & IXANY)); // only XON resumes our output
    QCOMPARE(bool(tio.c_cflag & CRTSCTS), hardware);
}

void SerialPortServiceTest::missingPort_data() {
    QTest::addColumn<int>("commPort");
    QTest::addColumn<QString>("linkTo");
    // 150 lies past the table's last number, 96, and has no link; 151 links to a path that does
    // not exist.
    QTest::newRow("no link, beyond the table") << 150 << "";
    QTest::newRow("link to nothing") << 151 << "/nonexistent/ttyX";
}

void SerialPortServiceTest::missingPort() {
    QFETCH(int, commPort);
    QFETCH(QString, linkTo);
    if (!linkTo.isEmpty())
        QVERIFY(sandbox_->linkPort(commPort, linkTo));
    SerialPortService port;
    QVERIFY(port.setCommPort(commPort));
    QString error;
    QVERIFY(!port.open(&error));
    QVERIFY(!port.isOpen());
    // The error text must name the COM number, COM150 or COM151 here.
    QVERIFY(error.contains(QStringLiteral("COM%1").arg(commPort)));
    // openProblem holds the short reason by itself, while error carries the full message; a
    // missing device does not count as refused.
    QCOMPARE(port.openProblem(), QStringLiteral("no such device"));
    QVERIFY(!port.openRefused());
}

void SerialPortServiceTest::secondOpenerRefused() {
    QVERIFY(sandbox_->linkPort(kOtherPort, pty_->portEnd()));
    SerialPortService first;
    SerialPortService second;
    SerialPortService third;
    first.setCommPort(kPort);
    second.setCommPort(kPort);
    third.setCommPort(kOtherPort); // another name for the same device
    QVERIFY(first.open());
    QString error;
    QVERIFY(!second.open(&error));
    QVERIFY(!error.isEmpty());
    // The reason names who holds it: this program (and socat, which made the pty).
    QVERIFY(second.openRefused());
    const QString holder = QStringLiteral("(PID %1)").arg(QCoreApplication::applicationPid());
    QVERIFY2(second.openProblem().startsWith(QStringLiteral("in use by ")) &&
                 second.openProblem().contains(holder),
             qPrintable(second.openProblem()));
    QVERIFY(error.contains(second.openProblem()));
    // Refusal goes by device, not by COM number: kOtherPort leads to the same pty and is refused
    // as well.
    QVERIFY(!third.open());
    QVERIFY(first.isOpen());
    QVERIFY(!first.open()); // already open
    QVERIFY(first.isOpen());

    first.close();
    // Once first closes, second opens, and its earlier problem and refused state are cleared.
    QVERIFY2(second.open(&error), qPrintable(error));
    QVERIFY(second.openProblem().isEmpty());
    QVERIFY(!second.openRefused());
    QVERIFY(second.output("x"));
    QCOMPARE(pty_->readFar(1), QByteArray("x"));
}

// Naming who holds a device walks every program's open files: an open refused again on the
// same device says the same without looking again; a device held anew is looked up anew.
void SerialPortServiceTest::holdersLookedUpOncePerRefusal() {
    SerialPortService holder;
    SerialPortService port;
    QVERIFY(holder.setCommPort(kPort));
    QVERIFY(port.setCommPort(kPort));
    QStringList looked; // the devices looked up, in order
    // This lookup records each device it is asked about and answers with a PID equal to the number
    // of lookups so far, so the PID in openProblem tells which lookup produced it.
    port.setHolderLookup([&looked](const QString& device) {
        looked.append(device);
        return QStringList{QStringLiteral("holder (PID %1)").arg(looked.size())};
    });
    QVERIFY(holder.open());
    // Three refusals in a row all show PID 1: repeated refusals on the same device reuse the first
    // lookup's answer.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QVERIFY(!port.open());
        QCOMPARE(port.openProblem(), QStringLiteral("in use by holder (PID 1)"));
    }
    // Exactly one device was looked up, and it is the pty's resolved path, not the sandbox link.
    QCOMPARE(looked, QStringList{QFileInfo(pty_->portEnd()).canonicalFilePath()});

    // Free for a moment, then held again: a new refusal, a new look.
    holder.close();
    // A successful open between refusals makes the next refusal a new one, so it looks again and
    // shows PID 2.
    QVERIFY(port.open());
    port.close();
    QVERIFY(holder.open());
    QVERIFY(!port.open());
    QCOMPARE(port.openProblem(), QStringLiteral("in use by holder (PID 2)"));

    // Another device held: looked up as well.
    SocatPty other;
    QVERIFY(other.start());
    QVERIFY(sandbox_->linkPort(kOtherPort, other.portEnd()));
    SerialPortService otherHolder;
    QVERIFY(otherHolder.setCommPort(kOtherPort));
    QVERIFY(otherHolder.open());
    QVERIFY(port.setCommPort(kOtherPort));
    QVERIFY(!port.open());
    QCOMPARE(port.openProblem(), QStringLiteral("in use by holder (PID 3)"));
    QCOMPARE(looked.last(), QFileInfo(other.portEnd()).canonicalFilePath());
}

// The folders whose change may bring a lost device back: the ports folder, the folder of each
// link on the way and the device's own folder; those of a link that leads nowhere now as well.
void SerialPortServiceTest::deviceFoldersFollowTheLinks() {
    // Expected in order: the folder holding the COM links, the folder of socat's link to the pty,
    // and the folder of the device the links finally resolve to.
    const QString portsFolder = QFileInfo(PortLinkPath(kPort)).absolutePath();
    const QString ptyFolder = QFileInfo(pty_->portEnd()).absolutePath();
    const QString devicesFolder =
        QFileInfo(QFileInfo(pty_->portEnd()).canonicalFilePath()).absolutePath();
    QCOMPARE(SerialPortService::DeviceFolders(kPort),
             QStringList({portsFolder, ptyFolder, devicesFolder}));

    pty_->stop(); // socat's link goes with the pty
    // With the pty gone the chain ends at a link that leads nowhere, so the device folder drops
    // out while the folder of that link stays.
    QCOMPARE(SerialPortService::DeviceFolders(kPort), QStringList({portsFolder, ptyFolder}));

    // With the COM link removed as well, only the ports folder remains, where a new link would
    // appear.
    QVERIFY(QFile::remove(PortLinkPath(kPort)));
    QCOMPARE(SerialPortService::DeviceFolders(kPort), QStringList({portsFolder}));
}

void SerialPortServiceTest::permissionDeniedSaysWhatToDo() {
    // Run as a user without the right to the device: this test program again, as "nobody",
    // opening the pty that only its owner may use. The second run does the opening.
    const QByteArray childDevice = qgetenv("VARNEL_TEST_DENIED_DEVICE");
    // The child run: the variable holds the pty's path. It links its own sandbox to it, expects a
    // refusal, and prints the reason on stdout for the parent to check.
    if (!childDevice.isEmpty()) {
        SettingsSandbox sandbox;
        QVERIFY(sandbox.linkPort(kOtherPort, QString::fromLocal8Bit(childDevice)));
        SerialPortService port;
        QVERIFY(port.setCommPort(kOtherPort));
        QVERIFY(!port.open());
        QVERIFY(port.openRefused());
        std::printf("reason: %s\n", qPrintable(port.openProblem()));
        return;
    }
    // The parent run needs root to change the device's group and mode and to start the child as
    // another user.
    if (::geteuid() != 0)
        QSKIP("only the superuser can run a program as another user here");
    const QString device = QFileInfo(pty_->portEnd()).canonicalFilePath();
    QVERIFY(!device.isEmpty());
    // The device belongs to the group that may use serial ports, which the user is not in.
    const group* dialout = ::getgrnam("dialout");
    if (!dialout)
        QSKIP("this system has no dialout group");
    // uid_t(-1) keeps the owner and changes only the group; the mode then lets only the owner and
    // dialout members read and write.
    QVERIFY(::chown(QFile::encodeName(device).constData(), uid_t(-1), dialout->gr_gid) == 0);
    QVERIFY(QFile::setPermissions(device, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                              QFile::WriteGroup));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VARNEL_TEST_DENIED_DEVICE", device);
    environment.remove("APPDATA");
    environment.insert("HOME", "/nonexistent");
    environment.insert("XDG_CONFIG_HOME", "/nonexistent");
    // A sanitizer build's leak check cannot watch a program that changed its user.
    environment.insert("ASAN_OPTIONS", "detect_leaks=0");
    child.setProcessEnvironment(environment);
    // setpriv runs this same test binary as uid and gid 65534 with no extra groups, and the
    // function name argument makes it run only this test.
    child.start("setpriv",
                {"--reuid=65534", "--regid=65534", "--clear-groups",
                 QCoreApplication::applicationFilePath(), "permissionDeniedSaysWhatToDo"});
    if (!child.waitForStarted())
        QSKIP("setpriv is not available");
    QVERIFY(child.waitForFinished(30000));
    const QByteArray output = child.readAllStandardOutput();
    // Permission denied with no reason line means the child stopped before its test ran, so the
    // binary was out of reach for that user; the test is skipped, not failed.
    if (output.contains("Permission denied") && !output.contains("reason:"))
        QSKIP("the test program cannot be run as another user from where it is built");
    // The child's exit code follows its own checks, so any failure there fails here with its
    // output shown.
    QVERIFY2(child.exitCode() == 0, output.constData());
    const QByteArray expected =
        "reason: permission denied: add your user to the dialout group (then log in again)\n";
    QVERIFY2(output.contains(expected), output.constData());
}

// COM numbers run from 1 to 255, the default is 1, a refused number leaves the current one, and an
// open port keeps its number.
void SerialPortServiceTest::commPortRange() {
    SerialPortService port;
    QVERIFY(!port.setCommPort(0));
    QVERIFY(!port.setCommPort(256));
    QCOMPARE(port.commPort(), 1);
    QVERIFY(port.setCommPort(255));
    QVERIFY(port.setCommPort(kPort));
    QVERIFY(port.open());
    QVERIFY(!port.setCommPort(3));
    QCOMPARE(port.commPort(), kPort);
}

void SerialPortServiceTest::discardInput() {
    SerialPortService port;
    port.setCommPort(kPort);
    QVERIFY(port.open());
    QSignalSpy spy(&port, &SerialPortService::dataReceived);
    QVERIFY(pty_->writeFar("stale"));
    QTRY_VERIFY(port.inBufferCount() == 5);
    QVERIFY(spy.count() >= 1);
    // Both buffers are emptied, so the five stale bytes must not come back ahead of the fresh
    // ones.
    port.discardInput();
    port.discardOutput();
    QCOMPARE(port.inBufferCount(), 0);
    QVERIFY(port.input().isEmpty());
    QVERIFY(pty_->writeFar("fresh"));
    QCOMPARE(receive(port, 5), QByteArray("fresh"));
}

// Stopping socat removes the pty under the open port; portLost must fire exactly once, and
// afterwards the port is closed and output fails.
void SerialPortServiceTest::lostDeviceClosesPort() {
    SerialPortService port;
    port.setCommPort(kPort);
    QVERIFY(port.open());
    QSignalSpy lost(&port, &SerialPortService::portLost);
    pty_->stop();
    QVERIFY(lost.wait(5000));
    QCOMPARE(lost.count(), 1);
    QVERIFY(!port.isOpen());
    QVERIFY(!port.output("x"));
}


// A pty has no modem-control lines: they read as unavailable, setting them keeps the wish and
// reports false, and none of it disturbs the port or is taken for a lost device.
void SerialPortServiceTest::ptyWithoutControlLinesKeepsWorking() {
    SerialPortService port;
    port.setCommPort(kPort);
    QSignalSpy lost(&port, &SerialPortService::portLost);
    QSignalSpy lines(&port, &SerialPortService::inputLinesChanged);
    QSignalSpy breakEnded(&port, &SerialPortService::breakEnded);
    // DTR and RTS both start as wanted on, before any open.
    QVERIFY(port.dataTerminalReady() && port.requestToSend());
    QVERIFY(port.open());
    // -1 means the input lines cannot be read.
    QCOMPARE(port.inputLines(), -1);
    port.setWatchingInputLines(true);
    // Turning watching on reports the present state at once as one signal, -1 here.
    QCOMPARE(lines.count(), 1);
    QCOMPARE(lines.at(0).at(0).toInt(), -1);
    // Setting a line reports false on a pty, yet the getter then returns the new wish.
    QVERIFY(!port.setDataTerminalReady(false));
    QVERIFY(!port.dataTerminalReady());
    QVERIFY(!port.setRequestToSend(false));
    QVERIFY(!port.requestToSend());
    // A break is taken even on a pty, stays active until it ends by itself, and a second one is
    // refused meanwhile.
    QVERIFY(port.sendBreak(20));
    QVERIFY(port.breakActive());
    QVERIFY(!port.sendBreak(20)); // one break at a time
    QTRY_COMPARE(breakEnded.count(), 1);
    QVERIFY(!port.breakActive());
    // Four poll periods let the line poll run several times; each read gives -1 again, so no new
    // signal comes.
    QTest::qWait(4 * SerialPortService::kLinePollMs);
    QCOMPARE(lines.count(), 1); // polled, but nothing changed
    QVERIFY(port.isOpen());
    QCOMPARE(lost.count(), 0);
    QVERIFY(pty_->writeFar("still here"));
    QCOMPARE(receive(port, 10), QByteArray("still here"));
    QVERIFY(port.output("ok"));
    QCOMPARE(pty_->readFar(2), QByteArray("ok"));
    port.close();
    // A closed port takes no break.
    QVERIFY(!port.sendBreak(20));
}

QTEST_GUILESS_MAIN(SerialPortServiceTest)
#include "tst_serialportservice.moc"
