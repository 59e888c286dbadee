#include "commands/sendfile.h"
#include "common/terminalrig.h"
#include "faketerminal.h"

#include <QDropEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTimer>

using namespace fixture;

namespace {

const QString kTitle = QStringLiteral("Send File");

// A main window with a serial terminal on a socat pty, files in a temporary folder.
struct SerialRig {
    SettingsSandbox sandbox;
    SocatPty pty;
    RecordingPrompts prompts;
    QTemporaryDir files;
    MainWindow main;
    TerminalWindow* window = nullptr;

    bool start(const QString& modeTx = QStringLiteral("ASCII <CR>")) {
        if (!pty.start() || !sandbox.linkPort(kPtyCommPort, pty.portEnd()))
            return false;
        main.show();
        window = OpenRecord(main, SerialRecord(kPtyCommPort, modeTx));
        return window && WaitFor([this] { return SerialPortOpen(window); });
    }
};

// A main window with a network terminal connected to a TCP peer on 127.0.0.1.
struct TcpRig {
    SettingsSandbox sandbox;
    RecordingPrompts prompts;
    QTemporaryDir files;
    TcpPeer peer;
    MainWindow main;
    TerminalWindow* window = nullptr;

    bool start() {
        if (!peer.listen())
            return false;
        main.show();
        window = OpenRecord(main, TcpRecord(peer.port()));
        return window && peer.accept() && WaitFor([this] { return SocketConnected(window); });
    }
};

// A main window holding one stand-in terminal.
struct FakeRig {
    RecordingPrompts prompts;
    QTemporaryDir files;
    MainWindow main;
    FakeTerminal* window = new FakeTerminal;
    QMdiSubWindow* sub = nullptr;

    FakeRig() {
        main.show();
        sub = main.addTerminalWindow(window);
        sub->show();
        main.mdiArea()->setActiveSubWindow(sub);
    }
};

} // namespace

class SendFileTest : public QObject {
    Q_OBJECT
private slots:
    void threeBytesArriveExactly();
    void bytesGoOutUnchangedWhateverTheTxMode_data();
    void bytesGoOutUnchangedWhateverTheTxMode();
    void largestFileArrivesWholeAndInOrder_data();
    void largestFileArrivesWholeAndInOrder();
    void refusedBeforeAnythingIsSent_data();
    void refusedBeforeAnythingIsSent();
    void cancelStopsAfterTheByteInFlight_data();
    void cancelStopsAfterTheByteInFlight();
    void unconnectedSocketEndsWithReadError();
    void closingTheTerminalDuringASendStopsIt();
    void closingTheMainWindowDuringASendEndsItQuietly();
    void dropSendsToTheWindowDroppedOn_data();
    void dropSendsToTheWindowDroppedOn();
    void sendFileCommandSendsToTheActiveWindow();
    void eachByteIsOneSendCall();
    void emptyFileSendsNothing();
    void channelRefusingPartWayKeepsWhatWasSent();
    void terminalDestroyedDuringASend();
    void noSecondSendWhileOneRuns();
    void progressRange_data();
    void progressRange();
};

