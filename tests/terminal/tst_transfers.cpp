// File transfers through real terminal windows: lrzsz (sx/sb/sz, rx/rb/rz) on the far end of a
// socat pty pair, behind a socat TCP listener, or behind ser2net (RFC 2217).

#include "channels/portlinks.h"
#include "channels/serialportservice.h"
#include "terminal/networkterminalwindow.h"
#include "terminal/sendline.h"
#include "terminal/serialterminalwindow.h"
#include "terminal/transferactions.h"
#include "terminal/transfersession.h"
#include "terminal/transferwindow.h"
#include "transfer/transferfiles.h"

#include "common/ser2netserver.h"
#include "common/socatpty.h"
#include "terminal/terminalfixture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

constexpr int kPort = 7;
constexpr int kRemotePort = 9;
constexpr int kWaitMs = 20000;

const QString kSerialRecord = QStringLiteral(
    "SERIAL|Bench|COM%1|115200|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0");

QString NetRecord(const QString& protocol, quint16 port) {
    return QStringLiteral("ETHERNET|Net|%1|127.0.0.1|%2|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0")
        .arg(protocol)
        .arg(port);
}

// Random bytes, the same for the same seed.
QByteArray RandomBytes(qsizetype size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString Number(qint64 value) {
    return QLocale(QLocale::English).toString(value);
}

// An lrzsz program run in `folder` with the far end of a pty as its terminal, or any command
// line (socat listening for the terminal).
struct FarProgram {
    QProcess process;

    FarProgram() {
        // A group of its own, so that a test that stops early ends the pipe's reader too.
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
    }
    ~FarProgram() {
        if (process.state() != QProcess::NotRunning) {
            ::kill(-pid_t(process.processId()), SIGKILL);
            process.waitForFinished(3000);
        }
    }
    bool startOnTty(const QString& folder, const QString& command, const QString& tty) {
        process.setWorkingDirectory(folder);
        // lrzsz flushes its terminal's queues as it leaves, which on a pty drops what the other
        // end has not read yet (the last ACK of a transfer, often): it reads through a pipe,
        // so that what it flushes is no terminal's.
        process.start(QStringLiteral("bash"),
                      {QStringLiteral("-c"),
                       QStringLiteral("%1 < <(exec cat <\"$0\") >\"$0\"; status=$?; kill $! "
                                      "2>/dev/null; exit $status")
                           .arg(command),
                       tty});
        return process.waitForStarted();
    }
    bool finished(int timeoutMs = kWaitMs) {
        return QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; },
                               timeoutMs);
    }
    bool succeeded(int timeoutMs = kWaitMs) {
        return finished(timeoutMs) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    QString errors() { return QString::fromLocal8Bit(process.readAllStandardError()); }
};

// The end of a transfer: whether it succeeded and the console's line about it.
struct Outcome {
    bool ended = false;
    bool succeeded = false;
    QString summary;
};

// Waits for the end of the transfer `window` runs now.
Outcome WaitForEnd(ConsoleWindow* window, QSignalSpy& ended, int timeoutMs = kWaitMs) {
    Outcome outcome;
    outcome.ended = QTest::qWaitFor([&ended] { return ended.count() > 0; }, timeoutMs);
    if (outcome.ended) {
        outcome.succeeded = ended.first().at(0).toBool();
        outcome.summary = ended.first().at(1).toString();
    }
    (void)WaitForRefresh(window);
    return outcome;
}

// A main window with a serial terminal on a socat pty; the far end runs lrzsz in `far`, our
// files are in `here`.
struct SerialRig : TerminalFixture {
    SocatPty pty;
    QTemporaryDir here;
    QTemporaryDir far;
    SerialTerminalWindow* window = nullptr;
    bool ready = false;

    SerialRig() {
        ready = here.isValid() && far.isValid() && pty.start() &&
                sandbox.linkPort(kPort, pty.portEnd()) && holdFarEnd();
        if (ready)
            window = open<SerialTerminalWindow>(kSerialRecord.arg(kPort));
        ready = ready && window && window->serialPort()->isOpen();
    }
    bool startFar(FarProgram& program, const QString& command) {
        return program.startOnTty(far.path(), command, pty.farEnd());
    }
    // The test keeps the far end open as a device's line stays: the last bytes a program
    // writes before it exits can be lost when it closes the last descriptor of a pty.
    bool holdFarEnd() { return pty.writeFar(QByteArray()); }
};

