/*
 * Qt Test cases checking that sending a file through a terminal delivers its bytes unchanged and
 * in order, shows and hides one progress window, and ends cleanly on cancel, window closing, a
 * shrinking file, an unconnected socket or a refusing channel. Real channels are a socat pty, a
 * TCP peer and a UDP receiver, and their far ends read from the event loop while SendFile runs, so
 * a hook can act part-way through a send. FakeRig uses FakeTerminal to record each send call and
 * to model a channel that backs up. ProgressWatcher records the progress window's states and
 * RecordingPrompts records messages and file dialog answers. The checks made right after SendFile
 * rely on it returning only once the send has ended.
 */
#include "commands/faketerminal.h"
#include "commands/sendfile.h"
#include "common/terminalrig.h"

#include "channels/outputlimits.h"
#include "commands/filefeeder.h"

#include <QDropEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QNetworkDatagram>
#include "widgets/consoleview.h"
#include <QSocketNotifier>
#include <QTimer>
#include <QUdpSocket>

#include <limits>

#include <fcntl.h>
#include <unistd.h>

using namespace fixture;

namespace {

// Title the tests expect on the progress window, on every error or information prompt and on the
// file dialog.
const QString kTitle = QStringLiteral("Send File");

// A main window with a serial terminal on a socat pty, files in a temporary folder.
struct SerialRig {
    SettingsSandbox sandbox;
    SocatPty pty;
    RecordingPrompts prompts;
    QTemporaryDir files;
    // Members are destroyed in reverse order, so the main window and its terminal go before the
    // pty, the temporary files and the settings sandbox they use.
    MainWindow main;
    TerminalWindow* window = nullptr;

    // Each step must succeed. The pty starts, the sandboxed settings map the port name to the
    // pty's end, a serial record opens with the given transmit mode, and the call waits for the
    // port to open. Any failure returns false, so the caller's QVERIFY stops the test.
    bool start(const QString& modeTx = QStringLiteral("ASCII <CR>")) {
        if (!pty.start() || !sandbox.linkPort(kPtyCommPort, pty.portEnd()))
            return false;
        main.show();
        window = OpenRecord(main, SerialRecord(kPtyCommPort, modeTx));
        return window && WaitFor([this] { return SerialPortOpen(window); });
    }
};

// The far end of a channel, read from the event loop while a send runs, as a device or a
// peer would read it: everything that arrived, and a hook that sees the total grow.
class FarEnd : public QObject {
public:
    // Grows over the whole send. Only a caller, or a new TCP connection, clears it.
    QByteArray received;
    // Called with the running total after each non-empty chunk. Tests use it to cancel, close or
    // shrink the file once a given amount has arrived.
    std::function<void(qsizetype total)> onReceived;

    // Waits until `count` bytes came and then nothing more for `quietMs`; returns everything
    // received.
    QByteArray collect(qsizetype count, int quietMs = 300) {
        // The 60 s ceiling keeps a stalled send from hanging the test. If the count is never
        // reached, settle still returns what came, and the caller's size checks then fail.
        WaitFor([&] { return received.size() >= count; }, 60000);
        return settle(quietMs);
    }
    // Waits until nothing more came for `quietMs`; returns everything received.
    QByteArray settle(int quietMs) {
        // Repeats full waits until one adds nothing. With quietMs 300, if 10 bytes arrive during a
        // wait, another 300 ms follows, and the loop ends only after a wait in which the total
        // stayed the same.
        qsizetype before;
        do {
            before = received.size();
            QTest::qWait(quietMs);
        } while (received.size() != before);
        return received;
    }

protected:
    // Subclasses call this for every read. An empty read neither adds anything nor fires the hook.
    void take(const QByteArray& bytes) {
        received += bytes;
        if (onReceived && !bytes.isEmpty())
            onReceived(received.size());
    }
};

// The far end of a socat pty pair. It reads whatever comes, or, paced, no more than a slow
// device would take: the pty itself ignores the line speed.
class PtyFarEnd final : public FarEnd {
public:
    explicit PtyFarEnd(const QString& device) {
        // The far end is opened read-only and non-blocking, so an empty read returns at once
        // instead of stalling the event loop. O_NOCTTY keeps the pty from becoming the test's
        // controlling terminal. On failure fd_ stays -1 and isOpen reports false.
        fd_ = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return;
        // In unpaced mode the notifier drains everything whenever the far end is readable. In
        // paced mode the timer reads at most bytesPerTick_ per tick.
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { readUpTo(-1); });
        connect(&pace_, &QTimer::timeout, this, [this] { readUpTo(bytesPerTick_); });
    }
    // The notifier is deleted before the descriptor is closed, so it never watches a closed fd.
    ~PtyFarEnd() override {
        delete notifier_;
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }

    // Reads at most `bytesPerSecond` from now on; 0 reads everything as it comes again.
    void setPace(qint64 bytesPerSecond) {
        constexpr int kTickMs = 10;
        // Integer arithmetic per 10 ms tick. 256 KiB/s gives 262144 * 10 / 1000 = 2621 bytes per
        // tick.
        bytesPerTick_ = bytesPerSecond * kTickMs / 1000;
        // While paced, the notifier is off and only the timer reads. Unread bytes then pile up in
        // the pty buffers the way they would in front of a slow device.
        notifier_->setEnabled(bytesPerSecond == 0);
        if (bytesPerSecond == 0) {
            pace_.stop();
            // Going back to unpaced drains at once whatever piled up while paced.
            readUpTo(-1);
        } else {
            pace_.start(kTickMs);
        }
    }

private:
    // A limit below zero means no limit. Reads go in 64 KiB chunks until the allowance is used or
    // read returns 0 or -1, which on this non-blocking fd includes having nothing left to read.
    void readUpTo(qint64 limit) {
        char buffer[64 * 1024];
        qint64 left = limit < 0 ? std::numeric_limits<qint64>::max() : limit;
        ssize_t n;
        while (left > 0 &&
               (n = ::read(fd_, buffer, size_t(qMin<qint64>(left, sizeof buffer)))) > 0) {
            left -= n;
            take(QByteArray(buffer, n));
        }
    }

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer pace_;
    // Set only by setPace. Zero while unpaced.
    qint64 bytesPerTick_ = 0;
};