void SendFileTest::threeBytesArriveExactly() {
    SerialRig rig;
    QVERIFY(rig.start());
    const QString path = WriteFile(rig.files, QStringLiteral("three.bin"), "abc");
    ProgressWatcher watcher(&rig.main);
    bool terminalEnabledDuringSend = false;
    watcher.onValue = [&](ProgressWindow*, int) {
        terminalEnabledDuringSend = terminalEnabledDuringSend || rig.window->isEnabled();
    };

    SendFile(rig.main, path, rig.window);

    QCOMPARE(rig.pty.readFar(3), QByteArray("abc"));
    QCOMPARE(rig.pty.drainFar(200), QByteArray());
    QCOMPARE(watcher.shows, 1);
    QCOMPARE(watcher.atShow.title, kTitle);
    QCOMPARE(watcher.atShow.line0, QStringLiteral("File: ") + path);
    QCOMPARE(watcher.atShow.line1, QStringLiteral("0 of 0 bytes send"));
    QCOMPARE(watcher.atShow.minimum, 0);
    QCOMPARE(watcher.atShow.maximum, 4);
    QCOMPARE(watcher.atShow.value, 0);
    QCOMPARE(watcher.values, QList<int>({1, 2, 3}));
    QCOMPARE(watcher.hides, 1);
    QCOMPARE(watcher.atHide.line1, QStringLiteral("3 of 3 bytes send"));
    QCOMPARE(watcher.atHide.value, 3);
    // Only the progress window took input while the bytes went out.
    QVERIFY(!watcher.mainEnabledDuringSend);
    QVERIFY(!terminalEnabledDuringSend);
    QVERIFY(watcher.progressUsableDuringSend);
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

void SendFileTest::bytesGoOutUnchangedWhateverTheTxMode() {
    QFETCH(QString, modeTx);
    SerialRig rig;
    QVERIFY(rig.start(modeTx));
    const QByteArray bytes("\x00\xff\r\n\r\x08\x7f\x80", 8);
    const QString path = WriteFile(rig.files, QStringLiteral("raw.bin"), bytes);

    SendFile(rig.main, path, rig.window);

    QCOMPARE(rig.pty.readFar(bytes.size()), bytes);
    QCOMPARE(rig.pty.drainFar(200), QByteArray());
    QVERIFY(rig.prompts.shown.isEmpty());
    // Nothing of a sent file is echoed into the console.
    QCOMPARE(rig.window->displayBuffer(), QByteArray());
}

void SendFileTest::largestFileArrivesWholeAndInOrder_data() {
    QTest::addColumn<bool>("network");
    QTest::newRow("serial pty") << false;
    QTest::newRow("TCP peer") << true;
}

void SendFileTest::largestFileArrivesWholeAndInOrder() {
    QFETCH(bool, network);
    const QByteArray bytes = Pattern(int(kMaxSendFileSize));
    QCOMPARE(bytes.size(), 32766);
    if (network) {
        TcpRig rig;
        QVERIFY(rig.start());
        ProgressWatcher watcher(&rig.main);
        SendFile(rig.main, WriteFile(rig.files, QStringLiteral("big.bin"), bytes), rig.window);
        QCOMPARE(rig.peer.read(bytes.size(), 10000), bytes);
        QCOMPARE(rig.peer.drain(), QByteArray());
        QCOMPARE(watcher.atShow.maximum, 32767);
        QCOMPARE(watcher.atHide.line1, QStringLiteral("32766 of 32766 bytes send"));
        QVERIFY(rig.prompts.shown.isEmpty());
    } else {
        SerialRig rig;
        QVERIFY(rig.start());
        ProgressWatcher watcher(&rig.main);
        SendFile(rig.main, WriteFile(rig.files, QStringLiteral("big.bin"), bytes), rig.window);
        QCOMPARE(rig.pty.readFar(bytes.size(), 10000), bytes);
        QCOMPARE(rig.pty.drainFar(200), QByteArray());
        QCOMPARE(watcher.atShow.maximum, 32767);
        QCOMPARE(watcher.atHide.line1, QStringLiteral("32766 of 32766 bytes send"));
        QVERIFY(rig.prompts.shown.isEmpty());
    }
}

void SendFileTest::refusedBeforeAnythingIsSent_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("32767 bytes") << QStringLiteral("too large");
    QTest::newRow("far too large") << QStringLiteral("far too large");
    QTest::newRow("missing file") << QStringLiteral("missing");
    QTest::newRow("a folder") << QStringLiteral("folder");
    // Opening a named pipe for reading waits for a writer for ever; nothing may block.
    QTest::newRow("a named pipe") << QStringLiteral("pipe");
    QTest::newRow("a link to a named pipe") << QStringLiteral("link to pipe");
    QTest::newRow("a device that never ends") << QStringLiteral("/dev/zero");
}

void SendFileTest::refusedBeforeAnythingIsSent() {
    QFETCH(QString, kind);
    SerialRig rig;
    QVERIFY(rig.start());
    QString path;
    if (kind == QLatin1String("too large"))
        path = WriteFile(rig.files, QStringLiteral("large.bin"), Pattern(32767));
    else if (kind == QLatin1String("far too large"))
        path = WriteFile(rig.files, QStringLiteral("larger.bin"), Pattern(65537));
    else if (kind == QLatin1String("missing"))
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

    QCOMPARE(rig.prompts.shown.size(), 1);
    const auto& shown = rig.prompts.shown.first();
    const QString head = QStringLiteral("Error opening file: ") + path + QStringLiteral("\r\n");
    QVERIFY2(shown.text.startsWith(head), qPrintable(shown.text));
    QVERIFY2(shown.text.size() > head.size(), "the message carries the system's description");
    QCOMPARE(shown.title, kTitle);
    QCOMPARE(shown.icon, UserPrompts::Icon::Exclamation);
    QCOMPARE(watcher.shows, 0);
    QCOMPARE(rig.pty.drainFar(300), QByteArray());
    QVERIFY(rig.main.isEnabled());
}