// What XMODEM delivers: the file, then SUB bytes up to the end of its last block.
bool XmodemCopyOf(const QByteArray& received, const QByteArray& sent) {
    if (!received.startsWith(sent) || received.size() - sent.size() >= 1024)
        return false;
    for (qsizetype i = sent.size(); i < received.size(); ++i) {
        if (received.at(i) != 0x1A)
            return false;
    }
    return true;
}

QAction* ActionOf(ConsoleWindow* window, const char* name) {
    for (QAction* action : window->transferActions()->actions()) {
        if (action->objectName() == QLatin1String(name))
            return action;
    }
    return nullptr;
}

} // namespace

Q_DECLARE_METATYPE(TransferProtocol)

class TransfersTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sendsToLrzsz_data();
    void sendsToLrzsz();
    void receivesFromLrzsz_data();
    void receivesFromLrzsz();
    void cancelStopsTheFarEnd_data();
    void cancelStopsTheFarEnd();
    void refusedWhileOneRuns();
    void udpTerminalRefuses();
    void zmodemOverTcp_data();
    void zmodemOverTcp();
    void ymodemThroughRfc2217();
    void zmodemStartOffered_data();
    void zmodemStartOffered();
};

void TransfersTest::initTestCase() {
    for (const char* program : {"socat", "sx", "sb", "sz", "rx", "rb", "rz"}) {
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(program))));
    }
}

void TransfersTest::sendsToLrzsz_data() {
    QTest::addColumn<TransferProtocol>("protocol");
    QTest::addColumn<bool>("oneK");
    QTest::addColumn<QList<int>>("sizes"); // one file each

    const struct {
        const char* name;
        TransferProtocol protocol;
    } protocols[] = {{"XMODEM", TransferProtocol::Xmodem},
                     {"YMODEM", TransferProtocol::Ymodem},
                     {"ZMODEM", TransferProtocol::Zmodem}};
    for (const auto& p : protocols) {
        for (const int size : {0, 1, 128, 129, 1024, 1025, 100 * 1024}) {
            if (size == 0 && p.protocol == TransferProtocol::Xmodem)
                continue; // XMODEM has no length: an empty file is no file
            QTest::addRow("%s %d", p.name, size) << p.protocol << false << QList<int>{size};
        }
    }
    QTest::newRow("XMODEM-1K 1025") << TransferProtocol::Xmodem << true << QList<int>{1025};
    QTest::newRow("XMODEM-1K 100 KiB")
        << TransferProtocol::Xmodem << true << QList<int>{100 * 1024};
    QTest::newRow("YMODEM batch") << TransferProtocol::Ymodem << false << QList<int>{1025, 0, 5000};
    QTest::newRow("ZMODEM batch") << TransferProtocol::Zmodem << false << QList<int>{1025, 0, 5000};
}

