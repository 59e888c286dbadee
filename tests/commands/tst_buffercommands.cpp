/*
 * Tests the commands that clear, save and send a terminal's buffer, run against a MainWindow whose
 * active sub-window decides which terminal they act on. Real serial terminals come from SerialRig,
 * which links a pty pair to a sandboxed port and opens it; FakeTerminal records sends and clears
 * where no real channel is needed. RecordingPrompts supplies scripted file-dialog and yes/no
 * answers and records every message and dialog, so checks read its shown and fileDialogs lists.
 * Each command takes main.commandContext(). Saves are judged by the bytes of the written file, by
 * the process's open descriptors and by the console being left unchanged.
 */
#include "commands/buffercommands.h"
#include "commands/faketerminal.h"
#include "commands/sendfile.h"
#include "common/filesizelimit.h"
#include "common/terminalrig.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include "widgets/consoleview.h"
#include <QThread>

#include <optional>

using namespace fixture;

namespace {

using Command = void (*)(const CommandContext&);

// Members are built in declaration order and destroyed in reverse, so main and its terminal go
// before the pty and the settings sandbox.
struct SerialRig {
    SettingsSandbox sandbox;
    SocatPty pty;
    RecordingPrompts prompts;
    QTemporaryDir files;
    MainWindow main;
    // Null until start() succeeds; then it is the terminal opened for kPtyCommPort.
    TerminalWindow* window = nullptr;

    bool start() {
        // Fails early if the pty pair cannot start or the sandboxed port cannot be linked to its
        // end; the test then stops on QVERIFY(rig.start()).
        if (!pty.start() || !sandbox.linkPort(kPtyCommPort, pty.portEnd()))
            return false;
        main.show();
        window = OpenRecord(main, SerialRecord(kPtyCommPort));
        // The port may finish opening only after OpenRecord returns, so start waits until it
        // reports open.
        return window && WaitFor([this] { return SerialPortOpen(window); });
    }
    // Lets the far end's bytes reach the console.
    bool receive(const QByteArray& bytes, const QByteArray& expected) {
        // Waits for the whole console to equal expected, so callers pass the full text the console
        // should hold after the write, not only the new bytes.
        return pty.writeFar(bytes) && WaitFor([&] { return window->displayBuffer() == expected; });
    }
};

// The paths this process holds open, from /proc/self/fd.
QStringList OpenPaths() {
    // Each entry under /proc/self/fd is a link to what that descriptor has open, so resolving the
    // links lists the files still held; tests use it to check that a saved file was closed.
    QStringList paths;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System makes the list include entries whose targets are not ordinary files.
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot))
        paths.append(QFileInfo(fds.filePath(fd)).symLinkTarget());
    return paths;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    // A file that is missing or cannot be read comes back empty instead of failing the call.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ConsoleView* ViewOf(TerminalWindow* window) {
    // Finds the console widget by its object name; this gives null when the window has none, which
    // clearOnSerialDiscardsWaitingBytes checks before using it.
    return window->findChild<ConsoleView*>(QStringLiteral("txtTerminal"));
}

} // namespace

class BufferCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void commandsNeedAnActiveTerminal_data();
    void commandsNeedAnActiveTerminal();
    void menuItemsRunTheCommands_data();
    void menuItemsRunTheCommands();
    void saveWritesTheConsoleAndCrLf();
    void saveWithAnEmptyConsoleAsksForNothing();
    void saveCancelledDoesNothing();
    void saveAsShownAsksBeforeReplacing_data();
    void saveAsShownAsksBeforeReplacing();
    void saveFailureShowsTheWriteError_data();
    void saveFailureShowsTheWriteError();
    void dialogOffersTheLastNameOfSaveAndSend();
    void clearOnSerialDiscardsWaitingBytes();
    void clearOnNetworkEmptiesTheConsole();
};

void BufferCommandsTest::commandsNeedAnActiveTerminal_data() {
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("otherWindowActive");
    QTest::addColumn<QString>("text");
    QTest::addColumn<UserPrompts::Icon>("icon");
    const struct {
        const char* name;
        Command command;
        QString title;
    } commands[] = {{"clear", &ClearActiveBuffers, QStringLiteral("Clear Buffer")},
                    {"save", &SaveActiveBuffer, QStringLiteral("Save Buffer")},
                    {"send", &SendFileToActive, QStringLiteral("Send File")}};
    // Two rows per command: no sub-window at all, and a plain widget active while a terminal is
    // open; the text and the icon differ between the two.
    for (const auto& c : commands) {
        QTest::addRow("%s, no window", c.name)
            << c.command << c.title << false << QStringLiteral("No terminal windows active.")
            << UserPrompts::Icon::Information;
        QTest::addRow("%s, other window active", c.name)
            << c.command << c.title << true << QStringLiteral("Activate a terminal window.")
            << UserPrompts::Icon::Exclamation;
    }
}

