// Rules at work in serial terminals on socat ptys: the far end plays the device, writes what
// a rule looks for and reads what the rule answers.

#include "channels/serialportservice.h"
#include "logs/terminallog.h"
#include "terminal/commandbar.h"
#include "terminal/serialterminalwindow.h"
#include "terminal/terminalrules.h"
#include "terminal/transfersession.h"

#include "common/socatpty.h"
#include "terminal/terminalfixture.h"

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Tests that open more than one terminal use kFirstPort, kFirstPort + 1 and kFirstPort + 2, so
// each record names its own COM port and the sandbox can link each to a separate pty.
constexpr int kFirstPort = 31;

// Record("Left", 31) yields a line starting SERIAL|Left|COM31|, and every field after the port is
// the same for every terminal these tests open.
QString Record(const QString& name, int port) {
    return QStringLiteral(
               "SERIAL|%1|COM%2|115200|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0")
        .arg(name)
        .arg(port);
}

// Text and target default to empty, and fields such as hex, files and protocol keep their
// defaults, so callers set them on the returned copy, as with ack.hex below.
RuleAction Action(RuleActionKind kind, const QString& text = QString(),
                  const QString& target = QString()) {
    RuleAction action;
    action.kind = kind;
    action.text = text;
    action.target = target;
    return action;
}

// With an empty target the rule answers on its own terminal; with a name, as in
// sendToAnotherTerminalByName, the bytes go to the terminal of that name.
RuleAction Send(const QString& text, const QString& target = QString()) {
    return Action(RuleActionKind::Send, text, target);
}

// Match defaults to plain text, and once, minIntervalMs and name stay at their defaults unless the
// caller changes them afterwards.
Rule MakeRule(const QString& pattern, const QList<RuleAction>& actions,
              RuleMatchKind match = RuleMatchKind::Text) {
    Rule rule;
    rule.pattern = pattern;
    rule.match = match;
    rule.actions = actions;
    return rule;
}

// A missing label and a hidden one both give an empty string, so an empty result means no panel is
// shown, which is what a terminal without rules expects.
QString Panel(const ConsoleWindow* window) {
    const auto* panel = window->findChild<QLabel*>(QStringLiteral("sbrTerminalRules"));
    return panel && panel->isVisibleTo(window) ? panel->text() : QString();
}

// A serial terminal on a pty pair of its own.
struct PtyTerminal {
    // The near end backs the terminal's serial port, and the test plays the device at the far end.
    SocatPty pty;
    SerialTerminalWindow* window = nullptr;
    // Filled in by f.open, and later used to find and reopen the same terminal by its tag.
    QString key;

    // The pty must run and be linked to the COM name before the window opens, or the window's port
    // would have nothing to open; any failing step returns false.
    bool open(TerminalFixture& f, const QString& name, int port) {
        if (!pty.start() || !f.sandbox.linkPort(port, pty.portEnd()))
            return false;
        window = f.open<SerialTerminalWindow>(Record(name, port), &key);
        return window && QTest::qWaitFor([this] { return window->serialPort()->isOpen(); });
    }
    // Writes at the far end and waits until the terminal has received it.
    bool write(const QByteArray& bytes) {
        // Only new bytes count: if 10 bytes were already logged, writing "login:" waits until the
        // raw log holds at least 16, for up to 3000 ms.
        const qsizetype before = window->rawLog().bytes().size();
        return pty.writeFar(bytes) &&
               QTest::qWaitFor(
                   [&] { return window->rawLog().bytes().size() >= before + bytes.size(); }, 3000);
    }
};

// What the console holds, notes included.
QString Shown(const ConsoleWindow* window) {
    // Latin-1 maps each byte to one character, so control bytes and note text can be searched
    // without decoding errors.
    return QString::fromLatin1(window->displayBuffer());
}

// Joins the first argument of every bytesSent emission in order, so an answer sent in several
// pieces still compares equal to the whole expected bytes.
QByteArray Sent(const QSignalSpy& spy) {
    QByteArray bytes;
    for (const QList<QVariant>& signal : spy)
        bytes += signal.at(0).toByteArray();
    return bytes;
}

} // namespace

// Lets Rule serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Rule)

class TerminalRulesTest : public QObject {
    Q_OBJECT
private slots:
    void rulesAnswerTheDevice_data();
    void rulesAnswerTheDevice();
    void logStartsAndStops();
    void sendToAnotherTerminalByName();
    void stopsRepeatsAndSaysWhyTransfersDoNotStart();
    void startsATransfer();
    void rulesAndTheirStateSurviveReopening();
};

