// Terminal logs and the timeline as a user runs them: serial terminals on socat ptys flooded
// by a writer process, network terminals on UDP peers on 127.0.0.1, the commands in the
// Options menu answered through recorded prompts.

#include "channels/serialportservice.h"
#include "logs/terminallog.h"
#include "logs/timelinelog.h"
#include "model/inipath.h"
#include "model/terminalrecord.h"
#include "terminal/networkterminalwindow.h"
#include "terminal/serialterminalwindow.h"

#include "common/filesizelimit.h"
#include "common/socatpty.h"
#include "terminal/terminalfixture.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

namespace {

constexpr int kPort = 7;
const QByteArray kEndMark("END-OF-FLOOD\r\n");

QString SerialRecord(const QString& name = QStringLiteral("Bench")) {
    return QStringLiteral(
               "SERIAL|%1|COM%2|115200|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0")
        .arg(name)
        .arg(kPort);
}

QString UdpRecord(quint16 port, const QString& name) {
    return QStringLiteral("ETHERNET|%1|UDP|127.0.0.1|%2|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0")
        .arg(name)
        .arg(port);
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Numbered text lines ending in CR LF, `size` bytes with the end mark last.
QByteArray FloodLines(qsizetype size) {
    QByteArray lines;
    lines.reserve(size);
    for (int n = 0; lines.size() < size - kEndMark.size() - 40; ++n)
        lines += "line " + QByteArray::number(n) + " of the flood, some text to fill it\r\n";
    return lines + kEndMark;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

// Writes the file to the pty's far end from another process, as a device would send it.
bool Flood(SocatPty& pty, const QString& file, QProcess& writer) {
    writer.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"), QStringLiteral("cat \"$0\" > \"$1\""), file, pty.farEnd()});
    return writer.waitForStarted(5000);
}

QString Panel(const ConsoleWindow* window, const char* name) {
    const auto* panel = window->findChild<QLabel*>(QLatin1String(name));
    return panel && panel->isVisibleTo(window) ? panel->text() : QString();
}

QAction* Action(QWidget* window, const char* name) {
    return window->findChild<QAction*>(QLatin1String(name));
}

struct SerialLogFixture : TerminalFixture {
    SocatPty pty;
    QTemporaryDir files;
    bool ready = false;
    SerialLogFixture() { ready = pty.start() && sandbox.linkPort(kPort, pty.portEnd()); }
};

// A network window on a UDP peer of its own.
struct UdpTerminal {
    QUdpSocket peer;
    NetworkTerminalWindow* window = nullptr;
    quint16 windowPort = 0;
    QString key;
    bool open(TerminalFixture& f, const QString& name) {
        if (!peer.bind(QHostAddress::LocalHost, 0))
            return false;
        window = f.open<NetworkTerminalWindow>(UdpRecord(peer.localPort(), name), &key);
        return window && (windowPort = WindowUdpPort(window, peer)) != 0;
    }
    bool send(const QByteArray& bytes) {
        const qsizetype before = window->rawLog().bytes().size();
        peer.writeDatagram(bytes, QHostAddress::LocalHost, windowPort);
        return QTest::qWaitFor(
            [&] { return window->rawLog().bytes().size() >= before + bytes.size(); }, 3000);
    }
};

} // namespace

Q_DECLARE_METATYPE(UserPrompts::ExistingFile)

class LoggingTest : public QObject {
    Q_OBJECT
private slots:
    void floodLoggedWhole_data();
    void floodLoggedWhole();
    void fullDiskStopsTheLogNotTheTerminal();
    void logFromTheMenuRememberedAndCompleteAtExit();
    void logOnOpenKeepsAnEarlierFileOfTheSameName();
    void existingLogFileIsAskedAbout_data();
    void existingLogFileIsAskedAbout();
    void existingTimelineFileIsAskedAbout_data() { existingLogFileIsAskedAbout_data(); }
    void existingTimelineFileIsAskedAbout();
    void timelineOfTwoTerminals();
    void timelineReadsBytesAsTheViewDoes();
};

void LoggingTest::floodLoggedWhole_data() {
    QTest::addColumn<bool>("text");
    QTest::newRow("raw") << false;
    QTest::newRow("text as shown") << true;
}

