// A terminal's stored commands as a user meets them: the commands bar under the console, its
// buttons, Ctrl+1 ... Ctrl+9, repeats and the Edit commands dialog, on network terminals with
// real UDP and TCP peers on 127.0.0.1.

#include "app/startup.h"
#include "channels/socketservice.h"
#include "common/stalledpeer.h"
#include "common/storedcommandmaker.h"
#include "model/extras.h"
#include "terminal/commandbar.h"
#include "terminal/commandsdialog.h"
#include "terminal/networkterminalwindow.h"
#include "terminal/sendline.h"

#include "terminal/terminalfixture.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QUdpSocket>
#include <QtTest>

namespace {

QString NetRecord(const QString& protocol, quint16 port, const QString& echo = "0",
                  const QString& tx = "ASCII <CR>", const QString& name = "Probe") {
    return QStringLiteral("ETHERNET|%1|%2|127.0.0.1|%3|%4|ASCII <CR+LF>|%5|-1|-1|-1|-1|0")
        .arg(name, protocol)
        .arg(port)
        .arg(tx, echo);
}

QAction* ExtraAction(ConsoleWindow* window, const char* name) {
    for (QAction* each : window->extraActions()) {
        if (each->objectName() == QLatin1String(name))
            return each;
    }
    return nullptr;
}

// A network window on a UDP peer of 127.0.0.1, open; its console empty.
struct UdpRig {
    TerminalFixture f;
    QUdpSocket peer;
    NetworkTerminalWindow* window = nullptr;
    QString key;

    bool start(const QString& echo = "0") {
        return peer.bind(QHostAddress::LocalHost, 0) && (window = open(peer, echo, &key));
    }
    NetworkTerminalWindow* open(QUdpSocket& to, const QString& echo, QString* keyOut,
                                const QString& name = "Probe") {
        auto* opened = f.open<NetworkTerminalWindow>(
            NetRecord("UDP", to.localPort(), echo, "ASCII <CR>", name), keyOut);
        const bool open =
            opened &&
            QTest::qWaitFor([opened] { return opened->statusText().endsWith(",Open"); }, 3000);
        return open ? opened : nullptr;
    }
    CommandBar* bar() const { return window->commandBar(); }
    QByteArray received(qsizetype count) { return ReceiveDatagrams(peer, count); }
    // The console of `terminal` has the focus in the active main window.
    static bool focusConsole(ConsoleWindow* terminal) {
        terminal->window()->activateWindow();
        terminal->view()->setFocus();
        return QTest::qWaitFor([terminal] { return terminal->view()->hasFocus(); }, 3000);
    }
};

// A TCP peer on 127.0.0.1 that keeps the last connection it accepted.
struct TcpPeer {
    QTcpServer server;
    QPointer<QTcpSocket> client;

    TcpPeer() {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket* next = server.nextPendingConnection())
                client = next;
        });
    }
    bool listen() { return server.listen(QHostAddress::LocalHost, 0); }

    // A TCP terminal (local echo as `echo`) connected to this peer; null when it did not connect.
    NetworkTerminalWindow* openTerminal(TerminalFixture& f, const QString& echo) {
        if (!listen())
            return nullptr;
        auto* window = f.open<NetworkTerminalWindow>(
            NetRecord("TCP", server.serverPort(), echo, "ASCII <CR+LF>"));
        if (!window || !QTest::qWaitFor([&] { return window->statusText().endsWith(",Connected"); },
                                         3000))
            return nullptr;
        // Opening connects once per list it fills; the last connection is the one that stays.
        QTest::qWait(200);
        if (!QTest::qWaitFor(
                [&] { return client && client->state() == QAbstractSocket::ConnectedState; }))
            return nullptr;
        return window;
    }
};

} // namespace

class CommandBarTest : public QObject {
    Q_OBJECT
private slots:
    void commandsAreSentByClickAndByKeys_data();
    void commandsAreSentByClickAndByKeys();
    void shortcutsBelongToTheFocusedTerminal();
    void barStandsUnderTheSendLine();
    void repeatRunsUntilStoppedOrRefused();
    void repeatSkipsRoundsWhileOutputWaits();
    void refusedCommandSaysWhy();
    void editCommandsFillsTheBar();
    void commandsComeBackAfterARestart();
};