// A TCP peer on 127.0.0.1; it reads over the newest connection (the terminal may connect
// more than once while it applies its settings).
class TcpFarEnd final : public FarEnd {
public:
    bool listen() {
        // Each new connection replaces socket_ and clears received, so the bytes counted are only
        // those of the newest connection.
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket_ = socket;
                received.clear();
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    // Data from older connections is ignored, although their sockets stay
                    // connected to this handler.
                    if (socket == socket_)
                        take(socket->readAll());
                });
            }
        });
        // Port 0 lets the system choose a free port, which port() then reports.
        return server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    }
    quint16 port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
    // QPointer turns null if the socket is destroyed, so a stale pointer never matches in the
    // readyRead check.
    QPointer<QTcpSocket> socket_;
};

// A main window with a serial terminal on a socat pty (`network` false) or a network terminal
// connected to a TCP peer, the far end read all the time; files in a temporary folder.
struct ChannelRig {
    SettingsSandbox sandbox;
    SocatPty pty;
    RecordingPrompts prompts;
    QTemporaryDir files;
    // Declared before main, so the far end is destroyed after the main window and keeps reading
    // until its terminal is gone.
    std::unique_ptr<FarEnd> far;
    MainWindow main;
    TerminalWindow* window = nullptr;

    bool start(bool network) {
        if (network) {
            // The peer listens before the record is opened, so the terminal has a port to connect
            // to.
            auto peer = std::make_unique<TcpFarEnd>();
            if (!peer->listen())
                return false;
            main.show();
            window = OpenRecord(main, TcpRecord(peer->port()));
            far = std::move(peer);
            return window && WaitFor([this] { return SocketConnected(window); });
        }
        if (!pty.start() || !sandbox.linkPort(kPtyCommPort, pty.portEnd()))
            return false;
        // The far end is opened before the terminal opens its port, so nothing written to the pty
        // goes unread.
        auto reader = std::make_unique<PtyFarEnd>(pty.farEnd());
        if (!reader->isOpen())
            return false;
        far = std::move(reader);
        main.show();
        window = OpenRecord(main, SerialRecord(kPtyCommPort));
        return window && WaitFor([this] { return SerialPortOpen(window); });
    }
};

// What the kernel and socat hold between the terminal's port and a far end that reads slowly:
// two ptys' buffers (about 20 KiB each) and socat's own 8 KiB.
constexpr qint64 kPtyPipeBytes = 64 * 1024;

// The count the progress window's line showed ("123 of 456 bytes send"), checked for form.
qint64 ShownCount(const QString& line, qint64 size) {
    // Takes the first space-separated word and rebuilds the whole expected line from it. With size
    // 456, "123 of 456 bytes send" gives 123. A wrong total, a non-number or any other wording
    // gives -1, so the callers' range checks fail.
    const qint64 count = line.section(u' ', 0, 0).toLongLong();
    return line == QStringLiteral("%1 of %2 bytes send").arg(count).arg(size) ? count : -1;
}

// A main window holding one stand-in terminal.
struct FakeRig {
    RecordingPrompts prompts;
    QTemporaryDir files;
    MainWindow main;
    // Created with new and handed to the main window's MDI area in the constructor.
    FakeTerminal* window = new FakeTerminal;
    QMdiSubWindow* sub = nullptr;

    FakeRig() {
        main.show();
        sub = main.addTerminalWindow(window);
        sub->show();
        // Made the active subwindow so the window that receives sends is also the active terminal.
        main.mdiArea()->setActiveSubWindow(sub);
    }
};

} // namespace

// One slot per case. Each *_data slot fills the rows its same-named case runs once per row.
class SendFileTest : public QObject {
    Q_OBJECT
private slots:
    void threeBytesArriveExactly();
    void bytesGoOutUnchangedWhateverTheTxMode_data();
    void bytesGoOutUnchangedWhateverTheTxMode();
    void fileArrivesWholeAndInOrder_data();
    void fileArrivesWholeAndInOrder();
    void refusedBeforeAnythingIsSent_data();
    void refusedBeforeAnythingIsSent();
    void endedPartWay_data();
    void endedPartWay();
    void cancelStopsASlowLineAtOnce();
    void endComesWhenEverythingIsWritten();
    void shrinkingFileEndsWithReadError();
    void unconnectedSocketEndsWithReadError();
    void udpFileGoesInDatagrams_data();
    void udpFileGoesInDatagrams();
    void dropSendsToTheWindowDroppedOn_data();
    void dropSendsToTheWindowDroppedOn();
    void sendFileCommandSendsToTheActiveWindow();
    void piecesPerSendCall_data();
    void piecesPerSendCall();
    void channelIsKeptOnlyALittleAhead_data();
    void channelIsKeptOnlyALittleAhead();
    void emptyFileSendsNothing();
    void channelRefusingPartWayKeepsWhatWasSent();
    void terminalDestroyedDuringASend();
    void noSecondSendWhileOneRuns();
    void progressRange_data();
    void progressRange();
};