// Each file reaches lrzsz byte for byte; the console shows nothing of the protocol, only the
// line at the end.
void TransfersTest::sendsToLrzsz() {
    QFETCH(TransferProtocol, protocol);
    QFETCH(bool, oneK);
    QFETCH(QList<int>, sizes);
    SerialRig rig;
    QVERIFY(rig.ready);

    QStringList paths;
    QList<QByteArray> contents;
    qint64 total = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        QByteArray bytes = RandomBytes(sizes.at(i), quint32(sizes.at(i) + i));
        const QString path = rig.here.filePath(QStringLiteral("file%1.bin").arg(i));
        QVERIFY(WriteFile(path, bytes));
        paths << path;
        contents << bytes;
        total += bytes.size();
    }
    ActionOf(rig.window, "actXmodem1K")->setChecked(oneK);
    QCOMPARE(ViewText(rig.window), QString());

    QVERIFY(rig.window->sendFiles(protocol, paths));
    QVERIFY(rig.window->transfer());
    QSignalSpy ended(rig.window->transfer(), &TransferSession::ended);
    FarProgram far;
    const QString receiver =
        protocol == TransferProtocol::Xmodem
            ? QStringLiteral("rx file0.bin")
            : (protocol == TransferProtocol::Ymodem ? QStringLiteral("rb") : QStringLiteral("rz"));
    QVERIFY(rig.startFar(far, receiver));
    const Outcome outcome = WaitForEnd(rig.window, ended);
    QVERIFY2(far.succeeded(), qPrintable(far.errors()));
    QVERIFY(outcome.ended);
    QVERIFY2(outcome.succeeded, qPrintable(outcome.summary));

    for (int i = 0; i < sizes.size(); ++i) {
        const QByteArray received = ReadFile(rig.far.filePath(QFileInfo(paths.at(i)).fileName()));
        if (protocol == TransferProtocol::Xmodem)
            QVERIFY2(XmodemCopyOf(received, contents.at(i)), qPrintable(QString::number(i)));
        else
            QCOMPARE(received, contents.at(i));
    }
    const QString what = paths.size() == 1 ? QStringLiteral("file0.bin")
                                           : QStringLiteral("%1 files").arg(paths.size());
    const QString start = QStringLiteral("%1: sent %2, %3 bytes in ")
                              .arg(ProtocolName(protocol), what, Number(total));
    QVERIFY2(outcome.summary.startsWith(start), qPrintable(outcome.summary));
    // Nothing but the line at the end: no "**\x18B", no CANs, no "OO".
    QCOMPARE(ViewText(rig.window).trimmed(), outcome.summary);
}

void TransfersTest::receivesFromLrzsz_data() {
    QTest::addColumn<TransferProtocol>("protocol");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("alreadyThere"); // a file of the name is in the folder

    // The far end runs in a subfolder beside the file; "-f" sends the name as given,
    // "../file.bin", without it the sender gives "file.bin".
    QTest::newRow("XMODEM") << TransferProtocol::Xmodem << "sx ../file.bin" << false;
    QTest::newRow("YMODEM") << TransferProtocol::Ymodem << "sb ../file.bin" << false;
    QTest::newRow("YMODEM beside a file of the name")
        << TransferProtocol::Ymodem << "sb ../file.bin" << true;
    QTest::newRow("YMODEM name with ../")
        << TransferProtocol::Ymodem << "sb -f ../file.bin" << false;
    QTest::newRow("ZMODEM") << TransferProtocol::Zmodem << "sz ../file.bin" << false;
    QTest::newRow("ZMODEM beside a file of the name")
        << TransferProtocol::Zmodem << "sz ../file.bin" << true;
    QTest::newRow("ZMODEM name with ../")
        << TransferProtocol::Zmodem << "sz -f ../file.bin" << false;
}