// 16 MiB through a serial terminal whose console keeps only the last 64,000 bytes: the log has
// every byte (raw) or every line (text), whatever the console cut.
void LoggingTest::floodLoggedWhole() {
    QFETCH(bool, text);
    SerialLogFixture f;
    QVERIFY(f.ready);
    auto* window = f.open<SerialTerminalWindow>(SerialRecord());
    QVERIFY(window);
    if (text)
        Action(window, "actLogText")->trigger();
    const QString path = f.files.filePath(QStringLiteral("flood.log"));
    QVERIFY(window->startLog(path));
    QVERIFY(Panel(window, "sbrTerminalLog").startsWith(QStringLiteral("Log: flood.log, ")));

    const QByteArray flood = FloodLines(16 * 1024 * 1024);
    const QString floodFile = f.files.filePath(QStringLiteral("flood.bin"));
    QVERIFY(WriteFile(floodFile, flood));
    QProcess writer;
    QVERIFY(Flood(f.pty, floodFile, writer));
    QTRY_VERIFY_WITH_TIMEOUT(window->displayBuffer().endsWith(kEndMark), 120000);
    QVERIFY(WaitForRefresh(window));
    QVERIFY(window->displayBuffer().size() <= 64000); // the console kept only its last part
    writer.waitForFinished(5000);
    window->stopLog();
    QVERIFY(!window->log()->isOn());
    const QByteArray logged = ReadAll(path);
    QCOMPARE(logged.size(), flood.size()); // the flood's lines end in CR LF, as text lines do
    QVERIFY(logged == flood);
}

void LoggingTest::fullDiskStopsTheLogNotTheTerminal() {
    SerialLogFixture f;
    QVERIFY(f.ready);
    auto* window = f.open<SerialTerminalWindow>(SerialRecord());
    QVERIFY(window);
    const QString path = f.files.filePath(QStringLiteral("full.log"));
    const QByteArray flood = FloodLines(512 * 1024);
    const QString floodFile = f.files.filePath(QStringLiteral("flood.bin"));
    QVERIFY(WriteFile(floodFile, flood));
    QProcess writer;
    {
        FileSizeLimit limit(64 * 1024);
        QVERIFY(window->startLog(path));
        QVERIFY(Flood(f.pty, floodFile, writer));
        QTRY_VERIFY_WITH_TIMEOUT(!window->log()->isOn(), 20000);
    }
    QCOMPARE(f.prompts.shown.size(), 1);
    QVERIFY2(f.prompts.shown.at(0).text.startsWith(QStringLiteral("Logging to ") + path +
                                                   QStringLiteral(" stopped: ")),
             qPrintable(f.prompts.shown.at(0).text));
    QVERIFY(Panel(window, "sbrTerminalLog").startsWith(QStringLiteral("Log stopped: ")));
    QVERIFY(Action(window, "actLogStart")->isEnabled());
    // The terminal goes on receiving; the file holds the flood's start, as far as it fitted.
    QTRY_VERIFY_WITH_TIMEOUT(window->displayBuffer().endsWith(kEndMark), 20000);
    QVERIFY(window->serialPort()->isOpen());
    QCOMPARE(ReadAll(path), flood.left(64 * 1024));
}

void LoggingTest::logFromTheMenuRememberedAndCompleteAtExit() {
    TerminalFixture f;
    UdpTerminal t;
    QVERIFY(t.open(f, QStringLiteral("PLC 1/2")));
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("plc.log"));

    // Start: the file dialog offers a new file named after the terminal in the logs folder.
    f.prompts.fileAnswers = {path};
    Action(t.window, "actLogStart")->trigger();
    QCOMPARE(f.prompts.fileDialogs.size(), 1);
    const QString offered = f.prompts.fileDialogs.at(0).text;
    QVERIFY2(offered.startsWith(LogFolder() + QStringLiteral("/PLC 1_2-")), qPrintable(offered));
    QVERIFY(QFileInfo(LogFolder()).isDir());
    // Logs hold what was typed, passwords too: the folder is the user's alone.
    QCOMPARE(QFileInfo(LogFolder()).permissions() &
                 ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(t.window->log()->isOn());
    QVERIFY(!Action(t.window, "actLogStart")->isEnabled());
    QVERIFY(t.send("one\r\n"));
    QTRY_COMPARE(Panel(t.window, "sbrTerminalLog"), QStringLiteral("Log: plc.log, 5 bytes"));
    Action(t.window, "actLogStop")->trigger();
    QCOMPARE(ReadAll(path), QByteArray("one\r\n"));
    QCOMPARE(Panel(t.window, "sbrTerminalLog"), QString());
    QVERIFY(t.send("not logged\r\n"));

    // Text, appended, and started whenever the terminal opens: remembered for the terminal.
    Action(t.window, "actLogText")->trigger();
    Action(t.window, "actLogAppend")->trigger();
    Action(t.window, "actLogOnOpen")->trigger();
    const QJsonObject extras = f.main->terminalExtras(t.key);
    QCOMPARE(extras.value("logFormat").toString(), QStringLiteral("text"));
    QVERIFY(extras.value("logAppend").toBool() && extras.value("logOnOpen").toBool());
    QCOMPARE(extras.value("logFile").toString(), path);
    SubWindowOf(t.window)->close();
    f.main->openTerminal(t.key);
    auto* again = qobject_cast<NetworkTerminalWindow*>(f.main->terminalWindowByTag(t.key));
    QVERIFY(again);
    QVERIFY(again->log()->isOn());
    QCOMPARE(again->log()->path(), path);
    t.window = again;
    t.windowPort = WindowUdpPort(again, t.peer);
    QVERIFY(t.windowPort != 0);
    QVERIFY(t.send("two\x01\r\n"));
    QVERIFY(t.send("three"));
    // The program ends at once after the last bytes: they are in the file all the same.
    f.main->close();
    QCOMPARE(ReadAll(path), QByteArray("one\r\ntwo\xE2\x80\xA2\r\nthree"));
}