// Three bytes over a real pty. The test checks the exact bytes, the progress window's text and bar
// range at show and at hide, and that only the progress window accepted input during the send.
void SendFileTest::threeBytesArriveExactly() {
    SerialRig rig;
    QVERIFY(rig.start());
    const QString path = WriteFile(rig.files, QStringLiteral("three.bin"), "abc");
    ProgressWatcher watcher(&rig.main);
    bool terminalEnabledDuringSend = false;
    // Runs on every bar change and records whether the terminal was ever enabled while the bar
    // moved.
    watcher.onValue = [&](ProgressWindow*, int) {
        terminalEnabledDuringSend = terminalEnabledDuringSend || rig.window->isEnabled();
    };

    SendFile(rig.main, path, rig.window);

    QCOMPARE(rig.pty.readFar(3), QByteArray("abc"));
    // Nothing beyond the file follows, such as an appended line ending.
    QCOMPARE(rig.pty.drainFar(200), QByteArray());
    QCOMPARE(watcher.shows, 1);
    QCOMPARE(watcher.atShow.title, kTitle);
    QCOMPARE(watcher.atShow.line0, QStringLiteral("File: ") + path);
    // The count line starts at "0 of 0" whatever the size. The bar maximum is size + 1 (4 for 3
    // bytes) for files counted in bytes.
    QCOMPARE(watcher.atShow.line1, QStringLiteral("0 of 0 bytes send"));
    QCOMPARE(watcher.atShow.minimum, 0);
    QCOMPARE(watcher.atShow.maximum, 4);
    QCOMPARE(watcher.atShow.value, 0);
    // The bar moves with the count line, here once: to the end.
    QCOMPARE(watcher.values, QList<int>({3}));
    QCOMPARE(watcher.hides, 1);
    QCOMPARE(watcher.atHide.line1, QStringLiteral("3 of 3 bytes send"));
    QCOMPARE(watcher.atHide.value, 3);
    // Only the progress window took input while the bytes went out.
    QVERIFY(!watcher.mainEnabledDuringSend);
    QVERIFY(!terminalEnabledDuringSend);
    QVERIFY(watcher.progressUsableDuringSend);
    // Afterwards the main window is usable again and no progress window remains as a child.
    QVERIFY(rig.main.isEnabled());
    QVERIFY(rig.main.findChildren<ProgressWindow*>().isEmpty());
    QVERIFY(rig.prompts.shown.isEmpty());
}

void SendFileTest::bytesGoOutUnchangedWhateverTheTxMode_data() {
    QTest::addColumn<QString>("modeTx");
    QTest::newRow("CR") << QStringLiteral("ASCII <CR>");
    QTest::newRow("LF") << QStringLiteral("ASCII <LF>");
    QTest::newRow("CR+LF") << QStringLiteral("ASCII <CR+LF>");
}

// Runs once per transmit mode. The file must arrive byte for byte whichever mode the terminal uses
// for typed text.
void SendFileTest::bytesGoOutUnchangedWhateverTheTxMode() {
    QFETCH(QString, modeTx);
    SerialRig rig;
    QVERIFY(rig.start(modeTx));
    // The length is given explicitly because the literal starts with a NUL byte. The const char*
    // constructor would stop there and give an empty array. The bytes include carriage returns and
    // line feeds.
    const QByteArray bytes("\x00\xff\r\n\r\x08\x7f\x80", 8);
    const QString path = WriteFile(rig.files, QStringLiteral("raw.bin"), bytes);

    SendFile(rig.main, path, rig.window);

    QCOMPARE(rig.pty.readFar(bytes.size()), bytes);
    QCOMPARE(rig.pty.drainFar(200), QByteArray());
    QVERIFY(rig.prompts.shown.isEmpty());
    // Nothing of a sent file is echoed into the console.
    QCOMPARE(rig.window->displayBuffer(), QByteArray());
}

void SendFileTest::fileArrivesWholeAndInOrder_data() {
    QTest::addColumn<bool>("network");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("barMax");
    QTest::addColumn<int>("barAtEnd");
    // The first two rows sit on either side of the bar's switch: 32766 bytes is still counted in
    // bytes (maximum 32767), and 32767 bytes is counted in per mille (maximum 1000). 64 MiB
    // exercises a long send on each channel.
    constexpr int kLarge = 64 * 1024 * 1024;
    for (const bool network : {false, true}) {
        const char* channel = network ? "TCP peer" : "serial pty";
        QTest::addRow("%s, largest file counted in bytes", channel)
            << network << 32766 << 32767 << 32766;
        QTest::addRow("%s, smallest file counted in per mille", channel)
            << network << 32767 << 1000 << 1000;
        QTest::addRow("%s, 64 MiB", channel) << network << kLarge << 1000 << 1000;
    }
}

void SendFileTest::fileArrivesWholeAndInOrder() {
    QFETCH(bool, network);
    QFETCH(int, size);
    QFETCH(int, barMax);
    QFETCH(int, barAtEnd);
    ChannelRig rig;
    QVERIFY(rig.start(network));
    const QByteArray bytes = Pattern(size);
    const QString path = WriteFile(rig.files, QStringLiteral("file.bin"), bytes);
    QVERIFY(!path.isEmpty());
    ProgressWatcher watcher(&rig.main);

    SendFile(rig.main, path, rig.window);

    // collect waits up to 60 s for the whole file, then for 300 ms of quiet, so any bytes sent
    // twice would show in the size check.
    const QByteArray arrived = rig.far->collect(size);
    QCOMPARE(arrived.size(), bytes.size());
    QVERIFY(arrived == bytes); // QCOMPARE would print megabytes
    QCOMPARE(watcher.shows, 1);
    QCOMPARE(watcher.atShow.maximum, barMax);
    // The count line still starts at "0 of 0" when the window first shows, even for large files.
    QCOMPARE(watcher.atShow.line1, QStringLiteral("0 of 0 bytes send"));
    QCOMPARE(watcher.atHide.value, barAtEnd);
    QCOMPARE(watcher.atHide.line1, QStringLiteral("%1 of %1 bytes send").arg(size));
    QVERIFY(rig.prompts.shown.isEmpty());
    QVERIFY(rig.main.isEnabled());
}

void SendFileTest::refusedBeforeAnythingIsSent_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing file") << QStringLiteral("missing");
    QTest::newRow("a folder") << QStringLiteral("folder");
    // Opening a named pipe for reading waits for a writer for ever; nothing may block.
    QTest::newRow("a named pipe") << QStringLiteral("pipe");
    QTest::newRow("a link to a named pipe") << QStringLiteral("link to pipe");
    QTest::newRow("a device that never ends") << QStringLiteral("/dev/zero");
}