// Each row gives a rule, whether rules start switched off, writes delivered one at a time, whether
// the far end echoes the answer, the exact bytes the far end must get, the rule's fire count, and
// a console note (empty means the note is not checked).
void TerminalRulesTest::rulesAnswerTheDevice_data() {
    QTest::addColumn<Rule>("rule");
    QTest::addColumn<bool>("off");
    QTest::addColumn<QList<QByteArray>>("writes"); // each received on its own
    QTest::addColumn<bool>("farEchoes");           // the far end sends the answer back
    QTest::addColumn<QByteArray>("answer");        // all that reaches the far end
    QTest::addColumn<int>("fired");
    QTest::addColumn<QString>("note");

    // The same login rule serves several rows, which differ only in its once, interval or off
    // settings.
    const Rule login = MakeRule(QStringLiteral("login:"), {Send(QStringLiteral("root\r"))});
    using Writes = QList<QByteArray>;
    QTest::newRow("answers the prompt") << login << false << Writes{"Welcome\r\nlogin:"} << false
                                        << QByteArray("root\r") << 1 << QString();
    // Each half is received before the next is written, so the rule must match text that spans two
    // reads.
    QTest::newRow("prompt split over two reads") << login << false << Writes{"log", "in:"} << false
                                                 << QByteArray("root\r") << 1 << QString();
    // Without once or an interval, each prompt fires again, giving two answers and a count of 2.
    QTest::newRow("every time") << login << false << Writes{"login:", "login:"} << false
                                << QByteArray("root\rroot\r") << 2 << QString();
    // With once set, the second prompt is ignored: one answer, count 1.
    Rule once = login;
    once.once = true;
    QTest::newRow("once") << once << false << Writes{"login:", "login:"} << false
                          << QByteArray("root\r") << 1 << QString();
    // 60000 ms is far longer than the test runs, so the second prompt falls inside the interval
    // and gets no answer.
    Rule interval = login;
    interval.minIntervalMs = 60000;
    QTest::newRow("interval") << interval << false << Writes{"login:", "login:"} << false
                              << QByteArray("root\r") << 1 << QString();
    // The rule is set but switched off, so nothing is sent and the count stays 0.
    QTest::newRow("switched off") << login << true << Writes{"login:"} << false << QByteArray() << 0
                                  << QString();
    QTest::newRow("regular expression")
        << MakeRule(QStringLiteral("^pass(word)?:\\s*$"), {Send(QStringLiteral("secret\r"))},
                    RuleMatchKind::RegularExpression)
        << false << Writes{"Password: \r\n"} << false << QByteArray("secret\r") << 1 << QString();
    // The input holds the pattern's text literally, so only treating it as an invalid expression
    // keeps the rule silent.
    QTest::newRow("bad regular expression never fires")
        << MakeRule(QStringLiteral("login:(["), {Send(QStringLiteral("root\r"))},
                    RuleMatchKind::RegularExpression)
        << false << Writes{"login:([\r\n"} << false << QByteArray() << 0 << QString();
    // With hex set, "06" is sent as the single byte 0x06; the hex pattern "02 10" matches bytes
    // 0x02 0x10 inside 01 02 10 03.
    RuleAction ack = Send(QStringLiteral("06"));
    ack.hex = true;
    QTest::newRow("hex") << MakeRule(QStringLiteral("02 10"), {ack}, RuleMatchKind::Hex) << false
                         << Writes{QByteArray("\x01\x02\x10\x03", 4)} << false << QByteArray("\x06")
                         << 1 << QString();
    // A mark action sends nothing but still counts as a firing, and its text must appear in the
    // console.
    QTest::newRow("mark line") << MakeRule(QStringLiteral("error"),
                                           {Action(RuleActionKind::Mark, "seen an error")})
                               << false << Writes{"disk error 5\r\n"} << false << QByteArray() << 1
                               << QStringLiteral("seen an error");
    // A rule runs all its actions; the beep adds no bytes, so only "ok\r" reaches the far end.
    QTest::newRow("beep and answer")
        << MakeRule(QStringLiteral("ring"), {Action(RuleActionKind::Beep), Send("ok\r")}) << false
        << Writes{"ring"} << false << QByteArray("ok\r") << 1 << QString();
    // The answer holds the pattern: coming back from an echoing line, it fires nothing.
    QTest::newRow("own answer echoed does not loop")
        << MakeRule(QStringLiteral("ping"), {Send(QStringLiteral("ping back\r"))}) << false
        << Writes{"ping"} << true << QByteArray("ping back\r") << 1 << QString();
}