// What lrzsz sends arrives whole; a file that is there already is kept, the new one goes
// beside it.
void TransfersTest::receivesFromLrzsz() {
    QFETCH(TransferProtocol, protocol);
    QFETCH(QString, sender);
    QFETCH(bool, alreadyThere);
    SerialRig rig;
    QVERIFY(rig.ready);
    // Our folder is inside a parent of its own, so that a name reaching out would show there.
    const QString ours = rig.here.filePath(QStringLiteral("in"));
    QVERIFY(QDir().mkpath(ours));

    const QByteArray bytes = RandomBytes(70000, 7);
    QVERIFY(WriteFile(rig.far.filePath(QStringLiteral("file.bin")), bytes));
    QVERIFY(QDir().mkpath(rig.far.filePath(QStringLiteral("sub"))));
    const QByteArray old("the file that was there");
    if (alreadyThere)
        QVERIFY(WriteFile(ours + QStringLiteral("/file.bin"), old));
    const QString target =
        protocol == TransferProtocol::Xmodem ? ours + QStringLiteral("/got.bin") : ours;

    QVERIFY(rig.window->receiveFiles(protocol, target));
    QSignalSpy ended(rig.window->transfer(), &TransferSession::ended);
    FarProgram far;
    QVERIFY(far.startOnTty(rig.far.filePath(QStringLiteral("sub")), sender, rig.pty.farEnd()));
    const Outcome outcome = WaitForEnd(rig.window, ended);
    QVERIFY2(far.succeeded(), qPrintable(far.errors()));
    QVERIFY2(outcome.succeeded, qPrintable(outcome.summary));

    QString landed =
        ours + (alreadyThere ? QStringLiteral("/file (1).bin") : QStringLiteral("/file.bin"));
    if (protocol == TransferProtocol::Xmodem) {
        landed = target;
        QVERIFY(XmodemCopyOf(ReadFile(landed), bytes));
    } else {
        QCOMPARE(ReadFile(landed), bytes);
    }
    if (alreadyThere)
        QCOMPARE(ReadFile(ours + QStringLiteral("/file.bin")), old);
    QCOMPARE(QDir(ours).count() - 2, uint(alreadyThere ? 2 : 1)); // nothing else
    QCOMPARE(QDir(rig.here.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{QStringLiteral("in")});
    QVERIFY2(
        outcome.summary.startsWith(QStringLiteral("%1: received %2, ")
                                       .arg(ProtocolName(protocol), QFileInfo(landed).fileName())),
        qPrintable(outcome.summary));
    QCOMPARE(ViewText(rig.window).trimmed(), outcome.summary);
}

void TransfersTest::cancelStopsTheFarEnd_data() {
    QTest::addColumn<TransferProtocol>("protocol");
    QTest::addColumn<bool>("sending");
    QTest::addColumn<QString>("farCommand");
    QTest::addColumn<bool>("farGivesUp"); // lrzsz ends at once rather than by its timeouts

    QTest::newRow("XMODEM send") << TransferProtocol::Xmodem << true << "rx big.bin" << true;
    QTest::newRow("YMODEM send") << TransferProtocol::Ymodem << true << "rb" << true;
    QTest::newRow("ZMODEM send") << TransferProtocol::Zmodem << true << "rz" << true;
    QTest::newRow("XMODEM receive") << TransferProtocol::Xmodem << false << "sx big.bin" << true;
    QTest::newRow("YMODEM receive") << TransferProtocol::Ymodem << false << "sb big.bin" << true;
    QTest::newRow("ZMODEM receive") << TransferProtocol::Zmodem << false << "sz big.bin" << true;
}

// Cancel in the progress window half-way: the far end gives up, the console says why, and
// the terminal is a terminal again.
void TransfersTest::cancelStopsTheFarEnd() {
    QFETCH(TransferProtocol, protocol);
    QFETCH(bool, sending);
    QFETCH(QString, farCommand);
    QFETCH(bool, farGivesUp);
    SerialRig rig;
    QVERIFY(rig.ready);

    const QByteArray bytes = RandomBytes(4 * 1024 * 1024, 4);
    const QString source = (sending ? rig.here : rig.far).filePath(QStringLiteral("big.bin"));
    QVERIFY(WriteFile(source, bytes));
    const bool started =
        sending ? rig.window->sendFiles(protocol, {source})
                : rig.window->receiveFiles(protocol, protocol == TransferProtocol::Xmodem
                                                         ? rig.here.filePath("got.bin")
                                                         : rig.here.path());
    QVERIFY(started);
    QSignalSpy ended(rig.window->transfer(), &TransferSession::ended);
    QPointer<TransferWindow> progress = rig.window->transfer()->window();
    QVERIFY(progress);
    QCOMPARE(progress->objectName(), QStringLiteral("dlgTransfer"));
    auto* bytesLabel = progress->findChild<QLabel*>(QStringLiteral("lblTransferBytes"));
    auto* cancel = progress->findChild<QPushButton*>(QStringLiteral("btnTransferCancel"));
    QVERIFY(bytesLabel && cancel);
    QTRY_VERIFY(progress->isVisible());

    FarProgram far;
    QVERIFY(rig.startFar(far, farCommand));
    // Half-way enough: some data has gone.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QString done = bytesLabel->text().section(u' ', 0, 0).remove(u',');
            return done.toLongLong() >= 8192 || ended.count() > 0;
        },
        kWaitMs));
    QCOMPARE(ended.count(), 0);
    QTest::mouseClick(cancel, Qt::LeftButton);

    const Outcome outcome = WaitForEnd(rig.window, ended, 5000);
    QVERIFY(outcome.ended);
    QVERIFY(!outcome.succeeded);
    QVERIFY2(outcome.summary.startsWith(
                 QStringLiteral("%1: %2 failed after ")
                     .arg(ProtocolName(protocol),
                          sending ? QStringLiteral("sending") : QStringLiteral("receiving"))),
             qPrintable(outcome.summary));
    QVERIFY2(outcome.summary.contains(QStringLiteral(": cancelled")), qPrintable(outcome.summary));
    QTRY_VERIFY(!progress || !progress->isVisible());
    // The far end gives up rather than waiting out its timeouts.
    if (farGivesUp) {
        QVERIFY2(far.finished(10000), "the far end went on");
        QVERIFY(far.process.exitStatus() != QProcess::NormalExit || far.process.exitCode() != 0);
    } else {
        ::kill(-pid_t(far.process.processId()), SIGKILL);
        QVERIFY(far.finished(5000));
    }
    QVERIFY(ViewText(rig.window).contains(outcome.summary));

    // Typed keys go to the channel again; what the device sends shows.
    QSignalSpy sent(rig.window, &ConsoleWindow::bytesSent);
    TypeInto(rig.window, QStringLiteral("ok\r"));
    QByteArray typed;
    for (const QList<QVariant>& bytes : sent)
        typed += bytes.at(0).toByteArray();
    QCOMPARE(typed, QByteArray("ok\r"));
    QTRY_COMPARE(rig.window->serialPort()->outBufferCount(), qint64(0));
    QVERIFY(rig.pty.writeFar("\r\nback\r\n"));
    // (What was on its way when the transfer stopped shows before it: sz's data may clear
    // the console with a form feed.)
    QTRY_VERIFY(ViewText(rig.window).endsWith(QStringLiteral("back\n")));
}