// Each row names a path the send must refuse before writing anything.
void SendFileTest::refusedBeforeAnythingIsSent() {
    QFETCH(QString, kind);
    SerialRig rig;
    QVERIFY(rig.start());
    QString path;
    // A kind starting with a slash is used as the path itself. A pipe is made in the temporary
    // folder, either directly or behind a link.
    if (kind == QLatin1String("missing"))
        path = rig.files.filePath(QStringLiteral("no such file.bin"));
    else if (kind == QLatin1String("folder"))
        path = rig.files.path();
    else if (kind.startsWith(u'/'))
        path = kind;
    else
        path = MakePipe(rig.files, kind == QLatin1String("link to pipe"));
    QVERIFY(!path.isEmpty());
    ProgressWatcher watcher(&rig.main);

    SendFile(rig.main, path, rig.window);

    // Exactly one prompt is expected: the fixed head with the path and CRLF, followed by further
    // text that the test only requires to be non-empty.
    QCOMPARE(rig.prompts.shown.size(), 1);
    const auto& shown = rig.prompts.shown.first();
    const QString head = QStringLiteral("Error opening file: ") + path + QStringLiteral("\r\n");
    QVERIFY2(shown.text.startsWith(head), qPrintable(shown.text));
    QVERIFY2(shown.text.size() > head.size(), "the message carries the system's description");
    QCOMPARE(shown.title, kTitle);
    QCOMPARE(shown.icon, UserPrompts::Icon::Exclamation);
    // Refusal happens before the progress window would show, and nothing reaches the pty.
    QCOMPARE(watcher.shows, 0);
    QCOMPARE(rig.pty.drainFar(300), QByteArray());
    QVERIFY(rig.main.isEnabled());
}

namespace {
// The order matters. endedPartWay treats every value up to CloseControl as a user cancel and
// everything after it as the terminal going away, so a new ending must be placed on the side it
// belongs to.
enum class Ending { CancelButton, Esc, CloseControl, CloseTerminal, CloseMainWindow };
}

// failed marks the rows that must end with a read error prompt. Of the endings here, only closing
// the terminal does.
void SendFileTest::endedPartWay_data() {
    QTest::addColumn<bool>("network");
    QTest::addColumn<int>("ending");
    QTest::addColumn<bool>("failed");
    QTest::newRow("Cancel button, pty") << false << int(Ending::CancelButton) << false;
    QTest::newRow("Cancel button, TCP") << true << int(Ending::CancelButton) << false;
    QTest::newRow("Esc") << false << int(Ending::Esc) << false;
    QTest::newRow("close control") << false << int(Ending::CloseControl) << false;
    QTest::newRow("terminal closed, pty") << false << int(Ending::CloseTerminal) << true;
    QTest::newRow("terminal closed, TCP") << true << int(Ending::CloseTerminal) << true;
    // The program is told to end: its terminals close with it, and nobody is left to tell.
    QTest::newRow("main window closed") << false << int(Ending::CloseMainWindow) << false;
}

void SendFileTest::endedPartWay() {
    QFETCH(bool, network);
    QFETCH(int, ending);
    QFETCH(bool, failed);
    ChannelRig rig;
    QVERIFY(rig.start(network));
    // 16 MiB keeps the send running well past the 1 MiB at which the user acts.
    const int size = 16 * 1024 * 1024;
    const QByteArray bytes = Pattern(size);
    const QString path = WriteFile(rig.files, QStringLiteral("file.bin"), bytes);
    ProgressWatcher watcher(&rig.main);
    // The user acts once the far end has a megabyte.
    QPointer<QMdiSubWindow> sub = SubWindowOf(rig.window);
    bool acted = false;
    rig.far->onReceived = [&](qsizetype total) {
        // acted makes the action fire only once. singleShot(0) moves it out of the read handler
        // into the event loop, where a user's click or key would arrive.
        if (acted || total < 1024 * 1024)
            return;
        acted = true;
        QTimer::singleShot(0, &rig.main, [&] {
            const auto progress = rig.main.findChild<ProgressWindow*>();
            QVERIFY(progress);
            switch (Ending(ending)) {
            case Ending::CancelButton:
                QTest::mouseClick(progress->cancelButton(), Qt::LeftButton);
                break;
            case Ending::Esc:
                QTest::keyClick(progress->cancelButton(), Qt::Key_Escape);
                break;
            case Ending::CloseControl:
                progress->close();
                break;
            case Ending::CloseTerminal:
                sub->close();
                break;
            case Ending::CloseMainWindow:
                rig.main.close();
                break;
            }
        });
    };

    SendFile(rig.main, path, rig.window);

    QVERIFY(acted);
    QVERIFY(rig.main.findChildren<ProgressWindow*>().isEmpty());
    // True for CancelButton, Esc and CloseControl, by the enum's order.
    const bool cancelled = ending <= int(Ending::CloseControl);
    if (cancelled) {
        // The count is what the channel wrote; what it still held is dropped. All of it reaches
        // a TCP peer; a pty's driver drops what it had not passed on yet when it is flushed.
        const qint64 count = ShownCount(watcher.atHide.line1, size);
        QVERIFY2(count >= 1024 * 1024 && count < size, qPrintable(watcher.atHide.line1));
        // The bar is in per mille. A count of 2 MiB of 16 MiB gives 2097152 * 1000 / 16777216 =
        // 125.
        QCOMPARE(watcher.atHide.value, int(count * 1000 / size));
        // A pty may lose up to kPtyPipeBytes that were still in its buffers. A count of 1200000
        // allows as few as 1200000 - 65536 = 1134464 bytes to arrive.
        const qint64 least = network ? count : count - kPtyPipeBytes;
        const QByteArray arrived = rig.far->collect(least, 500);
        QVERIFY2(arrived.size() >= least && arrived.size() <= count,
                 qPrintable(QStringLiteral("%1 of %2 arrived").arg(arrived.size()).arg(count)));
        // Whatever arrived must be an exact prefix of the file, with no gap, repeat or reordering.
        QVERIFY(arrived == bytes.left(arrived.size()));
        QVERIFY(rig.main.isEnabled());
    } else {
        // The channel went with its window; what it held may be lost, never more sent.
        const QByteArray arrived = rig.far->settle(500);
        QVERIFY(arrived.size() < size);
        QVERIFY(arrived == bytes.left(arrived.size()));
    }
    if (failed) {
        QCOMPARE(rig.prompts.shown.size(), 1);
        QVERIFY(rig.prompts.shown.first().text.startsWith(QStringLiteral("Error reading file: ") +
                                                          path + QStringLiteral("\r\n")));
        QCOMPARE(rig.prompts.shown.first().title, kTitle);
    } else {
        QVERIFY(rig.prompts.shown.isEmpty());
    }
    // Only a cancel leaves the terminal open to try another send.
    if (!cancelled)
        return;

    // The next send starts uncancelled.
    rig.far->received.clear();
    rig.far->onReceived = nullptr;
    SendFile(rig.main, WriteFile(rig.files, QStringLiteral("next.bin"), "xyz"), rig.window);
    QCOMPARE(rig.far->collect(3, 100), QByteArray("xyz"));
    QCOMPARE(watcher.shows, 2);
    QCOMPARE(watcher.atHide.line1, QStringLiteral("3 of 3 bytes send"));
    QVERIFY(rig.prompts.shown.isEmpty());
}