// A terminal that logs whenever it opens and is opened again within the same second gets the
// same file name: the earlier log is gone on with, never emptied.
void LoggingTest::logOnOpenKeepsAnEarlierFileOfTheSameName() {
    TerminalFixture f;
    UdpTerminal t;
    QVERIFY(t.open(f, QStringLiteral("Probe")));
    Action(t.window, "actLogOnOpen")->trigger();
    SubWindowOf(t.window)->close();
    // Whichever second the terminal opens in, an earlier log of that name is there.
    QVERIFY(CreateFolderPath(LogFolder()));
    const QDateTime now = QDateTime::currentDateTime();
    QStringList earlier;
    for (int second = 0; second < 3; ++second) {
        earlier << DefaultLogPath(LogFolder(), QStringLiteral("Probe"), now.addSecs(second));
        QVERIFY(WriteFile(earlier.last(), "earlier\r\n"));
    }
    f.main->openTerminal(t.key);
    auto* again = qobject_cast<NetworkTerminalWindow*>(f.main->terminalWindowByTag(t.key));
    QVERIFY(again);
    QVERIFY(again->log()->isOn());
    QVERIFY(earlier.contains(again->log()->path()));
    t.window = again;
    t.windowPort = WindowUdpPort(again, t.peer);
    QVERIFY(t.send("later\r\n"));
    again->stopLog();
    QCOMPARE(ReadAll(again->log()->path()), QByteArray("earlier\r\nlater\r\n"));
}

void LoggingTest::existingLogFileIsAskedAbout_data() {
    QTest::addColumn<UserPrompts::ExistingFile>("answer");
    QTest::addColumn<QByteArray>("file"); // after "new" came in
    QTest::newRow("replace") << UserPrompts::ExistingFile::Replace << QByteArray("new\r\n");
    QTest::newRow("append") << UserPrompts::ExistingFile::Append << QByteArray("old\r\nnew\r\n");
    QTest::newRow("cancel") << UserPrompts::ExistingFile::Cancel << QByteArray("old\r\n");
}

// A log started on a file that is there, with "Append to the log file" off: the user says
// whether it is replaced or appended to, or starts no log.
void LoggingTest::existingLogFileIsAskedAbout() {
    QFETCH(UserPrompts::ExistingFile, answer);
    QFETCH(QByteArray, file);
    TerminalFixture f;
    UdpTerminal t;
    QVERIFY(t.open(f, QStringLiteral("PLC")));
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("plc.log"));
    QVERIFY(WriteFile(path, "old\r\n"));

    f.prompts.fileAnswers = {path};
    f.prompts.existingFileAnswers = {answer};
    Action(t.window, "actLogStart")->trigger();
    QCOMPARE(f.prompts.shown.size(), 1);
    QCOMPARE(f.prompts.shown.at(0).text,
             QStringLiteral("The log file %1 already exists.\nReplace it, or append the new log "
                            "to it?")
                 .arg(path));
    const bool started = answer != UserPrompts::ExistingFile::Cancel;
    QCOMPARE(t.window->log()->isOn(), started);
    QCOMPARE(Action(t.window, "actLogStart")->isEnabled(), !started);
    QVERIFY(t.send("new\r\n"));
    Action(t.window, "actLogStop")->trigger();
    QCOMPARE(ReadAll(path), file);
    // The answer was for this file only: the check stays as it was.
    QVERIFY(!Action(t.window, "actLogAppend")->isChecked());
}