// While a transfer runs, another is refused, and neither typed keys nor the send line reach
// the channel.
void TransfersTest::refusedWhileOneRuns() {
    SerialRig rig;
    QVERIFY(rig.ready);
    const QString file = rig.here.filePath(QStringLiteral("a.bin"));
    QVERIFY(WriteFile(file, "abc"));

    // A YMODEM sender says nothing until the receiver asks.
    QVERIFY(rig.window->sendFiles(TransferProtocol::Ymodem, {file}));
    TransferSession* running = rig.window->transfer();
    QVERIFY(running && running->isRunning());
    QSignalSpy ended(running, &TransferSession::ended);

    QVERIFY(!rig.window->sendFiles(TransferProtocol::Zmodem, {file}));
    QVERIFY(!rig.window->receiveFiles(TransferProtocol::Zmodem, rig.here.path()));
    QCOMPARE(rig.prompts.shown.size(), 2);
    for (const RecordingPrompts::Shown& shown : rig.prompts.shown)
        QCOMPARE(shown.text, QStringLiteral("A file transfer is running already."));
    QCOMPARE(rig.window->transfer(), running);
    QVERIFY(running->isRunning());

    TypeInto(rig.window, QStringLiteral("typed\r"));
    rig.window->setSendLineShown(true);
    rig.window->sendLine()->edit()->setText(QStringLiteral("line"));
    QTest::keyClick(rig.window->sendLine()->edit(), Qt::Key_Return);
    QCOMPARE(rig.pty.drainFar(200), QByteArray());

    // Cancel tells the other side to stop: CAN x 8, then backspaces over them.
    QTest::mouseClick(running->window()->cancelButton(), Qt::LeftButton);
    QVERIFY(WaitForEnd(rig.window, ended).ended);
    QCOMPARE(rig.pty.readFar(16), QByteArray(8, 0x18) + QByteArray(8, 0x08));
}