void CommandBarTest::commandsAreSentByClickAndByKeys_data() {
    QTest::addColumn<StoredCommand>("command");
    QTest::addColumn<int>("slot");        // 1 to 9: its place in the list, and Ctrl+slot
    QTest::addColumn<bool>("byKey");      // Ctrl+slot in the console, or a click on its button
    QTest::addColumn<QByteArray>("sent"); // at the peer
    QTest::addColumn<QByteArray>("echo"); // in the console (local echo on)
    const QByteArray marks(4, char(149));
    QTest::newRow("text with escapes and the line end, click")
        << Command("at", SendLineMode::Text, "AT\\x2B\\tX") << 1 << false << QByteArray("AT+\tX\r")
        << QByteArray("AT+\x95X\r\n");
    QTest::newRow("text without line end, Ctrl+2")
        << Command("go", SendLineMode::Text, "go", false) << 2 << true << QByteArray("go")
        << QByteArray("go");
    QTest::newRow("hex, Ctrl+9") << Command("read", SendLineMode::Hex, "01 03 000A") << 9 << true
                                 << QByteArray("\x01\x03\x00\x0A", 4) << marks;
    QTest::newRow("hex, click") << Command("read", SendLineMode::Hex, "01 03 000A") << 5 << false
                                << QByteArray("\x01\x03\x00\x0A", 4) << marks;
}

void CommandBarTest::commandsAreSentByClickAndByKeys() {
    QFETCH(StoredCommand, command);
    QFETCH(int, slot);
    QFETCH(bool, byKey);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, echo);
    UdpRig rig;
    QVERIFY(rig.start("1"));
    // Nine commands; the others send what no row expects.
    QList<StoredCommand> commands;
    for (int i = 1; i <= CommandBar::kShortcutCount; ++i)
        commands.append(Command(QStringLiteral("other %1").arg(i), SendLineMode::Text, "wrong"));
    commands[slot - 1] = command;
    rig.bar()->setCommands(commands);
    rig.bar()->setShown(true);
    QToolButton* button = rig.bar()->button(slot - 1);
    QCOMPARE(button->text(), command.name);
    QCOMPARE(button->toolTip(), command.text);
    QVERIFY(button->isVisible());

    if (byKey) {
        QVERIFY(UdpRig::focusConsole(rig.window));
        QTest::keyClick(rig.window->view(), Qt::Key(Qt::Key_0 + slot), Qt::ControlModifier);
    } else {
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
    }
    QCOMPARE(rig.received(sent.size()), sent);
    QTest::qWait(100);
    QVERIFY(!rig.peer.hasPendingDatagrams()); // sent once, and nothing typed besides
    QVERIFY(WaitForRefresh(rig.window));
    QCOMPARE(rig.window->displayBuffer(), echo);
}