void TerminalRulesTest::rulesAnswerTheDevice() {
    QFETCH(Rule, rule);
    QFETCH(bool, off);
    QFETCH(QList<QByteArray>, writes);
    QFETCH(bool, farEchoes);
    QFETCH(QByteArray, answer);
    QFETCH(int, fired);
    QFETCH(QString, note);

    TerminalFixture f;
    PtyTerminal t;
    QVERIFY(t.open(f, QStringLiteral("Device"), kFirstPort));
    // The spy exists before the rules and writes, so every byte a rule sends is captured.
    QSignalSpy sent(t.window, &ConsoleWindow::bytesSent);
    // The second argument is the off state, taken from the row.
    t.window->terminalRules()->setRules({rule}, off);
    for (const QByteArray& bytes : writes)
        QVERIFY(t.write(bytes));
    // Reads exactly the expected number of bytes; for an empty answer it reads nothing.
    QCOMPARE(t.pty.readFar(int(answer.size())), answer);
    // The echoed answer arrives as received data, and the empty drain after it shows no rule fired
    // on it.
    if (farEchoes)
        QVERIFY(t.write(answer));
    QCOMPARE(t.pty.drainFar(200), QByteArray()); // nothing more
    // count(0) is how often the first (here the only) rule fired.
    QCOMPARE(t.window->terminalRules()->count(0), qint64(fired));
    if (!note.isEmpty())
        QVERIFY2(Shown(t.window).contains(note), qPrintable(Shown(t.window)));
    // What a rule sends goes out as typed data does, for the logs and the timeline.
    QCOMPARE(Sent(sent), answer);
}

