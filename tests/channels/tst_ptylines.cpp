// The ptylines preload library on real socat pty pairs, seen through QSerialPort as the
// program sees it: modem-control lines both ways, timed breaks, refused speeds, and nothing at
// all while it is off or on descriptors that are no pty slaves.

#include "common/ptylines.h"
#include "common/socatpty.h"

#include <QDir>
#include <QSerialPort>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
constexpr int kInputLines = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | TIOCM_RNG;
constexpr int kAllLines = kInputLines | TIOCM_DTR | TIOCM_RTS;

// Where the library must not act: a pty slave while it is off, and anything but a pty slave.
enum class Descriptor { PtySlaveWhileOff, Pipe, DevNull, PtyMaster };

// Closes every descriptor it was given.
struct Descriptors {
    ~Descriptors() {
        for (int fd : fds)
            ::close(fd);
    }
    int keep(int fd) {
        if (fd >= 0)
            fds.push_back(fd);
        return fd;
    }
    std::vector<int> fds;
};
} // namespace

Q_DECLARE_METATYPE(Descriptor)

class PtyLinesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lineFollows_data();
    void lineFollows();
    void programCannotDriveInputs();
    void breakIsTimed();
    void serialPortWithoutLibrary();
    void otherDescriptorsUntouched_data();
    void otherDescriptorsUntouched();
    void refusedSpeed_data();
    void refusedSpeed();

private:
    // Raises or lowers one line from the side that owns it: the test for inputs, the program
    // (through `port`) for DTR and RTS.
    bool setLine(QSerialPort& port, int tiocmBit, bool on);
    QString port() const { return pty_->portEnd(); }

    std::unique_ptr<SocatPty> pty_;
    std::unique_ptr<PtyLines> lines_;
};

void PtyLinesTest::initTestCase() {
    QVERIFY2(PtyLines::loaded(), qPrintable(PtyLines::libraryPath() + " is not preloaded"));
}

void PtyLinesTest::init() {
    pty_ = std::make_unique<SocatPty>();
    if (!pty_->start())
        QSKIP("socat is not available");
    lines_ = std::make_unique<PtyLines>();
}

void PtyLinesTest::cleanup() {
    lines_.reset();
    pty_.reset();
}

bool PtyLinesTest::setLine(QSerialPort& serial, int tiocmBit, bool on) {
    if (tiocmBit & kInputLines)
        return lines_->setInputs(port(), on ? tiocmBit : 0);
    if (tiocmBit == TIOCM_DTR)
        return serial.setDataTerminalReady(on);
    return serial.setRequestToSend(on);
}

void PtyLinesTest::lineFollows_data() {
    QTest::addColumn<int>("line");
    QTest::addColumn<QSerialPort::PinoutSignal>("signal");
    // A line of the other side, up all along: setting one side must keep the other's.
    QTest::addColumn<int>("otherSide");
    QTest::addColumn<QSerialPort::PinoutSignal>("otherSignal");

    const auto dtr = QSerialPort::DataTerminalReadySignal;
    const auto cts = QSerialPort::ClearToSendSignal;
    QTest::newRow("CTS") << TIOCM_CTS << cts << TIOCM_DTR << dtr;
    QTest::newRow("DSR") << TIOCM_DSR << QSerialPort::DataSetReadySignal << TIOCM_DTR << dtr;
    QTest::newRow("DCD") << TIOCM_CAR << QSerialPort::DataCarrierDetectSignal << TIOCM_RTS
                         << QSerialPort::RequestToSendSignal;
    QTest::newRow("RI") << TIOCM_RNG << QSerialPort::RingIndicatorSignal << TIOCM_DTR << dtr;
    QTest::newRow("DTR") << TIOCM_DTR << dtr << TIOCM_CTS << cts;
    QTest::newRow("RTS") << TIOCM_RTS << QSerialPort::RequestToSendSignal << TIOCM_DSR
                         << QSerialPort::DataSetReadySignal;
}

void PtyLinesTest::lineFollows() {
    QFETCH(int, line);
    QFETCH(QSerialPort::PinoutSignal, signal);
    QFETCH(int, otherSide);
    QFETCH(QSerialPort::PinoutSignal, otherSignal);

    lines_->enable();
    QSerialPort serial(port());
    QVERIFY2(serial.open(QIODevice::ReadWrite), qPrintable(serial.errorString()));
    QVERIFY(setLine(serial, otherSide, true));

    QVERIFY(setLine(serial, line, true));
    QCOMPARE(lines_->lines(port()) & kAllLines, line | otherSide);
    QCOMPARE(serial.pinoutSignals(), QSerialPort::PinoutSignals(signal | otherSignal));

    QVERIFY(setLine(serial, line, false));
    QCOMPARE(lines_->lines(port()) & kAllLines, otherSide);
    QCOMPARE(serial.pinoutSignals(), QSerialPort::PinoutSignals(otherSignal));
    QCOMPARE(serial.error(), QSerialPort::NoError);
}

void PtyLinesTest::programCannotDriveInputs() {
    lines_->enable();
    QSerialPort serial(port());
    QVERIFY2(serial.open(QIODevice::ReadWrite), qPrintable(serial.errorString()));
    QVERIFY(lines_->setInputs(port(), TIOCM_DSR));

    int everything = kAllLines;
    QCOMPARE(::ioctl(serial.handle(), TIOCMSET, &everything), 0);
    QCOMPARE(lines_->lines(port()), TIOCM_DTR | TIOCM_RTS | TIOCM_DSR);
    int none = 0;
    QCOMPARE(::ioctl(serial.handle(), TIOCMSET, &none), 0);
    QCOMPARE(lines_->lines(port()), TIOCM_DSR);
    QCOMPARE(lines_->lineSetCount(port()), 2);
}