// A UDP terminal cannot carry a transfer: it says so and starts none.
void TransfersTest::udpTerminalRefuses() {
    TerminalFixture f;
    QTemporaryDir here;
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    auto* window =
        f.open<NetworkTerminalWindow>(NetRecord(QStringLiteral("UDP"), peer.localPort()));
    QVERIFY(window);
    const QString file = here.filePath(QStringLiteral("a.bin"));
    QVERIFY(WriteFile(file, "abc"));

    const QString refusal =
        QStringLiteral("File transfers need a channel that carries every byte in order; UDP does "
                       "not. Use a TCP terminal or a serial port.");
    QVERIFY(!window->sendFiles(TransferProtocol::Zmodem, {file}));
    QVERIFY(!window->receiveFiles(TransferProtocol::Ymodem, here.path()));
    QCOMPARE(f.prompts.shown.size(), 2);
    for (const RecordingPrompts::Shown& shown : f.prompts.shown)
        QCOMPARE(shown.text, refusal);
    QVERIFY(!window->transfer());
    QVERIFY(!peer.hasPendingDatagrams());
}

void TransfersTest::zmodemOverTcp_data() {
    QTest::addColumn<bool>("sending");
    QTest::newRow("send to rz") << true;
    QTest::newRow("receive from sz") << false;
}

// A connecting TCP terminal to lrzsz behind socat: every byte value crosses.
void TransfersTest::zmodemOverTcp() {
    QFETCH(bool, sending);
    TerminalFixture f;
    QTemporaryDir here;
    QTemporaryDir far;
    const QByteArray bytes = RandomBytes(200000, 11);
    QVERIFY(WriteFile((sending ? here : far).filePath(QStringLiteral("net.bin")), bytes));

    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    // A process for each connection: the window may connect more than once as it opens.
    FarProgram listener;
    listener.process.setWorkingDirectory(far.path());
    listener.process.setProcessChannelMode(QProcess::MergedChannels);
    listener.process.start(
        QStringLiteral("socat"),
        {QStringLiteral("-d"), QStringLiteral("-d"),
         QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(port),
         sending ? QStringLiteral("EXEC:rz") : QStringLiteral("EXEC:sz net.bin")});
    QVERIFY(QTest::qWaitFor([&] { return listener.process.peek(1 << 16).contains("listening on"); },
                            5000));

    auto* window = f.open<NetworkTerminalWindow>(NetRecord(QStringLiteral("TCP"), port));
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(window->statusText().endsWith(QStringLiteral("Connected")), 5000);
    const bool started =
        sending ? window->sendFiles(TransferProtocol::Zmodem, {here.filePath("net.bin")})
                : window->receiveFiles(TransferProtocol::Zmodem, here.path());
    QVERIFY(started);
    QSignalSpy ended(window->transfer(), &TransferSession::ended);
    const Outcome outcome = WaitForEnd(window, ended);
    QVERIFY2(outcome.succeeded, qPrintable(outcome.summary));
    QCOMPARE(ReadFile((sending ? far : here).filePath(QStringLiteral("net.bin"))), bytes);
    QVERIFY2(outcome.summary.startsWith(
                 QStringLiteral("ZMODEM: %1 net.bin, 200,000 bytes in ")
                     .arg(sending ? QStringLiteral("sent") : QStringLiteral("received"))),
             qPrintable(outcome.summary));
}