// Three rules: one starts a log to a file, one stops it, and one tries to start a log in a folder
// that does not exist.
void TerminalRulesTest::logStartsAndStops() {
    TerminalFixture f;
    PtyTerminal t;
    QVERIFY(t.open(f, QStringLiteral("Logged"), kFirstPort));
    // The temporary folder and the log in it are removed when the test ends.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rule.log"));
    RuleAction start = Action(RuleActionKind::StartLog);
    start.files = {path};
    RuleAction badStart = Action(RuleActionKind::StartLog);
    badStart.files = {dir.filePath(QStringLiteral("no such folder/rule.log"))};
    t.window->terminalRules()->setRules(
        {MakeRule(QStringLiteral("BEGIN"), {start}),
         MakeRule(QStringLiteral("END"), {Action(RuleActionKind::StopLog)}),
         MakeRule(QStringLiteral("AGAIN"), {badStart})},
        false);
    // The log starts after the bytes that started it, and stops after those that stopped it.
    for (const QByteArray& line : {"before\r\n", "BEGIN\r\n", "inside\r\n", "END\r\n"})
        QVERIFY(t.write(line));
    // After END the log is off again, so the next line must not reach the file.
    QVERIFY(!t.window->log()->isOn());
    QVERIFY(t.write("after\r\n"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray logged = file.readAll();
    // Neither "before", "BEGIN" nor "after" is in the file, while "END" is.
    QCOMPARE(logged, QByteArray("inside\r\nEND\r\n"));
    // A log that cannot start asks nothing: a mark line says why.
    QVERIFY(t.write("AGAIN\r\n"));
    QVERIFY(!t.window->log()->isOn());
    QVERIFY2(Shown(t.window).contains(QStringLiteral("cannot be opened")),
             qPrintable(Shown(t.window)));
    // No dialog was shown: the failure is reported only in the console.
    QVERIFY(f.prompts.shown.isEmpty());
}

void TerminalRulesTest::sendToAnotherTerminalByName() {
    TerminalFixture f;
    PtyTerminal a;
    PtyTerminal b;
    QVERIFY(a.open(f, QStringLiteral("Left"), kFirstPort));
    QVERIFY(b.open(f, QStringLiteral("Right"), kFirstPort + 1));
    // The Closed terminal is added to the navigator but never opened, so its name exists while no
    // window is open for it.
    QVERIFY(!f.main->navigator()
                 ->addTerminal(Record(QStringLiteral("Closed"), kFirstPort + 2))
                 .isEmpty());
    a.window->terminalRules()->setRules(
        {MakeRule(QStringLiteral("ping"), {Send(QStringLiteral("pong"), QStringLiteral("Right"))}),
         MakeRule(QStringLiteral("lost"), {Send(QStringLiteral("x"), QStringLiteral("Nowhere")),
                                           Send(QStringLiteral("y"), QStringLiteral("Closed"))})},
        false);
    // The spy on the right terminal shows whether bytes sent there by the left terminal's rule
    // count as sent by it.
    QSignalSpy sentRight(b.window, &ConsoleWindow::bytesSent);
    // The other terminal's device echoes: that terminal's own rule does not take the echo.
    b.window->terminalRules()->setRules(
        {MakeRule(QStringLiteral("pong"), {Send(QStringLiteral("seen"))})}, false);

    // The left terminal receives "ping", and its rule sends "pong" out through the right
    // terminal's port.
    QVERIFY(a.write("ping"));
    QCOMPARE(b.pty.readFar(4), QByteArray("pong"));
    // The right device echoes "pong" back; the right terminal's own pong rule must not fire on it,
    // so nothing more goes out and its count stays 0.
    QVERIFY(b.write("pong"));
    QCOMPARE(b.pty.drainFar(200), QByteArray());
    QCOMPARE(b.window->terminalRules()->count(0), 0);
    QCOMPARE(Sent(sentRight), QByteArray("pong"));

    // Both sends fail, one for an unknown name and one for a closed terminal; each leaves its own
    // note, and nothing is sent on the left.
    QVERIFY(a.write("lost"));
    const QString shown = Shown(a.window);
    QVERIFY2(shown.contains(QStringLiteral("There is no terminal named Nowhere")),
             qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("The terminal Closed is not open")), qPrintable(shown));
    QCOMPARE(a.pty.drainFar(100), QByteArray());
    QVERIFY(f.prompts.shown.isEmpty());
}

void TerminalRulesTest::stopsRepeatsAndSaysWhyTransfersDoNotStart() {
    TerminalFixture f;
    PtyTerminal t;
    QVERIFY(t.open(f, QStringLiteral("Repeating"), kFirstPort));
    // A command of "?" with no line end, repeating every 50 ms; two "?" at the far end show that
    // the repeat is running.
    StoredCommand poll;
    poll.name = QStringLiteral("poll");
    poll.text = QStringLiteral("?");
    poll.lineEnd = false;
    poll.repeatMs = 50;
    t.window->commandBar()->setCommands({poll});
    t.window->commandBar()->setRepeating(0, true);
    QCOMPARE(t.pty.readFar(2, 3000), QByteArray("??"));

    // Two transfer actions fail for different reasons: the first names a file that does not exist,
    // and the second names an existing file but an unknown protocol.
    RuleAction missing = Action(RuleActionKind::StartTransfer);
    missing.protocol = QStringLiteral("ymodem");
    missing.files = {QStringLiteral("/no/such/file.bin")};
    RuleAction unknown = Action(RuleActionKind::StartTransfer);
    unknown.protocol = QStringLiteral("kermit");
    unknown.files = {QStringLiteral("/etc/hostname")};
    t.window->terminalRules()->setRules(
        {MakeRule(QStringLiteral("STOP"), {Action(RuleActionKind::StopRepeat)}),
         MakeRule(QStringLiteral("SEND"), {missing, unknown})},
        false);
    QVERIFY(t.write("STOP"));
    QVERIFY(!t.window->commandBar()->isRepeating(0));
    // The first drain drops a round that may already be in flight, so the second must find the
    // line quiet.
    t.pty.drainFar(100); // a round on its way
    QCOMPARE(t.pty.drainFar(200), QByteArray());

    QVERIFY(t.write("SEND"));
    // A failed start either creates no transfer or leaves it not running.
    QVERIFY(!t.window->transfer() || !t.window->transfer()->isRunning());
    const QString shown = Shown(t.window);
    // Both notes appear, so the second action still runs after the first fails.
    QVERIFY2(shown.contains(QStringLiteral("no transfer: /no/such/file.bin cannot be sent")),
             qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("no protocol is named \"kermit\"")), qPrintable(shown));
    QVERIFY(f.prompts.shown.isEmpty());
}