void SendFileTest::cancelStopsASlowLineAtOnce() {
    // A 9600 baud port whose device takes far less than the program could write: the channel
    // backs up, and the user cancels once the device has half a megabyte.
    ChannelRig rig;
    QVERIFY(rig.start(false));
    // start(false) always stores a PtyFarEnd, and the cast relies on that.
    auto* far = static_cast<PtyFarEnd*>(rig.far.get());
    // 256 KiB/s, which is 2621 bytes per 10 ms tick.
    far->setPace(256 * 1024);
    const int size = 8 * 1024 * 1024;
    const QByteArray bytes = Pattern(size);
    const QString path = WriteFile(rig.files, QStringLiteral("file.bin"), bytes);
    ProgressWatcher watcher(&rig.main);
    // Tracks, across every bar update, how far the shown count ran ahead of what the device had
    // read by then.
    qint64 mostAhead = 0; // how far the count ran ahead of the device
    watcher.onValue = [&](ProgressWindow* progress, int) {
        const qint64 count = ShownCount(progress->label(1)->text(), size);
        mostAhead = qMax(mostAhead, count - qint64(rig.far->received.size()));
    };
    qsizetype atCancel = -1;
    rig.far->onReceived = [&](qsizetype total) {
        // Fires once, when the device has read half a megabyte. atCancel keeps that total for the
        // checks below.
        if (atCancel >= 0 || total < 512 * 1024)
            return;
        atCancel = total;
        QTimer::singleShot(0, &rig.main, [&] {
            QTest::mouseClick(rig.main.findChild<ProgressWindow*>()->cancelButton(),
                              Qt::LeftButton);
        });
    };

    SendFile(rig.main, path, rig.window);

    QVERIFY(atCancel > 0);
    // Unpacing lets the rest drain quickly, and settle then waits for 500 ms of quiet.
    far->setPace(0);
    const QByteArray arrived = rig.far->settle(500);
    QVERIFY(arrived == bytes.left(arrived.size()));
    // Past Cancel the device gets what was already on its way, not the channel's queue: at
    // 9600 baud the send keeps 4 KiB ahead.
    QVERIFY2(arrived.size() - atCancel <= 4096 + kPtyPipeBytes,
             qPrintable(QStringLiteral("%1 bytes after Cancel").arg(arrived.size() - atCancel)));
    // The count is what went into the line, never what is still queued for it.
    QVERIFY2(mostAhead <= kPtyPipeBytes, qPrintable(QStringLiteral("%1 ahead").arg(mostAhead)));
    const qint64 count = ShownCount(watcher.atHide.line1, size);
    // The final count lies between what arrived and what arrived plus the pipe, so bytes still
    // held in the channel's queue are never counted.
    QVERIFY2(count >= arrived.size() && count <= arrived.size() + kPtyPipeBytes,
             qPrintable(watcher.atHide.line1));
    QVERIFY(rig.prompts.shown.isEmpty());

    // Typed keys are not held up behind the cancelled file.
    rig.far->received.clear();
    rig.window->setFocus();
    // The keys go to the console view by its object name, as typing into the terminal would.
    QTest::keyClicks(rig.window->findChild<ConsoleView*>(QStringLiteral("txtTerminal")),
                     QStringLiteral("ok"));
    QCOMPARE(rig.far->collect(2, 100), QByteArray("ok"));
}

// A 512 KiB file sent to a device read at 256 KiB/s. The amount received is sampled as soon as
// SendFile returns.
void SendFileTest::endComesWhenEverythingIsWritten() {
    ChannelRig rig;
    QVERIFY(rig.start(false));
    static_cast<PtyFarEnd*>(rig.far.get())->setPace(256 * 1024);
    const int size = 512 * 1024;
    const QByteArray bytes = Pattern(size);
    ProgressWatcher watcher(&rig.main);

    SendFile(rig.main, WriteFile(rig.files, QStringLiteral("file.bin"), bytes), rig.window);

    // Only the pipe to the device may still hold some when the send says it is done.
    const qsizetype atEnd = rig.far->received.size();
    QVERIFY2(atEnd >= size - kPtyPipeBytes, qPrintable(QString::number(atEnd)));
    QCOMPARE(watcher.atHide.line1, QStringLiteral("%1 of %1 bytes send").arg(size));
    // 512 KiB is counted in per mille, so the bar ends at 1000.
    QCOMPARE(watcher.atHide.value, 1000);
    // Unpaced, the rest drains and the whole file must arrive unchanged.
    static_cast<PtyFarEnd*>(rig.far.get())->setPace(0);
    QVERIFY(rig.far->collect(size, 300) == bytes);
}