void PtyLinesTest::breakIsTimed() {
    lines_->enable();
    QSerialPort serial(port());
    QVERIFY2(serial.open(QIODevice::ReadWrite), qPrintable(serial.errorString()));

    QVERIFY(serial.setBreakEnabled(true));
    QVERIFY(lines_->breakOn(port()));
    QCOMPARE(lines_->breakCount(port()), 0);
    QTest::qWait(300);
    QVERIFY(serial.setBreakEnabled(false));
    QVERIFY(!lines_->breakOn(port()));
    QCOMPARE(lines_->breakCount(port()), 1);
    const qint64 heldMs = lines_->lastBreakMs(port());
    QVERIFY2(heldMs >= 290 && heldMs <= 3000, qPrintable(QString::number(heldMs)));

    // Ending a break that is not running is no break; tcsendbreak is one of the standard length.
    QVERIFY(serial.setBreakEnabled(false));
    QCOMPARE(lines_->breakCount(port()), 1);
    QCOMPARE(::tcsendbreak(serial.handle(), 0), 0);
    QCOMPARE(lines_->breakCount(port()), 2);
    QCOMPARE(lines_->lastBreakMs(port()), 250);
}

// What the program sees of a pty without the library: no lines at all.
void PtyLinesTest::serialPortWithoutLibrary() {
    QSerialPort serial(port());
    QVERIFY2(serial.open(QIODevice::ReadWrite), qPrintable(serial.errorString()));
    QCOMPARE(serial.pinoutSignals(), QSerialPort::NoSignal);
    QVERIFY(serial.error() != QSerialPort::NoError);
    QVERIFY(!serial.setDataTerminalReady(true));
    QCOMPARE(lines_->lines(port()), -1);
    QVERIFY(QDir(lines_->folder()).isEmpty());
}

void PtyLinesTest::otherDescriptorsUntouched_data() {
    QTest::addColumn<Descriptor>("descriptor");
    QTest::newRow("pty slave, library off") << Descriptor::PtySlaveWhileOff;
    QTest::newRow("pipe") << Descriptor::Pipe;
    QTest::newRow("/dev/null") << Descriptor::DevNull;
    QTest::newRow("pty master") << Descriptor::PtyMaster;
}

void PtyLinesTest::otherDescriptorsUntouched() {
    QFETCH(Descriptor, descriptor);
    Descriptors held;
    int fd = -1;
    switch (descriptor) {
    case Descriptor::PtySlaveWhileOff:
        fd = held.keep(::open(QFile::encodeName(port()).constData(), O_RDWR | O_NOCTTY));
        break;
    case Descriptor::Pipe: {
        int ends[2];
        QCOMPARE(::pipe(ends), 0);
        held.keep(ends[1]);
        fd = held.keep(ends[0]);
        lines_->enable();
        break;
    }
    case Descriptor::DevNull:
        fd = held.keep(::open("/dev/null", O_RDWR));
        lines_->enable();
        break;
    case Descriptor::PtyMaster:
        fd = held.keep(::posix_openpt(O_RDWR | O_NOCTTY));
        lines_->enable();
        break;
    }
    QVERIFY(fd >= 0);

    int bits = 0;
    errno = 0;
    QCOMPARE(::ioctl(fd, TIOCMGET, &bits), -1);
    QCOMPARE(errno, ENOTTY);
    int dtr = TIOCM_DTR;
    QCOMPARE(::ioctl(fd, TIOCMBIS, &dtr), -1);
    QVERIFY(QDir(lines_->folder()).isEmpty());
}

void PtyLinesTest::refusedSpeed_data() {
    QTest::addColumn<int>("refused");
    QTest::addColumn<int>("allowed");
    // QSerialPort sets a B-constant speed with tcsetattr and any other through TCSETS2.
    QTest::newRow("921600, a B-constant") << 921600 << 250000;
    QTest::newRow("250000, no B-constant") << 250000 << 921600;
}

void PtyLinesTest::refusedSpeed() {
    QFETCH(int, refused);
    QFETCH(int, allowed);
    lines_->enable();
    lines_->refuseSpeed(refused);

    {
        QSerialPort serial(port());
        QVERIFY(serial.setBaudRate(refused));
        QVERIFY(!serial.open(QIODevice::ReadWrite));
        QVERIFY(serial.error() != QSerialPort::NoError);
    }

    QSerialPort serial(port());
    QVERIFY(serial.setBaudRate(9600));
    QVERIFY2(serial.open(QIODevice::ReadWrite), qPrintable(serial.errorString()));
    QVERIFY(!serial.setBaudRate(refused));
    QCOMPARE(serial.baudRate(), 9600);
    QVERIFY2(serial.setBaudRate(allowed), qPrintable(serial.errorString()));
    QCOMPARE(serial.baudRate(), allowed);
    // Other settings carry the speed along; they must not trip over the refusal.
    QVERIFY(serial.setStopBits(QSerialPort::TwoStop));
    QVERIFY(!serial.setBaudRate(refused));
    QCOMPARE(serial.baudRate(), allowed);
}

// The library has to be in the process before any pty is opened: run again with it preloaded.
int main(int argc, char** argv) {
    RelaunchWithPtyLines(argc, argv);
    QCoreApplication app(argc, argv);
    PtyLinesTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ptylines.moc"