void CommandBarTest::shortcutsBelongToTheFocusedTerminal() {
    UdpRig rig;
    QVERIFY(rig.start());
    QUdpSocket otherPeer;
    QVERIFY(otherPeer.bind(QHostAddress::LocalHost, 0));
    NetworkTerminalWindow* other = rig.open(otherPeer, "0", nullptr, "Other");
    QVERIFY(other);
    rig.bar()->setCommands({Command("mine", SendLineMode::Text, "MINE")});
    other->commandBar()->setCommands({Command("theirs", SendLineMode::Text, "THEIRS")});

    QVERIFY(UdpRig::focusConsole(rig.window));
    QTest::keyClick(rig.window->view(), Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(rig.received(5), QByteArray("MINE\r"));
    // No command at 2: the key is typed as it always was.
    QTest::keyClick(rig.window->view(), Qt::Key_2, Qt::ControlModifier);
    QCOMPARE(rig.received(1), QByteArray("2"));
    // In the other terminal, its own command; also with the focus in its send line.
    other->setSendLineShown(true);
    QTRY_VERIFY(other->sendLine()->edit()->hasFocus());
    QTest::keyClick(other->sendLine()->edit(), Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(ReceiveDatagrams(otherPeer, 7), QByteArray("THEIRS\r"));
    QVERIFY(other->sendLine()->edit()->text().isEmpty());
    QTest::qWait(100);
    QVERIFY(!rig.peer.hasPendingDatagrams());
}

void CommandBarTest::barStandsUnderTheSendLine() {
    UdpRig rig;
    QVERIFY(rig.start());
    CommandBar* bar = rig.bar();
    QAction* shown = ExtraAction(rig.window, "actCommandsBar");
    QVERIFY(shown && ExtraAction(rig.window, "actEditCommands") &&
            ExtraAction(rig.window, "actCommands"));
    QVERIFY(!bar->isVisible());
    const int fullBottom = rig.window->view()->geometry().bottom();

    bar->setCommands({Command("status", SendLineMode::Text, "STATUS?")});
    shown->trigger();
    QVERIFY(bar->isVisible() && shown->isChecked());
    rig.window->setSendLineShown(true);
    // Console, send line, commands bar, status bar: one under the other.
    const QRect line = rig.window->sendLine()->geometry();
    QCOMPARE(rig.window->view()->geometry().bottom() + 1, line.top());
    QCOMPARE(line.bottom() + 1, bar->geometry().top());
    const QStatusBar* status = rig.window->findChild<QStatusBar*>("sbrTerminal");
    QCOMPARE(bar->geometry().bottom() + 1, status->geometry().top());
    QVERIFY(bar->button(0)->geometry().bottom() < bar->height());

    // The Options menu offers the same actions, the commands menu lists the command.
    QMenu* options = rig.f.main->findChild<QMenu*>("mnuOptions");
    emit options->aboutToShow();
    QVERIFY(options->actions().contains(shown));
    QMenu* commands = ExtraAction(rig.window, "actCommands")->menu();
    QVERIFY(commands && commands->actions().contains(bar->sendAction(0)));
    QCOMPARE(bar->sendAction(0)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_1));

    shown->trigger();
    rig.window->setSendLineShown(false);
    QVERIFY(!bar->isVisible());
    QCOMPARE(rig.window->view()->geometry().bottom(), fullBottom);
}

void CommandBarTest::repeatRunsUntilStoppedOrRefused() {
    TcpPeer peer;
    TerminalFixture f;
    auto* window = peer.openTerminal(f, "0");
    QVERIFY(window);
    CommandBar* bar = window->commandBar();
    bar->setCommands({Command("idle", SendLineMode::Text, "IDLE"),
                      Command("poll", SendLineMode::Text, "poll", true, 20)});
    bar->setShown(true);
    auto* note = window->findChild<QLabel*>("sbrTerminalCommands");
    QVERIFY(note && !note->isVisible());

    // Started from the button's menu.
    QVERIFY(bar->button(1)->menu()->actions().contains(bar->repeatAction(1)));
    bar->repeatAction(1)->trigger();
    QVERIFY(bar->isRepeating(1));
    QVERIFY(bar->repeatAction(1)->isChecked());
    QVERIFY(bar->button(1)->text().startsWith(QStringLiteral("\u21bb")));
    QVERIFY(bar->button(1)->font().bold());
    QVERIFY(!bar->button(0)->font().bold());
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), QStringLiteral("repeating \"poll\" every 20 ms"));
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += peer.client->readAll()).size() >= 5 * 6, 5000);

    // Stopped by the user: nothing more comes.
    bar->repeatAction(1)->trigger();
    QVERIFY(!bar->isRepeating(1));
    QCOMPARE(bar->button(1)->text(), QStringLiteral("poll"));
    QVERIFY(!note->isVisible());
    QTest::qWait(200);
    received += peer.client->readAll();
    QTest::qWait(200);
    QCOMPARE(peer.client->readAll(), QByteArray());
    QCOMPARE(received, QByteArray("poll\r\n").repeated(int(received.size() / 6)));

    // Again, until the peer closes: the repeat stops by itself and says why.
    bar->setRepeating(1, true);
    QTRY_VERIFY_WITH_TIMEOUT(peer.client->bytesAvailable() >= 6, 3000);
    peer.client->close();
    QTRY_VERIFY_WITH_TIMEOUT(!bar->isRepeating(1), 5000);
    QCOMPARE(note->text(),
             QStringLiteral("repeat of \"poll\" stopped: the socket is not connected"));
    QVERIFY(note->isVisible());
    QVERIFY(!bar->repeatAction(1)->isChecked());
    QCOMPARE(bar->button(1)->text(), QStringLiteral("poll"));
    // A channel that refuses the first send lets no repeat start.
    bar->repeatAction(0)->trigger();
    QVERIFY(!bar->isRepeating(0));
    QVERIFY(!bar->repeatAction(0)->isChecked());
    QCOMPARE(note->text(),
             QStringLiteral("repeat of \"idle\" stopped: the socket is not connected"));
}

void CommandBarTest::repeatSkipsRoundsWhileOutputWaits() {
    StalledTcpPeer peer;
    QVERIFY(peer.listen());
    TerminalFixture f;
    auto* window =
        f.open<NetworkTerminalWindow>(NetRecord("TCP", peer.port(), "0", "ASCII <CR+LF>"));
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(window->statusText().endsWith(",Connected"), 3000);
    QTest::qWait(200); // the last of the connections made while the lists were filled
    QVERIFY(peer.client() && peer.client()->state() == QAbstractSocket::ConnectedState);
    CommandBar* bar = window->commandBar();
    bar->setCommands({Command("poll", SendLineMode::Text, "poll", true, 10)});
    bar->setShown(true);
    auto* note = window->findChild<QLabel*>("sbrTerminalCommands");
    // The peer reads nothing: the terminal holds output it cannot write.
    const QByteArray filler = FillOutputTo(*window, 100000);
    QVERIFY(!filler.isEmpty());

    // The first round goes when asked; the later ones wait for the line and say so.
    bar->setRepeating(0, true);
    QVERIFY(bar->isRepeating(0));
    QTest::qWait(300);
    QVERIFY(bar->isRepeating(0));
    QCOMPARE(window->pendingOutput(), qint64(100006));
    QVERIFY2(note->text().startsWith(QStringLiteral("repeating \"poll\" every 10 ms (")) &&
                 note->text().endsWith(QStringLiteral(" rounds skipped while output waited)")),
             qPrintable(note->text()));

    // Once the peer reads, rounds go again, each whole.
    QByteArray received = peer.readAll(filler.size() + 3 * 6);
    QVERIFY(received.startsWith(filler));
    bar->setRepeating(0, false);
    QTest::qWait(100);
    received = peer.readAll(0);
    const QByteArray rounds = received.mid(filler.size());
    QVERIFY(rounds.size() >= 3 * 6);
    QCOMPARE(rounds, QByteArray("poll\r\n").repeated(int(rounds.size() / 6)));
}