// The file is cut to half its size once 1 MiB has arrived. The send must stop at the new end and
// name both sizes in its message.
void SendFileTest::shrinkingFileEndsWithReadError() {
    ChannelRig rig;
    QVERIFY(rig.start(false));
    const int size = 16 * 1024 * 1024;
    const int shrunk = size / 2;
    const QByteArray bytes = Pattern(size);
    const QString path = WriteFile(rig.files, QStringLiteral("shrinking.bin"), bytes);
    bool cut = false;
    rig.far->onReceived = [&](qsizetype total) {
        if (cut || total < 1024 * 1024)
            return;
        cut = true;
        // Runs from the event loop, after the read hook returns, while the send is still going.
        QTimer::singleShot(0, &rig.main, [&] { QVERIFY(QFile::resize(path, shrunk)); });
    };

    SendFile(rig.main, path, rig.window);

    QVERIFY(cut);
    QCOMPARE(rig.prompts.shown.size(), 1);
    QCOMPARE(rig.prompts.shown.first().text,
             QStringLiteral("Error reading file: ") + path +
                 QStringLiteral("\r\nThe file became shorter while it was being sent: it ends "
                                "after %1 of its %2 bytes.")
                     .arg(shrunk)
                     .arg(size));
    QCOMPARE(rig.prompts.shown.first().title, kTitle);
    QCOMPARE(rig.prompts.shown.first().icon, UserPrompts::Icon::Exclamation);
    // Everything the file still held went out.
    const QByteArray arrived = rig.far->collect(shrunk, 500);
    QCOMPARE(arrived.size(), shrunk);
    QVERIFY(arrived == bytes.left(shrunk));
    // After the error the main window is usable again.
    QVERIFY(rig.main.isEnabled());
}

// A TCP terminal whose connect is refused. The send must start, show and hide its progress window,
// and end with a read error prompt.
void SendFileTest::unconnectedSocketEndsWithReadError() {
    SettingsSandbox sandbox;
    RecordingPrompts prompts;
    QTemporaryDir files;
    quint16 closedPort = 0;
    {
        QTcpServer server; // a port on 127.0.0.1 that nobody listens on any more
        QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        // The server goes out of scope at the closing brace, so the port is closed again before
        // the terminal tries it.
        closedPort = server.serverPort();
    }
    MainWindow main;
    main.show();
    // The test does not wait for a connection here, since none can be made.
    TerminalWindow* window = OpenRecord(main, TcpRecord(closedPort));
    QVERIFY(window);
    const QString path = WriteFile(files, QStringLiteral("ten.bin"), "0123456789");
    ProgressWatcher watcher(&main);

    SendFile(main, path, window);

    QCOMPARE(prompts.shown.size(), 1);
    const auto& shown = prompts.shown.first();
    const QString head = QStringLiteral("Error reading file: ") + path + QStringLiteral("\r\n");
    QVERIFY2(shown.text.startsWith(head), qPrintable(shown.text));
    QVERIFY(shown.text.size() > head.size());
    QCOMPARE(shown.title, kTitle);
    QCOMPARE(shown.icon, UserPrompts::Icon::Exclamation);
    QCOMPARE(watcher.shows, 1);
    QCOMPARE(watcher.hides, 1);
    QVERIFY(main.findChildren<ProgressWindow*>().isEmpty());
    QVERIFY(main.isEnabled());
}

// The sizes sit on either side of the threshold also checked in piecesPerSendCall: 300 bytes go
// one per datagram, 40000 bytes in 1024-byte datagrams.
void SendFileTest::udpFileGoesInDatagrams_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("datagramSize");
    QTest::newRow("small file: a datagram per byte") << 300 << 1;
    QTest::newRow("larger file: 1024-byte datagrams") << 40000 << 1024;
}

void SendFileTest::udpFileGoesInDatagrams() {
    QFETCH(int, size);
    QFETCH(int, datagramSize);
    SettingsSandbox sandbox;
    RecordingPrompts prompts;
    QTemporaryDir files;
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QByteArrayList datagrams;
    // Drains every pending datagram on each readyRead and keeps one list entry per datagram, so
    // datagram boundaries can be checked.
    connect(&receiver, &QUdpSocket::readyRead, &receiver, [&] {
        while (receiver.hasPendingDatagrams())
            datagrams.append(receiver.receiveDatagram().data());
    });
    MainWindow main;
    main.show();
    TerminalWindow* window = OpenRecord(
        main,
        QStringLiteral("ETHERNET|Peer|UDP|127.0.0.1|%1|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0")
            .arg(receiver.localPort()));
    QVERIFY(window);
    // UDP has no connection to wait for, so the test waits for the socket service's Open state
    // instead.
    QVERIFY(WaitFor([&] {
        const auto* socket = window->findChild<SocketService*>();
        return socket && socket->state() == SocketService::Open;
    }));
    const QByteArray bytes = Pattern(size);

    SendFile(main, WriteFile(files, QStringLiteral("file.bin"), bytes), window);

    QVERIFY(WaitFor([&] { return datagrams.join().size() >= size; }));
    // After the whole size has arrived, 200 ms more catches any extra datagrams.
    QTest::qWait(200);
    QCOMPARE(datagrams.join(), bytes);
    // Every datagram is full-sized except possibly the last. 40000 bytes is 39 * 1024 + 64, so 40
    // datagrams arrive, the last one 64 bytes.
    for (int i = 0; i < datagrams.size(); ++i)
        QCOMPARE(datagrams[i].size(), qMin(datagramSize, size - i * datagramSize));
    QVERIFY(prompts.shown.isEmpty());
}

void SendFileTest::dropSendsToTheWindowDroppedOn_data() {
    QTest::addColumn<int>("files");
    QTest::newRow("one file") << 1;
    QTest::newRow("two files") << 2;
    QTest::newRow("text only") << 0;
}