// A serial port on an RFC 2217 server (ser2net) carries a YMODEM send to rb on the device's
// side: Telnet's 0xFF doubling stays out of the file.
void TransfersTest::ymodemThroughRfc2217() {
    if (!Ser2NetServer::installed())
        QSKIP("ser2net is not installed");
    TerminalFixture f;
    QTemporaryDir here;
    QTemporaryDir farFolder;
    SocatPty pty;
    Ser2NetServer server;
    QVERIFY(here.isValid() && farFolder.isValid());
    QVERIFY(pty.start());
    QVERIFY(server.start(pty.portEnd()));
    QVERIFY(AssignRemotePort(kRemotePort, server.server()));
    auto* window = f.open<SerialTerminalWindow>(kSerialRecord.arg(kRemotePort));
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(window->statusText().endsWith(QStringLiteral(",PORT:OPEN")) &&
                                 !window->serialPort()->connecting(),
                             kWaitMs);

    QByteArray bytes = RandomBytes(20000, 3);
    bytes.replace(100, 64, QByteArray(64, char(0xFF)));
    const QString file = here.filePath(QStringLiteral("fw.bin"));
    QVERIFY(WriteFile(file, bytes));
    QVERIFY(window->sendFiles(TransferProtocol::Ymodem, {file}));
    QSignalSpy ended(window->transfer(), &TransferSession::ended);
    FarProgram far;
    QVERIFY(far.startOnTty(farFolder.path(), QStringLiteral("rb"), pty.farEnd()));
    const Outcome outcome = WaitForEnd(window, ended);
    QVERIFY2(far.succeeded(), qPrintable(far.errors()));
    QVERIFY2(outcome.succeeded, qPrintable(outcome.summary));
    QCOMPARE(ReadFile(farFolder.filePath(QStringLiteral("fw.bin"))), bytes);
    QVERIFY2(outcome.summary.startsWith(QStringLiteral("YMODEM: sent fw.bin, 20,000 bytes in ")),
             qPrintable(outcome.summary));
}

void TransfersTest::zmodemStartOffered_data() {
    QTest::addColumn<bool>("deviceSends"); // the far end runs sz, or else rz
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QString>("header"); // what the console shows when nothing is offered

    QTest::newRow("sz, offer on") << true << true << QString();
    QTest::newRow("rz, offer on") << false << true << QString();
    QTest::newRow("sz, offer off (the default)") << true << false << "B00000000000000";
    QTest::newRow("rz, offer off (the default)") << false << false << "B0100000023be50";
}

// `sz` or `rz` started on the device: with the offer on, the terminal asks, takes a folder or
// files, and the file crosses; with it off, nothing is asked and the bytes show as they come.
void TransfersTest::zmodemStartOffered() {
    QFETCH(bool, deviceSends);
    QFETCH(bool, offered);
    QFETCH(QString, header);
    SerialRig rig;
    QVERIFY(rig.ready);
    QAction* offer = ActionOf(rig.window, "actOfferZmodem");
    QVERIFY(offer && offer->isCheckable());
    QVERIFY(!offer->isChecked());
    offer->setChecked(offered);

    const QByteArray bytes = RandomBytes(30000, 5);
    const QString source = (deviceSends ? rig.far : rig.here).filePath(QStringLiteral("log.bin"));
    const QString arrived = (deviceSends ? rig.here : rig.far).filePath(QStringLiteral("log.bin"));
    QVERIFY(WriteFile(source, bytes));
    rig.prompts.yesNoAnswers = {true};
    rig.prompts.fileAnswers = {deviceSends ? rig.here.path() : source};
    FarProgram far;
    QVERIFY(rig.startFar(far, deviceSends ? QStringLiteral("sz log.bin") : QStringLiteral("rz")));

    if (offered) {
        QVERIFY2(far.succeeded(), qPrintable(far.errors()));
        QCOMPARE(rig.prompts.shown.size(), 1);
        QCOMPARE(rig.prompts.shown.first().text,
                 deviceSends
                     ? QStringLiteral("The device is sending files with ZMODEM. Receive them?")
                     : QStringLiteral("The device is waiting for files with ZMODEM. Send some?"));
        QCOMPARE(rig.prompts.fileDialogs.size(), 1);
        QCOMPARE(ReadFile(arrived), bytes);
        QTRY_VERIFY(ViewText(rig.window)
                        .contains(QStringLiteral("ZMODEM: %1 log.bin, 30,000 bytes in ")
                                      .arg(deviceSends ? QStringLiteral("received")
                                                       : QStringLiteral("sent"))));
    } else {
        QTRY_VERIFY(ViewText(rig.window).contains(header));
        QTest::qWait(200);
        QVERIFY(rig.prompts.shown.isEmpty());
        QVERIFY(rig.prompts.fileDialogs.isEmpty());
        QVERIFY(!rig.window->transfer());
    }
}

QTEST_MAIN(TransfersTest)
#include "tst_transfers.moc"