void BufferCommandsTest::commandsNeedAnActiveTerminal() {
    QFETCH(Command, command);
    QFETCH(QString, title);
    QFETCH(bool, otherWindowActive);
    QFETCH(QString, text);
    QFETCH(UserPrompts::Icon, icon);
    RecordingPrompts prompts;
    // A path is scripted so that a command that wrongly reached its file dialog would get an
    // answer; the empty fileDialogs check below catches that.
    prompts.fileAnswers = {QStringLiteral("/nonexistent/never used")};
    MainWindow main;
    main.show();
    auto* terminal = new FakeTerminal;
    terminal->setDisplayBuffer("kept");
    if (otherWindowActive) {
        main.addTerminalWindow(terminal)->show();
        // An active sub-window that is not a terminal, so the commands find a window but not one
        // they can act on.
        QMdiSubWindow* other = main.mdiArea()->addSubWindow(new QWidget);
        other->show();
        main.mdiArea()->setActiveSubWindow(other);
    } else {
        // In the no-window row the terminal is deleted before the command runs, so no sub-window
        // exists at all.
        delete terminal;
    }

    command(main.commandContext());

    // Exactly one message and no file dialog: each command stops before asking for a file.
    QCOMPARE(prompts.shown.size(), 1);
    QCOMPARE(prompts.shown.first().text, text);
    QCOMPARE(prompts.shown.first().title, title);
    QCOMPARE(prompts.shown.first().icon, icon);
    QVERIFY(prompts.fileDialogs.isEmpty());
    if (otherWindowActive) {
        // The terminal that is not active is left alone.
        QCOMPARE(terminal->displayBuffer(), QByteArray("kept"));
        QCOMPARE(terminal->channelClears, 0);
        QVERIFY(terminal->sends.isEmpty());
    }
}

void BufferCommandsTest::menuItemsRunTheCommands_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<QString>("title");
    QTest::newRow("F3") << QStringLiteral("Save buffer to file...") << QKeySequence(Qt::Key_F3)
                        << QStringLiteral("Save Buffer");
    QTest::newRow("F4") << QStringLiteral("Send file...") << QKeySequence(Qt::Key_F4)
                        << QStringLiteral("Send File");
    QTest::newRow("F5") << QStringLiteral("Clear Buffers") << QKeySequence(Qt::Key_F5)
                        << QStringLiteral("Clear Buffer");
}

void BufferCommandsTest::menuItemsRunTheCommands() {
    QFETCH(QString, item);
    QFETCH(QKeySequence, shortcut);
    QFETCH(QString, title);
    RecordingPrompts prompts;
    MainWindow main;
    main.show();
    QAction* action = nullptr;
    // Matches menu text with mnemonic ampersands removed; if several actions match, the last one
    // found is used.
    for (QAction* candidate : main.findChildren<QAction*>()) {
        if (candidate->text().remove(QLatin1Char('&')) == item)
            action = candidate;
    }
    QVERIFY2(action, qPrintable(item));
    QCOMPARE(action->shortcut(), shortcut);

    action->trigger();

    // With no terminal open each action shows its message, and the title tells which command ran.
    QCOMPARE(prompts.shown.size(), 1);
    QCOMPARE(prompts.shown.first().text, QStringLiteral("No terminal windows active."));
    QCOMPARE(prompts.shown.first().title, title);
}

void BufferCommandsTest::saveWritesTheConsoleAndCrLf() {
    SerialRig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.receive("abc", "abc"));
    // An existing file is replaced without a question.
    const QString path = WriteFile(rig.files, QStringLiteral("buffer.txt"), "older and longer");
    rig.prompts.fileAnswers = {path};

    SaveActiveBuffer(rig.main.commandContext());

    // The console text is written with CR LF added, and the older, longer content is cut off, not
    // left at the end.
    QCOMPARE(ReadAll(path), QByteArray("abc\r\n"));
    QCOMPARE(rig.prompts.fileDialogs.size(), 1);
    QCOMPARE(rig.prompts.fileDialogs.first().title, QStringLiteral("Save Buffer"));
    QVERIFY(rig.prompts.shown.isEmpty());
    // Nothing still holds the saved file open once the command returns.
    QVERIFY(!OpenPaths().contains(path));
    // Saving leaves the console as it was.
    QCOMPARE(rig.window->displayBuffer(), QByteArray("abc"));
}