void CommandBarTest::refusedCommandSaysWhy() {
    TcpPeer peer;
    TerminalFixture f;
    auto* window = peer.openTerminal(f, "1");
    QVERIFY(window);
    CommandBar* bar = window->commandBar();
    bar->setCommands({Command("idle", SendLineMode::Text, "IDLE")});
    bar->setShown(true);
    auto* note = window->findChild<QLabel*>("sbrTerminalCommands");
    peer.client->close();
    QTRY_VERIFY_WITH_TIMEOUT(!window->sendData(QByteArray()), 5000);

    // A click that sends nothing shows nothing sent (local echo is on) and says why.
    bar->button(0)->click();
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), QStringLiteral("\"idle\" not sent: the socket is not connected"));
    QTest::qWait(50);
    QCOMPARE(window->displayBuffer(), QByteArray());
}

void CommandBarTest::editCommandsFillsTheBar() {
    UdpRig rig;
    QVERIFY(rig.start());
    ExtraAction(rig.window, "actEditCommands")->trigger();
    QPointer<CommandsDialog> dialog = rig.window->findChild<CommandsDialog*>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    dialog->findChild<QPushButton*>("cmdAddCommand")->click();
    auto* name = dialog->findChild<QLineEdit*>("txtCommandName");
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("hello"));
    QTest::keyClicks(dialog->findChild<QLineEdit*>("txtCommandText"), QStringLiteral("HI\\n"));
    dialog->findChild<QPushButton*>("cmdOk")->click();
    QTRY_VERIFY(!dialog);

    // The bar shows what was made, and Ctrl+1 sends it.
    QCOMPARE(rig.bar()->commands(),
             (QList<StoredCommand>{Command("hello", SendLineMode::Text, "HI\\n")}));
    QVERIFY(rig.bar()->isVisible());
    QVERIFY(ExtraAction(rig.window, "actCommandsBar")->isChecked());
    QCOMPARE(rig.bar()->button(0)->text(), QStringLiteral("hello"));
    QVERIFY(UdpRig::focusConsole(rig.window));
    QTest::keyClick(rig.window->view(), Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(rig.received(4), QByteArray("HI\n\r"));

    // Cancel changes nothing.
    ExtraAction(rig.window, "actEditCommands")->trigger();
    dialog = rig.window->findChild<CommandsDialog*>();
    QVERIFY(dialog);
    dialog->findChild<QPushButton*>("cmdRemoveCommand")->click();
    QVERIFY(dialog->commands().isEmpty());
    dialog->findChild<QPushButton*>("cmdCancel")->click();
    QTRY_VERIFY(!dialog);
    QCOMPARE(rig.bar()->commands().size(), 1);
}

void CommandBarTest::commandsComeBackAfterARestart() {
    const QList<StoredCommand> commands{
        Command("status", SendLineMode::Text, "STATUS?", false),
        Command("read", SendLineMode::Hex, "01 03 00 0A", true, 250)};
    UdpRig rig;
    StartUp(*rig.f.main); // an empty settings folder
    QVERIFY(rig.start());
    rig.bar()->setCommands(commands);
    rig.bar()->setShown(true);
    rig.f.main->close();
    // The settings file is untouched by them; the companion file holds them.
    QVERIFY(!rig.f.sandbox.readIni().contains("STATUS"));
    QFile extras(ExtrasPath(rig.f.sandbox.iniPath()));
    QVERIFY(extras.open(QIODevice::ReadOnly));
    QVERIFY(extras.readAll().contains("STATUS?"));

    MainWindow next;
    StartUp(next);
    next.openTerminal(rig.key);
    auto* window = qobject_cast<NetworkTerminalWindow*>(next.terminalWindowByTag(rig.key));
    QVERIFY(window);
    QCOMPARE(window->commandBar()->commands(), commands);
    QVERIFY(window->commandBar()->isVisibleTo(window));
    QCOMPARE(window->commandBar()->sendAction(1)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_2));
    next.mdiArea()->closeAllSubWindows();
}

QTEST_MAIN(CommandBarTest)
#include "tst_commandbar.moc"