// The timeline started on a file that is there asks the same question as a terminal's log.
void LoggingTest::existingTimelineFileIsAskedAbout() {
    QFETCH(UserPrompts::ExistingFile, answer);
    TerminalFixture f;
    UdpTerminal t;
    QVERIFY(t.open(f, QStringLiteral("PLC")));
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("timeline.log"));
    QVERIFY(WriteFile(path, "old\r\n"));

    f.prompts.fileAnswers = {path};
    f.prompts.existingFileAnswers = {answer};
    f.main->findChild<QAction*>(QStringLiteral("actTimelineStart"))->trigger();
    QCOMPARE(f.prompts.shown.size(), 1);
    QVERIFY(f.prompts.shown.at(0).text.startsWith(QStringLiteral("The log file %1 already exists.")
                                                     .arg(path)));
    const bool started = answer != UserPrompts::ExistingFile::Cancel;
    QCOMPARE(f.main->timeline()->isOn(), started);
    QVERIFY(t.send("new\r\n"));
    if (started)
        QTRY_VERIFY(ReadAll(path).endsWith("[PLC] < new\r\n"));
    f.main->findChild<QAction*>(QStringLiteral("actTimelineStop"))->trigger();
    const QByteArray file = ReadAll(path);
    QCOMPARE(file.startsWith("old\r\n"), answer != UserPrompts::ExistingFile::Replace);
    QCOMPARE(file.contains("new"), started);
}

// Two terminals' lines in one file, in the order they came, sent lines marked.
void LoggingTest::timelineOfTwoTerminals() {
    TerminalFixture f;
    UdpTerminal a;
    UdpTerminal b;
    QVERIFY(a.open(f, QStringLiteral("Sensor")));
    QVERIFY(b.open(f, QStringLiteral("Gateway")));
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("timeline.log"));
    f.prompts.fileAnswers = {path};
    f.main->findChild<QAction*>(QStringLiteral("actTimelineStart"))->trigger();
    QVERIFY(f.main->timeline()->isOn());
    QVERIFY(
        f.prompts.fileDialogs.at(0).text.startsWith(LogFolder() + QStringLiteral("/timeline-")));

    QVERIFY(a.send("t=21.5\r\n"));
    QVERIFY(b.send("link up\r\n"));
    // Typed into the gateway's console: a sent line.
    f.main->mdiArea()->setActiveSubWindow(SubWindowOf(b.window));
    TypeInto(b.window, QStringLiteral("status\r"));
    QVERIFY(a.send("t=21.6\r\n"));
    f.main->findChild<QAction*>(QStringLiteral("actTimelineStop"))->trigger();
    QVERIFY(!f.main->timeline()->isOn());
    QVERIFY(a.send("after the stop\r\n"));

    QList<QByteArray> lines = ReadAll(path).split('\n');
    QCOMPARE(lines.takeLast(), QByteArray());
    QStringList rest;
    for (const QByteArray& line : lines) {
        QVERIFY2(line.endsWith('\r'), line.constData());
        QCOMPARE(line.at(2), ':'); // HH:MM:SS.mmm first
        rest.append(QString::fromUtf8(line.mid(13).chopped(1)));
    }
    QCOMPARE(rest, QStringList({"[Sensor] < t=21.5", "[Gateway] < link up", "[Gateway] > status",
                                "[Sensor] < t=21.6"}));
}

// A terminal's timeline lines read its bytes as its view does: the Text view in the code page
// (a device's 0xB0 is a degree sign), the UTF-8 view as UTF-8, the hex view as hex.
void LoggingTest::timelineReadsBytesAsTheViewDoes() {
    TerminalFixture f;
    UdpTerminal t;
    QVERIFY(t.open(f, QStringLiteral("Probe")));
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("timeline.log"));
    QVERIFY(f.main->startTimeline(path));
    QVERIFY(t.send("25 \xB0"
                   "C\r\n"));
    ViewOptions options;
    options.mode = ViewMode::Utf8;
    t.window->setViewOptions(options);
    QVERIFY(t.send("26 \xC2\xB0"
                   "C\r\n"));
    options.mode = ViewMode::Hex;
    t.window->setViewOptions(options);
    QVERIFY(t.send("OK\xB0\r\n"));
    f.main->findChild<QAction*>(QStringLiteral("actTimelineStop"))->trigger();

    QStringList lines;
    for (const QByteArray& line : ReadAll(path).split('\n')) {
        if (!line.isEmpty())
            lines.append(QString::fromUtf8(line.mid(13).chopped(1)));
    }
    QCOMPARE(lines, QStringList({QStringLiteral("[Probe] < 25 \u00B0C"),
                                 QStringLiteral("[Probe] < 26 \u00B0C"),
                                 QStringLiteral("[Probe] < 4F 4B B0")}));
}

QTEST_MAIN(LoggingTest)
#include "tst_logging.moc"