void SendFileTest::cancelStopsAfterTheByteInFlight_data() {
    QTest::addColumn<int>("way");
    QTest::newRow("Cancel button") << 0;
    QTest::newRow("Esc") << 1;
    QTest::newRow("close control") << 2;
}

void SendFileTest::cancelStopsAfterTheByteInFlight() {
    QFETCH(int, way);
    SerialRig rig;
    QVERIFY(rig.start());
    const QByteArray bytes = Pattern(50);
    const QString path = WriteFile(rig.files, QStringLiteral("fifty.bin"), bytes);
    ProgressWatcher watcher(&rig.main);
    // The user acts while the sixth byte is on its way.
    watcher.onValue = [way](ProgressWindow* progress, int value) {
        if (value != 5)
            return;
        QTimer::singleShot(0, progress, [progress, way] {
            if (way == 0)
                QTest::mouseClick(progress->cancelButton(), Qt::LeftButton);
            else if (way == 1)
                QTest::keyClick(progress->cancelButton(), Qt::Key_Escape);
            else
                progress->close();
        });
    };

    SendFile(rig.main, path, rig.window);

    QCOMPARE(rig.pty.readFar(6), bytes.left(6));
    QCOMPARE(rig.pty.drainFar(200), QByteArray());
    // The bar and the count line stay where they were before the last byte.
    QCOMPARE(watcher.atHide.value, 5);
    QCOMPARE(watcher.atHide.line1, QStringLiteral("5 of 50 bytes send"));
    QVERIFY(rig.prompts.shown.isEmpty());
    QVERIFY(rig.main.isEnabled());
    QVERIFY(rig.main.findChildren<ProgressWindow*>().isEmpty());

    // The next send starts uncancelled.
    watcher.onValue = nullptr;
    SendFile(rig.main, WriteFile(rig.files, QStringLiteral("next.bin"), "xyz"), rig.window);
    QCOMPARE(rig.pty.readFar(3), QByteArray("xyz"));
    QCOMPARE(watcher.shows, 2);
    QCOMPARE(watcher.atHide.line1, QStringLiteral("3 of 3 bytes send"));
    QVERIFY(rig.prompts.shown.isEmpty());
}