// Two terminals are open. Files dropped on the serial one must go to it even while the network one
// is active. Only a single file is sent; two files give a prompt, and text alone does nothing.
void SendFileTest::dropSendsToTheWindowDroppedOn() {
    QFETCH(int, files);
    SerialRig rig;
    QVERIFY(rig.start());
    TcpPeer peer;
    QVERIFY(peer.listen());
    TerminalWindow* network = OpenRecord(rig.main, TcpRecord(peer.port()));
    QVERIFY(network);
    // The peer accepts first, and the test then waits for the terminal to see itself connected.
    QVERIFY(peer.accept());
    QVERIFY(WaitFor([&] { return SocketConnected(network); }));
    // The window dropped on is not the active one.
    Activate(rig.main, network);
    QCOMPARE(rig.main.activeTerminal(), network);
    QList<QUrl> urls;
    for (int i = 0; i < files; ++i) {
        urls.append(QUrl::fromLocalFile(
            WriteFile(rig.files, QStringLiteral("dropped%1.txt").arg(i), "drop")));
    }
    QMimeData data;
    if (files > 0)
        data.setUrls(urls);
    else
        data.setText(QStringLiteral("some text"));

    // The events go to the console view's viewport, where its drag-and-drop events are delivered.
    QWidget* target =
        rig.window->findChild<ConsoleView*>(QStringLiteral("txtTerminal"))->viewport();
    const QPoint at(10, 10);
    // Enter and then drop are delivered synchronously, in the order a real drag produces them.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);

    // One file waits up to 3 s for "drop". The other rows give 300 ms for nothing to arrive.
    QCOMPARE(rig.pty.readFar(4, files == 1 ? 3000 : 300), QByteArray(files == 1 ? "drop" : ""));
    // The active network terminal must receive nothing.
    QCOMPARE(peer.drain(), QByteArray());
    if (files > 1) {
        QCOMPARE(rig.prompts.shown.size(), 1);
        QCOMPARE(rig.prompts.shown.first().text, QStringLiteral("Cannot send more than one file."));
        QCOMPARE(rig.prompts.shown.first().title, kTitle);
        QCOMPARE(rig.prompts.shown.first().icon, UserPrompts::Icon::Information);
    } else {
        QVERIFY(rig.prompts.shown.isEmpty());
    }
}

void SendFileTest::sendFileCommandSendsToTheActiveWindow() {
    SerialRig rig;
    QVERIFY(rig.start());
    const QString path = WriteFile(rig.files, QStringLiteral("menu.txt"), "menu");
    // File dialog answers are given out in order: the file's path first, then an empty answer,
    // which the test uses as a cancelled dialog.
    rig.prompts.fileAnswers = {path, QString()};

    SendFileToActive(rig.main.commandContext());
    QCOMPARE(rig.pty.readFar(4), QByteArray("menu"));
    QCOMPARE(rig.prompts.fileDialogs.size(), 1);
    QCOMPARE(rig.prompts.fileDialogs.first().title, kTitle);

    // Cancelling the dialog does nothing, silently; the dialog offered the last name.
    SendFileToActive(rig.main.commandContext());
    QCOMPARE(rig.prompts.fileDialogs.size(), 2);
    // The second dialog opened with the path chosen the first time.
    QCOMPARE(rig.prompts.fileDialogs.last().text, path);
    QCOMPARE(rig.pty.drainFar(200), QByteArray());
    QVERIFY(rig.prompts.shown.isEmpty());
}

void SendFileTest::piecesPerSendCall_data() {
    QTest::addColumn<bool>("datagrams");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("pieceSize");
    // Stream channels get 64 KiB per call. For example, 200000 bytes take 4 calls: three of 65536
    // and one of 3392. Datagram channels switch from 1 to 1024 bytes per call between 32766 and
    // 32767 bytes.
    QTest::newRow("stream, small file in one call") << false << 3 << 65536;
    QTest::newRow("stream, 64 KiB calls") << false << 200000 << 65536;
    QTest::newRow("datagrams, one byte per call") << true << 3 << 1;
    QTest::newRow("datagrams, largest file of one byte each") << true << 32766 << 1;
    QTest::newRow("datagrams, 1024 bytes each beyond") << true << 32767 << 1024;
}

void SendFileTest::piecesPerSendCall() {
    QFETCH(bool, datagrams);
    QFETCH(int, size);
    QFETCH(int, pieceSize);
    FakeRig rig;
    rig.window->datagrams = datagrams;
    const QByteArray bytes = Pattern(size);

    SendFile(rig.main, WriteFile(rig.files, QStringLiteral("file.bin"), bytes), rig.window);

    QCOMPARE(rig.window->sends.join(), bytes);
    // Ceiling division: the number of pieces of pieceSize needed to cover size.
    QCOMPARE(rig.window->sends.size(), (size + pieceSize - 1) / pieceSize);
    for (int i = 0; i < rig.window->sends.size(); ++i)
        QCOMPARE(rig.window->sends[i].size(), qMin(pieceSize, size - i * pieceSize));
    QVERIFY(rig.prompts.shown.isEmpty());
}

void SendFileTest::channelIsKeptOnlyALittleAhead_data() {
    QTest::addColumn<bool>("signalsWrites");
    QTest::newRow("channel signals what it wrote") << true;
    // A port closed underneath drops its output without a word.
    QTest::newRow("channel says nothing") << false;
}

void SendFileTest::channelIsKeptOnlyALittleAhead() {
    QFETCH(bool, signalsWrites);
    FakeRig rig;
    // The fake holds output as pending. The timer below drains it 64 KiB per tick, clamped at
    // zero, and may or may not announce each drain.
    rig.window->holdsOutput = true;
    const QByteArray bytes = Pattern(4 * 1024 * 1024);
    QTimer writer; // the channel writes 64 KiB now and then
    connect(&writer, &QTimer::timeout, rig.window, [&] {
        rig.window->pending = qMax<qint64>(0, rig.window->pending - 64 * 1024);
        if (signalsWrites)
            emit rig.window->outputWritten();
    });
    writer.start(1);

    SendFile(rig.main, WriteFile(rig.files, QStringLiteral("file.bin"), bytes), rig.window);

    QCOMPARE(rig.window->sends.join(), bytes);
    QVERIFY(rig.window->mostPendingBeforeASend > 0);
    // The highest backlog the fake saw just before any send call must stay below the send-ahead
    // amount for the fake's line speed. It must also be above zero, so the channel really did hold
    // output.
    QVERIFY(rig.window->mostPendingBeforeASend < SendAheadBytes(rig.window->lineBytesPerSecond()));
    QVERIFY(rig.prompts.shown.isEmpty());
}