void BufferCommandsTest::saveWithAnEmptyConsoleAsksForNothing() {
    SerialRig rig;
    QVERIFY(rig.start());
    // An empty console ends the command with a message before any file dialog opens.
    SaveActiveBuffer(rig.main.commandContext());
    QCOMPARE(rig.prompts.shown.size(), 1);
    QCOMPARE(rig.prompts.shown.first().text, QStringLiteral("There is no data to save."));
    QCOMPARE(rig.prompts.shown.first().title, QStringLiteral("Save Buffer"));
    QCOMPARE(rig.prompts.shown.first().icon, UserPrompts::Icon::Information);
    QVERIFY(rig.prompts.fileDialogs.isEmpty());
}

void BufferCommandsTest::saveCancelledDoesNothing() {
    SerialRig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.receive("abc", "abc"));
    // The folder's entries before the command; the same list afterwards shows that no file was
    // created.
    const QString before = QDir(rig.files.path()).entryList(QDir::NoDotAndDotDot).join('|');
    SaveActiveBuffer(rig.main.commandContext()); // no answer scripted: the user cancels
    QCOMPARE(rig.prompts.fileDialogs.size(), 1);
    QVERIFY(rig.prompts.shown.isEmpty());
    QCOMPARE(QDir(rig.files.path()).entryList(QDir::NoDotAndDotDot).join('|'), before);
}

void BufferCommandsTest::saveAsShownAsksBeforeReplacing_data() {
    QTest::addColumn<bool>("replace");
    QTest::newRow("replaced") << true;
    QTest::newRow("kept") << false;
}

void BufferCommandsTest::saveAsShownAsksBeforeReplacing() {
    QFETCH(bool, replace);
    SerialRig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.receive("abc", "abc"));
    // The shown text follows the display buffer, so the test waits until the view shows abc before
    // saving what is shown.
    QVERIFY(WaitFor([&] { return rig.window->shownText() == QStringLiteral("abc"); }));
    const QString path = WriteFile(rig.files, QStringLiteral("shown.txt"), "older");
    rig.prompts.fileAnswers = {path};
    rig.prompts.yesNoAnswers = {replace};

    SaveShownText(rig.main.commandContext(), rig.window);

    // In both rows the only message is the replace question; declining leaves the older content in
    // place.
    QCOMPARE(rig.prompts.shown.size(), 1);
    QCOMPARE(rig.prompts.shown.first().text,
             path + QStringLiteral(" already exists.\nDo you want to replace it?"));
    QCOMPARE(rig.prompts.shown.first().title, QStringLiteral("Save as shown"));
    QCOMPARE(ReadAll(path), replace ? QByteArray("abc\r\n") : QByteArray("older"));
}

void BufferCommandsTest::saveFailureShowsTheWriteError_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing folder") << QStringLiteral("missing folder");
    QTest::newRow("a folder") << QStringLiteral("folder");
    QTest::newRow("full device") << QStringLiteral("/dev/full");
    // Opening a named pipe for writing waits for a reader for ever; nothing may block.
    QTest::newRow("a named pipe") << QStringLiteral("pipe");
    QTest::newRow("a link to a named pipe") << QStringLiteral("link to pipe");
    QTest::newRow("a full disk") << QStringLiteral("full disk");
}

void BufferCommandsTest::saveFailureShowsTheWriteError() {
    QFETCH(QString, kind);
    SerialRig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.receive("abc", "abc"));
    QString path;
    if (kind == QLatin1String("missing folder"))
        path = rig.files.filePath(QStringLiteral("no such folder/buffer.txt"));
    else if (kind == QLatin1String("folder"))
        path = rig.files.path();
    else if (kind.endsWith(QLatin1String("pipe")))
        path = MakePipe(rig.files, kind == QLatin1String("link to pipe"));
    else if (kind == QLatin1String("full disk"))
        path = rig.files.filePath(QStringLiteral("buffer.txt"));
    else
        path = kind;
    QVERIFY(!path.isEmpty());
    rig.prompts.fileAnswers = {path};

    {
        // A regular file on a disk that is full: the write itself fails.
        std::optional<FileSizeLimit> full;
        // The optional keeps the limit in force only inside this block, so it ends right after the
        // save and before the checks.
        if (kind == QLatin1String("full disk"))
            full.emplace(1);
        SaveActiveBuffer(rig.main.commandContext());
    }

    QCOMPARE(rig.prompts.shown.size(), 1);
    const auto& shown = rig.prompts.shown.first();
    // The message is this head with the path and CR LF, followed by the system's description,
    // which varies, so only its presence is checked.
    const QString head = QStringLiteral("Error writing file: ") + path + QStringLiteral("\r\n");
    QVERIFY2(shown.text.startsWith(head), qPrintable(shown.text));
    QVERIFY2(shown.text.size() > head.size(), "the message carries the system's description");
    QCOMPARE(shown.title, QStringLiteral("Save Buffer"));
    QCOMPARE(shown.icon, UserPrompts::Icon::Exclamation);
    // Even after the failure the target is not left open and the console still holds what it
    // showed.
    QVERIFY(!OpenPaths().contains(path));
    QCOMPARE(rig.window->displayBuffer(), QByteArray("abc"));
}