void SendFileTest::unconnectedSocketEndsWithReadError() {
    SettingsSandbox sandbox;
    RecordingPrompts prompts;
    QTemporaryDir files;
    quint16 closedPort = 0;
    {
        QTcpServer server; // a port on 127.0.0.1 that nobody listens on any more
        QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        closedPort = server.serverPort();
    }
    MainWindow main;
    main.show();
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

void SendFileTest::closingTheTerminalDuringASendStopsIt() {
    SerialRig rig;
    QVERIFY(rig.start());
    const QByteArray bytes = Pattern(40);
    const QString path = WriteFile(rig.files, QStringLiteral("forty.bin"), bytes);
    ProgressWatcher watcher(&rig.main);
    QPointer<QMdiSubWindow> sub = SubWindowOf(rig.window);
    watcher.onValue = [sub](ProgressWindow*, int value) {
        if (value == 3 && sub)
            sub->close();
    };

    SendFile(rig.main, path, rig.window);

    QCOMPARE(rig.pty.readFar(3), bytes.left(3));
    QCOMPARE(rig.pty.drainFar(200), QByteArray());
    QCOMPARE(rig.prompts.shown.size(), 1);
    QVERIFY(rig.prompts.shown.first().text.startsWith(QStringLiteral("Error reading file: ") +
                                                      path + QStringLiteral("\r\n")));
    QVERIFY(rig.main.isEnabled());
    QVERIFY(rig.main.findChildren<ProgressWindow*>().isEmpty());
}

void SendFileTest::closingTheMainWindowDuringASendEndsItQuietly() {
    SerialRig rig;
    QVERIFY(rig.start());
    const QByteArray bytes = Pattern(40);
    const QString path = WriteFile(rig.files, QStringLiteral("forty.bin"), bytes);
    ProgressWatcher watcher(&rig.main);
    watcher.onValue = [&rig](ProgressWindow*, int value) {
        if (value == 3)
            rig.main.close(); // the program is told to end: its terminals close with it
    };

    SendFile(rig.main, path, rig.window);

    QCOMPARE(rig.pty.readFar(3), bytes.left(3));
    QCOMPARE(rig.pty.drainFar(200), QByteArray());
    QVERIFY(rig.prompts.shown.isEmpty());
    QVERIFY(rig.main.findChildren<ProgressWindow*>().isEmpty());
}

void SendFileTest::dropSendsToTheWindowDroppedOn_data() {
    QTest::addColumn<int>("files");
    QTest::newRow("one file") << 1;
    QTest::newRow("two files") << 2;
    QTest::newRow("text only") << 0;
}

void SendFileTest::dropSendsToTheWindowDroppedOn() {
    QFETCH(int, files);
    SerialRig rig;
    QVERIFY(rig.start());
    TcpPeer peer;
    QVERIFY(peer.listen());
    TerminalWindow* network = OpenRecord(rig.main, TcpRecord(peer.port()));
    QVERIFY(network);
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

    QWidget* target =
        rig.window->findChild<QPlainTextEdit*>(QStringLiteral("txtTerminal"))->viewport();
    const QPoint at(10, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);

    QCOMPARE(rig.pty.readFar(4, files == 1 ? 3000 : 300), QByteArray(files == 1 ? "drop" : ""));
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
    rig.prompts.fileAnswers = {path, QString()};

    SendFileToActive(rig.main.commandContext());
    QCOMPARE(rig.pty.readFar(4), QByteArray("menu"));
    QCOMPARE(rig.prompts.fileDialogs.size(), 1);
    QCOMPARE(rig.prompts.fileDialogs.first().title, kTitle);

    // Cancelling the dialog does nothing, silently; the dialog offered the last name.
    SendFileToActive(rig.main.commandContext());
    QCOMPARE(rig.prompts.fileDialogs.size(), 2);
    QCOMPARE(rig.prompts.fileDialogs.last().text, path);
    QCOMPARE(rig.pty.drainFar(200), QByteArray());
    QVERIFY(rig.prompts.shown.isEmpty());
}

void SendFileTest::eachByteIsOneSendCall() {
    FakeRig rig;
    const QString path =
        WriteFile(rig.files, QStringLiteral("three.bin"), QByteArray("a\0\xff", 3));
    SendFile(rig.main, path, rig.window);
    QCOMPARE(rig.window->sends,
             QByteArrayList({QByteArray("a"), QByteArray(1, '\0'), QByteArray(1, '\xff')}));
    QVERIFY(rig.prompts.shown.isEmpty());
}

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

void SendFileTest::channelRefusingPartWayKeepsWhatWasSent() {
    FakeRig rig;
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
    QCOMPARE(rig.window->sends.size(), 7);
}

void SendFileTest::terminalDestroyedDuringASend() {
    FakeRig rig;
    QPointer<QMdiSubWindow> sub = rig.sub;
    rig.window->onSend = [sub](int sent) {
        if (sent == 2 && sub)
            QTimer::singleShot(0, sub, [sub] { delete sub.data(); });
    };
    const QString path = WriteFile(rig.files, QStringLiteral("five.bin"), "12345");

    SendFile(rig.main, path, rig.window);

    QVERIFY(!sub);
    QCOMPARE(rig.prompts.shown.size(), 1);
    QVERIFY(rig.prompts.shown.first().text.startsWith(QStringLiteral("Error reading file: ") +
                                                      path + QStringLiteral("\r\n")));
    QVERIFY(rig.main.isEnabled());
    QVERIFY(rig.main.findChildren<ProgressWindow*>().isEmpty());
}

void SendFileTest::noSecondSendWhileOneRuns() {
    FakeRig rig;
    const QString first = WriteFile(rig.files, QStringLiteral("first.bin"), "1234");
    const QString second = WriteFile(rig.files, QStringLiteral("second.bin"), "abcd");
    ProgressWatcher watcher(&rig.main);
    bool tried = false;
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
    QCOMPARE(rig.window->sends.size(), 8);
}

void SendFileTest::progressRange_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<int>("barMax");
    QTest::newRow("empty") << qint64(0) << true << 1;
    QTest::newRow("largest") << qint64(32766) << true << 32767;
    QTest::newRow("one too many") << qint64(32767) << false << 0;
    QTest::newRow("wraps to positive in 16 bits") << qint64(65536 + 10) << false << 0;
}

void SendFileTest::progressRange() {
    QFETCH(qint64, size);
    QFETCH(bool, fits);
    QFETCH(int, barMax);
    qint16 result = 0;
    QCOMPARE(ProgressBarMax(size, &result), fits);
    if (fits)
        QCOMPARE(int(result), barMax);
}

QTEST_MAIN(SendFileTest)
#include "tst_sendfile.moc"