// An empty file makes no send call. The progress window still shows and hides once, with a bar
// maximum of 1 and the count at "0 of 0".
void SendFileTest::emptyFileSendsNothing() {
    FakeRig rig;
    ProgressWatcher watcher(&rig.main);
    SendFile(rig.main, WriteFile(rig.files, QStringLiteral("empty.bin"), QByteArray()), rig.window);
    QVERIFY(rig.window->sends.isEmpty());
    QCOMPARE(watcher.shows, 1);
    QCOMPARE(watcher.hides, 1);
    QCOMPARE(watcher.atHide.line1, QStringLiteral("0 of 0 bytes send"));
    QCOMPARE(watcher.atShow.maximum, 1);
    QVERIFY(rig.prompts.shown.isEmpty());
    QVERIFY(rig.main.isEnabled());
}

// The fake accepts two one-byte sends and then refuses with its own text. That text follows the
// fixed read error head in the prompt.
void SendFileTest::channelRefusingPartWayKeepsWhatWasSent() {
    FakeRig rig;
    rig.window->datagrams = true; // one call per byte
    rig.window->refuseAfter = 2;
    rig.window->refusal = QStringLiteral("Port is closed");
    const QString path = WriteFile(rig.files, QStringLiteral("five.bin"), "12345");
    ProgressWatcher watcher(&rig.main);

    SendFile(rig.main, path, rig.window);

    QCOMPARE(rig.window->sends, QByteArrayList({"1", "2"}));
    QCOMPARE(rig.prompts.shown.size(), 1);
    QCOMPARE(rig.prompts.shown.first().text,
             QStringLiteral("Error reading file: ") + path + QStringLiteral("\r\nPort is closed"));
    QCOMPARE(rig.prompts.shown.first().title, kTitle);
    QCOMPARE(rig.prompts.shown.first().icon, UserPrompts::Icon::Exclamation);
    QCOMPARE(watcher.hides, 1);
    QVERIFY(rig.main.isEnabled());

    // After the failure a new send can start.
    rig.window->refuseAfter = -1;
    SendFile(rig.main, path, rig.window);
    // 2 bytes from the failed send plus all 5 of the new one.
    QCOMPARE(rig.window->sends.size(), 7);
}

void SendFileTest::terminalDestroyedDuringASend() {
    FakeRig rig;
    rig.window->datagrams = true; // one call per byte, a few calls per turn
    QPointer<QMdiSubWindow> sub = rig.sub;
    // After the second send call, the subwindow holding the terminal is scheduled for deletion
    // from the event loop, while the send is still running. The QPointer guards against deleting
    // it twice.
    rig.window->onSend = [sub](int sent) {
        if (sent == 2 && sub)
            QTimer::singleShot(0, sub, [sub] { delete sub.data(); });
    };
    const QString path = WriteFile(rig.files, QStringLiteral("many.bin"), Pattern(1000));

    SendFile(rig.main, path, rig.window);

    // The subwindow is gone, and the send ended with a read error prompt and no progress window
    // left behind.
    QVERIFY(!sub);
    QCOMPARE(rig.prompts.shown.size(), 1);
    QVERIFY(rig.prompts.shown.first().text.startsWith(QStringLiteral("Error reading file: ") +
                                                      path + QStringLiteral("\r\n")));
    QVERIFY(rig.main.isEnabled());
    QVERIFY(rig.main.findChildren<ProgressWindow*>().isEmpty());
}

void SendFileTest::noSecondSendWhileOneRuns() {
    FakeRig rig;
    rig.window->datagrams = true; // one call per byte
    const QString first = WriteFile(rig.files, QStringLiteral("first.bin"), "1234");
    const QString second = WriteFile(rig.files, QStringLiteral("second.bin"), "abcd");
    ProgressWatcher watcher(&rig.main);
    bool tried = false;
    // A second SendFile is started from inside the first one's second send call. It must be
    // ignored without a prompt or a second progress window.
    rig.window->onSend = [&](int sent) {
        if (sent == 2 && !tried) {
            tried = true;
            SendFile(rig.main, second, rig.window);
        }
    };

    SendFile(rig.main, first, rig.window);

    QVERIFY(tried);
    QCOMPARE(rig.window->sends, QByteArrayList({"1", "2", "3", "4"}));
    QCOMPARE(watcher.shows, 1);
    QVERIFY(rig.prompts.shown.isEmpty());
    QVERIFY(rig.main.isEnabled());

    // Once it has ended, the next send runs.
    SendFile(rig.main, second, rig.window);
    // 4 bytes from the first file plus 4 from the second.
    QCOMPARE(rig.window->sends.size(), 8);
}

// Bar range and value for sizes up to beyond 32 bits, hence qint64. One GiB half-sent gives 500
// per mille. 5 GiB minus one byte rounds down to 999, and 1 byte of 5 GiB gives 0. An empty file
// has maximum 1 and value 0.
void SendFileTest::progressRange_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("barMax");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<int>("value");
    constexpr qint64 kGiB = 1024 * 1024 * 1024;
    QTest::newRow("empty") << qint64(0) << 1 << qint64(0) << 0;
    QTest::newRow("largest counted in bytes") << qint64(32766) << 32767 << qint64(32766) << 32766;
    QTest::newRow("smallest in per mille") << qint64(32767) << 1000 << qint64(32767) << 1000;
    QTest::newRow("one GiB, half") << kGiB << 1000 << kGiB / 2 << 500;
    QTest::newRow("beyond 32 bits, nearly done") << 5 * kGiB << 1000 << 5 * kGiB - 1 << 999;
    QTest::newRow("beyond 32 bits, one byte") << 5 * kGiB << 1000 << qint64(1) << 0;
}

void SendFileTest::progressRange() {
    QFETCH(qint64, size);
    QFETCH(int, barMax);
    QFETCH(qint64, count);
    QFETCH(int, value);
    QCOMPARE(int(ProgressBarMax(size)), barMax);
    QCOMPARE(int(ProgressBarValue(count, size)), value);
}

// QTEST_MAIN supplies main(). The moc include is needed because the Q_OBJECT test class is
// declared in this .cpp file.
QTEST_MAIN(SendFileTest)
#include "tst_sendfile.moc"