void BufferCommandsTest::dialogOffersTheLastNameOfSaveAndSend() {
    RecordingPrompts prompts;
    QTemporaryDir files;
    MainWindow main;
    main.show();
    auto* terminal = new FakeTerminal;
    terminal->setDisplayBuffer("text");
    main.addTerminalWindow(terminal)->show();
    const QString saved = files.filePath(QStringLiteral("saved.txt"));
    const QString sent = WriteFile(files, QStringLiteral("sent.txt"), "s");
    // Answers are used one per dialog, in the order of the four calls below.
    prompts.fileAnswers = {saved, QString(), sent, QString()};

    SaveActiveBuffer(main.commandContext()); // picks saved.txt
    SendFileToActive(main.commandContext()); // cancelled: offered saved.txt, the name stays
    SendFileToActive(main.commandContext()); // picks sent.txt
    SaveActiveBuffer(main.commandContext()); // offered sent.txt, cancelled

    // Saving and sending share one remembered name: the first dialog offers nothing, each later
    // one offers the last name picked by either command, and a cancel keeps it.
    QCOMPARE(prompts.fileDialogs.size(), 4);
    QCOMPARE(prompts.fileDialogs[0].text, QString());
    QCOMPARE(prompts.fileDialogs[1].text, saved);
    QCOMPARE(prompts.fileDialogs[1].title, QStringLiteral("Send File"));
    QCOMPARE(prompts.fileDialogs[2].text, saved);
    QCOMPARE(prompts.fileDialogs[3].text, sent);
    // Only the sent file's single byte reached the terminal, in one call.
    QCOMPARE(terminal->sends, QByteArrayList({"s"}));
    QVERIFY(prompts.shown.isEmpty());
}

void BufferCommandsTest::clearOnSerialDiscardsWaitingBytes() {
    SerialRig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.receive("shown", "shown"));
    QCOMPARE(ViewOf(rig.window) != nullptr, true);
    QVERIFY(WaitFor([&] { return ViewOf(rig.window)->toPlainText() == QLatin1String("shown"); }));

    // These bytes reach the port but are not read before the command runs: no events are
    // processed in between.
    QVERIFY(rig.pty.writeFar("waiting"));
    // The sleep blocks the event loop, so the bytes sit unread at the port while the command runs.
    QThread::msleep(500);
    ClearActiveBuffers(rig.main.commandContext());

    QCOMPARE(rig.window->displayBuffer(), QByteArray());
    QCOMPARE(ViewOf(rig.window)->toPlainText(), QString());
    // Once events run again, the discarded bytes must not show up late in the console.
    QTest::qWait(300);
    QCOMPARE(rig.window->displayBuffer(), QByteArray());
    QVERIFY(rig.prompts.shown.isEmpty());

    // The port stays open and what comes next starts a new console text.
    QVERIFY(rig.receive("next", "next"));
    QVERIFY(SerialPortOpen(rig.window));
}

void BufferCommandsTest::clearOnNetworkEmptiesTheConsole() {
    SettingsSandbox sandbox;
    RecordingPrompts prompts;
    TcpPeer peer;
    QVERIFY(peer.listen());
    MainWindow main;
    main.show();
    TerminalWindow* window = OpenRecord(main, TcpRecord(peer.port()));
    QVERIFY(window);
    QVERIFY(peer.accept());
    QVERIFY(WaitFor([&] { return SocketConnected(window); }));
    QVERIFY(peer.write("hello"));
    QVERIFY(WaitFor([&] { return window->displayBuffer() == "hello"; }));

    ClearActiveBuffers(main.commandContext()); // nothing waits in the socket now

    QCOMPARE(window->displayBuffer(), QByteArray());
    QCOMPARE(ViewOf(window)->toPlainText(), QString());
    QVERIFY(prompts.shown.isEmpty());
    // Clearing leaves the connection up, and the next bytes start a fresh console text.
    QVERIFY(SocketConnected(window));
    QVERIFY(peer.write("x"));
    QVERIFY(WaitFor([&] { return window->displayBuffer() == "x"; }));
}

QTEST_MAIN(BufferCommandsTest)
#include "tst_buffercommands.moc"