// The device asks for a file: the rule sends it with YMODEM to lrzsz's rb on the far end.
void TerminalRulesTest::startsATransfer() {
    TerminalFixture f;
    PtyTerminal t;
    QVERIFY(t.open(f, QStringLiteral("Loader"), kFirstPort));
    QTemporaryDir here;
    QTemporaryDir far;
    // Bytes follow i * 7 % 251, e.g. byte 40 is 280 % 251 = 29, so misplaced or dropped bytes
    // change the content.
    QByteArray firmware(3000, '\0');
    for (int i = 0; i < int(firmware.size()); ++i)
        firmware[i] = char(i * 7 % 251);
    const QString path = here.filePath(QStringLiteral("fw.bin"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(firmware) == firmware.size());
    }
    RuleAction send = Action(RuleActionKind::StartTransfer);
    send.protocol = QStringLiteral("YMODEM");
    send.files = {path};
    t.window->terminalRules()->setRules({MakeRule(QStringLiteral("send the image"), {send})},
                                        false);
    QVERIFY(t.write("bootloader: send the image\r\n"));
    // The trigger line alone starts the transfer, before any receiver runs at the far end.
    QVERIFY(t.window->transfer() && t.window->transfer()->isRunning());

    // rb reads through a pipe, so that its flushing at exit drops nothing on the pty.
    QProcess rb;
    // rb writes the received file into its working directory, where it is checked afterwards.
    rb.setWorkingDirectory(far.path());
    // $0 is the far end's path: cat feeds it to rb's input and rb writes back to it; after rb
    // exits, kill $! stops the cat, and the script exits with rb's status.
    rb.start(QStringLiteral("bash"),
             {QStringLiteral("-c"),
              QStringLiteral("rb < <(exec cat <\"$0\") >\"$0\"; status=$?; kill $! 2>/dev/null; "
                             "exit $status"),
              t.pty.farEnd()});
    QVERIFY(rb.waitForStarted());
    // The transfer runs in real time over the pty, hence up to 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(rb.state() == QProcess::NotRunning, 30000);
    // A failed run reports rb's error output.
    QVERIFY2(rb.exitCode() == 0, rb.readAllStandardError().constData());
    QFile received(far.filePath(QStringLiteral("fw.bin")));
    QVERIFY(received.open(QIODevice::ReadOnly));
    QCOMPARE(received.readAll(), firmware);
}

void TerminalRulesTest::rulesAndTheirStateSurviveReopening() {
    TerminalFixture f;
    PtyTerminal t;
    QVERIFY(t.open(f, QStringLiteral("Kept"), kFirstPort));
    QCOMPARE(Panel(t.window), QString()); // no rules: no panel
    Rule login = MakeRule(QStringLiteral("login:"), {Send(QStringLiteral("root\r"))});
    login.once = true;
    login.name = QStringLiteral("log in");
    // The second pattern is an invalid regular expression; with two rules set, the panel below
    // expects the count 1.
    const QList<Rule> rules{login, MakeRule(QStringLiteral("(["), {Send(QStringLiteral("x"))},
                                            RuleMatchKind::RegularExpression)};
    t.window->terminalRules()->setRules(rules, false);
    QCOMPARE(Panel(t.window), QStringLiteral("Rules on: 1"));

    // A click on the panel switches them off, Space on again, a click off again.
    auto* panel = t.window->findChild<QLabel*>(QStringLiteral("sbrTerminalRules"));
    // Click, Space, click leaves the rules off, the state that must survive reopening.
    QTest::mouseClick(panel, Qt::LeftButton);
    QVERIFY(t.window->terminalRules()->isOff());
    QCOMPARE(Panel(t.window), QStringLiteral("Rules off"));
    QTest::keyClick(panel, Qt::Key_Space);
    QVERIFY(!t.window->terminalRules()->isOff());
    QTest::mouseClick(panel, Qt::LeftButton);
    QVERIFY(t.window->terminalRules()->isOff());

    // Closing the sub-window ends this window; the wait makes sure it is gone before the terminal
    // is reopened by its key.
    SubWindowOf(t.window)->close();
    QTRY_VERIFY(!f.main->terminalWindowByTag(t.key));
    f.main->openTerminal(t.key);
    auto* again = qobject_cast<SerialTerminalWindow*>(f.main->terminalWindowByTag(t.key));
    QVERIFY(again);
    // The reopened window holds the same rules, compared with Rule's equality, and is still off.
    QCOMPARE(again->terminalRules()->rules(), rules);
    QVERIFY(again->terminalRules()->isOff());
    QCOMPARE(Panel(again), QStringLiteral("Rules off"));
    // Writing before the reopened port is open would lose the bytes.
    QTRY_VERIFY(again->serialPort()->isOpen());
    // From here, write() checks the new window's raw log.
    t.window = again;
    // Rules are off, so the prompt gets no answer.
    QVERIFY(t.write("login:"));
    QCOMPARE(t.pty.drainFar(200), QByteArray());
    QTest::mouseClick(again->findChild<QLabel*>(QStringLiteral("sbrTerminalRules")),
                      Qt::LeftButton);
    // The once rule never fired while off, so after the click turns rules on it still answers
    // once.
    QVERIFY(t.write("login:"));
    QCOMPARE(t.pty.readFar(5), QByteArray("root\r"));
}

// Creates the application and runs every private slot as a test.
QTEST_MAIN(TerminalRulesTest)
#include "tst_terminalrules.moc"
