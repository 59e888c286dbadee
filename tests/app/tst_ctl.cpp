// `varnel ctl` against the real program: a serial terminal "Board" on a socat pty and a
// network terminal "Net", driven from the command line and from a raw socket.

#include "app/controlserver.h"
#include "common/runningprogram.h"
#include "common/socatpty.h"
#include "common/transferrig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// The real program and socat are involved, so waits are longer than in the unit tests.
constexpr int kWaitMs = 30000;

// Board's port is COM1, which initTestCase links to the socat pty's port end in the settings
// folder's ports folder.
const QByteArray kBoard =
    "SERIAL|Board|COM1|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0";
// Net is never opened by these tests; it serves to check what only a serial or open terminal may
// do.
const QByteArray kNet = "ETHERNET|Net|TCP|127.0.0.1|9|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0";

struct Ctl {
    // Stays -1 when the run did not end within the wait; result sets -2 for a run that did not
    // exit normally, otherwise the exit code.
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// `varnel ctl ARGUMENTS` run to its end, the event loop turning meanwhile (for a far-end
// program of this process).
class CtlRun {
public:
    // The process starts at once and runs on its own, so a test can drive the far end while the
    // call waits.
    CtlRun(const QProcessEnvironment& environment, const QStringList& arguments) {
        process_.setProcessEnvironment(environment);
        process_.start(QStringLiteral(VARNEL_PROGRAM),
                       QStringList{QStringLiteral("ctl")} + arguments);
    }
    // A run still going when the object dies, for example after a failed check, is killed so it
    // does not outlive the test.
    ~CtlRun() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    // On timeout the Ctl comes back with status -1 and no output.
    Ctl result(int timeoutMs = kWaitMs) {
        Ctl ctl;
        if (!QTest::qWaitFor([this] { return !running(); }, timeoutMs))
            return ctl;
        ctl.status = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -2;
        ctl.out = process_.readAllStandardOutput();
        ctl.err = process_.readAllStandardError();
        return ctl;
    }

private:
    QProcess process_;
};

// Whether the process holds a descriptor of `device` (a link is followed to the device).
bool HoldsDevice(qint64 pid, const QString& device) {
    // canonicalFilePath follows any chain of links, so a port reached through a link still matches
    // the device a descriptor points to.
    const QString target = QFileInfo(device).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        // Each entry under /proc/PID/fd is a link to what that descriptor is open on.
        if (fd.symLinkTarget() == target)
            return true;
    }
    return false;
}

// Finds the terminal named `name` in the result array of a list --json answer; gives an empty
// object if the JSON does not parse, has no result, or no terminal has that name.
QJsonObject Entry(const QByteArray& listJson, const QString& name) {
    const QJsonArray terminals =
        QJsonDocument::fromJson(listJson).object().value("result").toArray();
    for (const QJsonValue& each : terminals) {
        if (each.toObject().value("name").toString() == name)
            return each.toObject();
    }
    return {};
}

} // namespace

class CtlTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void listOpenClose();
    void send_data();
    void send();
    void expectMatchesWhatArrivesAfterTheCall();
    void expectTimesOut();
    void releaseLetsAnotherProgramOpenThePort();
    void logStartAndStop();
    void transferSendsAFile();
    void badInput_data();
    void badInput();
    void rawSocketGarbageIsAnswered();
    void clientThatLeavesWhileWaiting();
    void clientThatNeverReadsIsDropped();
    void noProgramRunning();

private:
    // Each call is a separate `varnel ctl` process talking to the one program started in
    // initTestCase.
    Ctl ctl(const QStringList& arguments, int timeoutMs = kWaitMs) {
        return CtlRun(environment_, arguments).result(timeoutMs);
    }

    // Stands in for APPDATA for both the program and ctl, so both find the same settings folder.
    QTemporaryDir appData_;
    // Holds the log and transfer files the tests make.
    QTemporaryDir files_;
    QProcessEnvironment environment_;
    // The program opens the pty's port end as Board's port; the test reads and writes its far end.
    SocatPty pty_;
    // One program runs for the whole test case; every test talks to it.
    RunningProgram program_;
};

void CtlTest::initTestCase() {
    if (QStandardPaths::findExecutable("socat").isEmpty())
        QSKIP("socat is not installed");
    QVERIFY(pty_.start());
    QVERIFY(pty_.writeFar(QByteArray())); // the test holds the far end open throughout
    const QString folder = appData_.path() + "/Varnel";
    QVERIFY(QDir().mkpath(folder + "/ports"));
    // COM1 in the ports folder is a link to the pty's port end.
    QVERIFY(QFile::link(pty_.portEnd(), folder + "/ports/COM1"));
    QFile ini(folder + "/varnel.ini");
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // Two terminals, in CR LF lines: Terminal0 is Board and Terminal1 is Net.
    ini.write("[Terminals]\r\nCount=2\r\nTerminal0=" + kBoard + "\r\nTerminal1=" + kNet + "\r\n");
    ini.close();
    QProcessEnvironment environment = RunningProgram::Environment();
    environment.insert("APPDATA", appData_.path());
    QVERIFY(program_.start(environment));
    // `varnel ctl` runs without any display.
    environment_ = environment;
    // Only ctl's environment loses the display variables; the program keeps the ones it started
    // with.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment_.remove(name);
    // Tests can only begin once the program is ready.
    QVERIFY(program_.waitUntilReady());
}

// Every test starts with Board open and holding its port, and nothing waiting at the far end.
void CtlTest::init() {
    QVERIFY(program_.isRunning());
    // A test may leave Board closed or released; open reopens it and take claims the port again,
    // and take's output must show the port open.
    const Ctl open = ctl({"open", "Board"});
    QCOMPARE(open.status, 0);
    const Ctl take = ctl({"take", "Board"});
    QCOMPARE(take.status, 0);
    QVERIFY2(take.out.contains("PORT:OPEN"), take.out.constData());
    // Bytes left at the far end by an earlier test would otherwise be read by the next one.
    pty_.drainFar();
}

void CtlTest::cleanupTestCase() {
    // Nothing to stop if the program has already gone.
    if (!program_.isRunning())
        return;
    // SIGTERM lets the program exit on its own, and the test checks that it does.
    program_.signal(SIGTERM);
    QVERIFY(program_.waitForExit());
}

void CtlTest::listOpenClose() {
    // Closed first, so the JSON list shows Board closed with an empty status.
    QCOMPARE(ctl({"close", "Board"}).status, 0);
    Ctl list = ctl({"list", "--json"});
    QCOMPARE(list.status, 0);
    QCOMPARE(Entry(list.out, "Board"),
             (QJsonObject{{"name", "Board"}, {"kind", "serial"}, {"open", false}, {"status", ""}}));
    QCOMPARE(Entry(list.out, "Net").value("kind").toString(), QString("network"));

    const Ctl open = ctl({"open", "Board"});
    QCOMPARE(open.status, 0);
    // open prints Board's status line exactly.
    QCOMPARE(open.out,
             QByteArray("COM1,9600,N,8,1,0,TX:ASCII <CR>,RX:ASCII <CR+LF>,0,PORT:OPEN\n"));
    list = ctl({"list"});
    QCOMPARE(list.status, 0);
    // Without --json each terminal is a compact JSON line with sorted keys; only the start is
    // compared because the status goes on.
    QVERIFY2(list.out.contains("{\"kind\":\"serial\",\"name\":\"Board\",\"open\":true,\"status\":"
                               "\"COM1,9600,N,8,1,0,"),
             list.out.constData());
    // Two terminals in the settings give two lines.
    QCOMPARE(list.out.count('\n'), 2); // one line a terminal

    QCOMPARE(ctl({"close", "Board"}).status, 0);
    QCOMPARE(Entry(ctl({"list", "--json"}).out, "Board").value("open").toBool(), false);
    // Closed, it holds the port no longer.
    QVERIFY(!HoldsDevice(program_.process().processId(), pty_.portEnd()));
}

void CtlTest::send_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("far");
    QTest::newRow("text") << QStringList{"send", "Board", "ATZ"} << QByteArray("ATZ");
    QTest::newRow("escapes") << QStringList{"send", "Board", "AT\\r\\n\\x41\\\\"}
                             << QByteArray("AT\r\nA\\");
    // The length 4 keeps the leading NUL byte in the expected bytes.
    QTest::newRow("hex") << QStringList{"send", "Board", "--hex", "00 41 0d ff"}
                         << QByteArray("\x00\x41\x0d\xff", 4);
}

void CtlTest::send() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, far);
    const Ctl sent = ctl(arguments);
    QCOMPARE(sent.status, 0);
    // The count is of bytes sent, so the hex row expects "sent 4 bytes".
    QCOMPARE(sent.out, QByteArray("sent ") + QByteArray::number(far.size()) + " bytes\n");
    // readFar takes exactly as many bytes as were sent from the far end.
    QCOMPARE(pty_.readFar(far.size()), far);
}

void CtlTest::expectMatchesWhatArrivesAfterTheCall() {
    // A line that came before the call is no match.
    QVERIFY(pty_.writeFar("READY 1\r\n"));
    // The pause lets READY 1 reach the program before the expect call starts.
    QTest::qWait(300);
    // The pattern is anchored, so only a whole line of READY and digits matches; the timeout is 20
    // seconds.
    CtlRun expect(environment_, {"expect", "Board", "^READY \\d+$", "--timeout", "20"});
    // The far end says it again and again until the call has it.
    int n = 42;
    while (expect.running() && n < 42 + 100) {
        QVERIFY(pty_.writeFar("noise READY\r\nREADY " + QByteArray::number(n++) + "\r\n"));
        QTest::qWait(100);
    }
    const Ctl done = expect.result();
    QCOMPARE(done.status, 0);
    // The match must be one of the later lines, never READY 1.
    QVERIFY2(done.out.startsWith("READY ") && done.out != "READY 1\n", done.out.constData());
    // Only the matched line is printed.
    QVERIFY(done.out.endsWith('\n') && done.out.count('\n') == 1);

    // --text finds the plain text anywhere.
    CtlRun text(environment_, {"expect", "Board", "a.b", "--text", "--timeout", "20"});
    while (text.running()) {
        QVERIFY(pty_.writeFar("aXb a.b\r\n"));
        QTest::qWait(100);
    }
    QCOMPARE(text.result().out, QByteArray("a.b\n"));
}

void CtlTest::expectTimesOut() {
    // A timeout gives status 1, apart from the status 2 of errors.
    const Ctl plain = ctl({"expect", "Board", "never", "--timeout", "0.3"});
    QCOMPARE(plain.status, 1);
    QCOMPARE(plain.err, QByteArray("varnel ctl: timed out\n"));
    // With --json the program's answer is printed on standard output as it came, under the id 1
    // that ctl gave its request.
    const Ctl json = ctl({"expect", "Board", "never", "--timeout", "0.3", "--json"});
    QCOMPARE(json.status, 1);
    QCOMPARE(json.out,
             QByteArray("{\"error\":\"timed out\",\"id\":1,\"ok\":false,\"timedOut\":true}"
                        "\n"));
}

void CtlTest::releaseLetsAnotherProgramOpenThePort() {
    // release closes the port and sets a status saying it was released.
    const Ctl released = ctl({"release", "Board"});
    QCOMPARE(released.status, 0);
    QVERIFY2(released.out.contains("PORT:CLOSED; released for another program"),
             released.out.constData());
    // Longer than the lost-device watch takes to look again: it does not grab the port back.
    QTest::qWait(1500);
    // After the wait the status still ends with the release note, and the program holds no
    // descriptor of the device.
    QVERIFY(Entry(ctl({"list", "--json"}).out, "Board")
                .value("status")
                .toString()
                .endsWith("PORT:CLOSED; released for another program"));
    QVERIFY(!HoldsDevice(program_.process().processId(), pty_.portEnd()));
    // Opened as another program would; O_NOCTTY keeps the pty from becoming the test's controlling
    // terminal.
    const int fd = ::open(QFile::encodeName(pty_.portEnd()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "flash", 5), 5);
    ::close(fd);
    // What the other program wrote reaches the far end, so the port was really free.
    QCOMPARE(pty_.readFar(5), QByteArray("flash"));

    // take reopens the port: the program holds the device again and sends go through.
    const Ctl taken = ctl({"take", "Board"});
    QCOMPARE(taken.status, 0);
    QVERIFY2(taken.out.endsWith(",PORT:OPEN\n"), taken.out.constData());
    QVERIFY(HoldsDevice(program_.process().processId(), pty_.portEnd()));
    QCOMPARE(ctl({"send", "Board", "back"}).status, 0);
    QCOMPARE(pty_.readFar(4), QByteArray("back"));
}

void CtlTest::logStartAndStop() {
    const QString path = files_.filePath("board.log");
    {
        // A file that is there is never replaced unasked: the log goes on after it.
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier log\n");
    }
    // The log is started on the file that already exists.
    const Ctl started = ctl({"log", "Board", "start", path});
    QCOMPARE(started.status, 0);
    QCOMPARE(started.out, "logging to " + path.toUtf8() + "\n");
    QVERIFY(pty_.writeFar("logged line\r\n"));
    // The pause lets the line reach the log before it is stopped.
    QTest::qWait(500);
    QCOMPARE(ctl({"log", "Board", "stop"}).status, 0);
    // This line arrives after the stop and must not be in the file.
    QVERIFY(pty_.writeFar("after the log\r\n"));
    QTest::qWait(300);
    QFile log(path);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray content = log.readAll();
    QVERIFY2(content.startsWith("earlier log\n") && content.contains("logged line") &&
                 !content.contains("after the log"),
             content.constData());

    // A file that cannot be made is an error.
    const Ctl bad = ctl({"log", "Board", "start", files_.filePath("no/such/folder/x.log")});
    // A file that cannot be made is an error with status 2, its message on standard error.
    QCOMPARE(bad.status, 2);
    QVERIFY(bad.err.startsWith("varnel ctl: "));
}

void CtlTest::transferSendsAFile() {
    // The transfer needs a receiving program at the far end.
    if (QStandardPaths::findExecutable("rb").isEmpty())
        QSKIP("lrzsz's rb is not installed");
    QTemporaryDir far;
    const QString path = files_.filePath("fw.bin");
    QByteArray firmware;
    // i*7 wraps modulo 256, and since 7 is odd each 256 bytes run through every byte value once.
    for (int i = 0; i < 5000; ++i)
        firmware += char(i * 7);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(firmware);
    file.close();

    LrzszPeer rb;
    // rb runs on the far end of the pty and receives into its own temporary folder.
    QVERIFY(rb.start(pty_.farEnd(), {"rb"}, far.path()));
    // A relative path is the caller's, not the program's.
    QProcessEnvironment environment = environment_;
    // A QProcess of its own, because CtlRun cannot set a working directory; the relative fw.bin is
    // resolved against files_.
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(files_.path());
    process.start(VARNEL_PROGRAM, {"ctl", "transfer", "Board", "send", "ymodem", "fw.bin"});
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kWaitMs));
    const QByteArray out = process.readAllStandardOutput();
    QCOMPARE(process.exitCode(), 0);
    // The byte count is printed with a thousands separator.
    QVERIFY2(out.startsWith("YMODEM: sent fw.bin, 5,000 bytes"), out.constData());
    QVERIFY(rb.waitForSuccess(kWaitMs));
    QFile received(far.filePath("fw.bin"));
    QVERIFY(received.open(QIODevice::ReadOnly));
    QCOMPARE(received.readAll(), firmware);

    // The protocol name is checked before anything is sent.
    const Ctl unknown = ctl({"transfer", "Board", "send", "KERMIT", path});
    QCOMPARE(unknown.status, 2);
    QCOMPARE(unknown.err, QByteArray("varnel ctl: unknown protocol KERMIT\n"));

    // XMODEM receives into the one file named; nobody is there to agree to replace it.
    const Ctl over = ctl({"transfer", "Board", "receive", "xmodem", path});
    // The existing file is refused with status 2 and left unchanged.
    QCOMPARE(over.status, 2);
    QVERIFY2(over.err.contains("is there"), over.err.constData());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), firmware);
}

void CtlTest::badInput_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("error");
    // For the bad regex and bad escape rows only the prefix is fixed; badInput still demands text
    // after it.
    QTest::newRow("unknown verb") << QStringList{"reboot", "Board"}
                                  << QByteArray("varnel ctl: unknown verb\n");
    QTest::newRow("unknown terminal")
        << QStringList{"open", "Nope"} << QByteArray("varnel ctl: no terminal is named Nope\n");
    QTest::newRow("bad regex") << QStringList{"expect", "Board", "(unclosed"}
                               << QByteArray("varnel ctl: ");
    QTest::newRow("release a network terminal")
        << QStringList{"release", "Net"}
        << QByteArray("varnel ctl: only a serial terminal can release its port\n");
    QTest::newRow("take on a network terminal")
        << QStringList{"take", "Net"}
        << QByteArray("varnel ctl: only a serial terminal can take its port\n");
    QTest::newRow("send to a closed terminal")
        << QStringList{"send", "Net", "x"} << QByteArray("varnel ctl: Net is not open\n");
    QTest::newRow("bad escape") << QStringList{"send", "Board", "\\q"}
                                << QByteArray("varnel ctl: ");
}

void CtlTest::badInput() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, error);
    const Ctl done = ctl(arguments);
    // Every refusal here exits with status 2, one line on standard error and nothing on standard
    // output.
    QCOMPARE(done.status, 2);
    QVERIFY2(done.err.startsWith(error) && done.err.endsWith('\n') && done.err.count('\n') == 1,
             done.err.constData());
    // "varnel ctl: " is 12 bytes and the newline one more, so more than 13 bytes means the message
    // says something.
    QVERIFY(done.err.size() > 13);
    QVERIFY(done.out.isEmpty());
}

void CtlTest::rawSocketGarbageIsAnswered() {
    QLocalSocket socket;
    // The server name is derived from the ini path, the same way the program derives it, so the
    // test talks to it without ctl.
    socket.connectToServer(ControlServerName(appData_.path() + "/Varnel/varnel.ini"));
    QVERIFY(socket.waitForConnected(5000));
    // Writes one request and waits for one answer line, returning "no answer" if none comes.
    const auto answer = [&socket](const QByteArray& line) {
        socket.write(line);
        if (!QTest::qWaitFor([&socket] { return socket.canReadLine(); }, kWaitMs))
            return QByteArray("no answer");
        return socket.readLine();
    };
    QCOMPARE(answer("garbage\n"), QByteArray("{\"error\":\"not JSON\",\"id\":null,\"ok\":false}"
                                             "\n"));
    // A 100 KiB line is refused as too long; it was never parsed, so the id is null.
    QCOMPARE(answer(QByteArray(100 * 1024, 'x') + "\n"),
             QByteArray("{\"error\":\"line too long\",\"id\":null,\"ok\":false}"
                        "\n"));
    // The line parses, so the unknown verb is answered under its id 7.
    QCOMPARE(answer("{\"id\":7,\"verb\":\"fly\"}"
                    "\n"),
             QByteArray("{\"error\":\"unknown verb\",\"id\":7,\"ok\":false}"
                        "\n"));
    // Still usable.
    const QByteArray list = answer("{\"id\":\"a\",\"verb\":\"list\"}"
                                   "\n");
    QVERIFY2(list.startsWith("{\"id\":\"a\",\"ok\":true,\"result\":["), list.constData());
}

void CtlTest::clientThatLeavesWhileWaiting() {
    {
        QLocalSocket socket;
        socket.connectToServer(ControlServerName(appData_.path() + "/Varnel/varnel.ini"));
        QVERIFY(socket.waitForConnected(5000));
        // The request asks for a half-second wait; the socket closes at the end of the block while
        // that wait is still pending.
        socket.write(
            "{\"verb\":\"expect\",\"terminal\":\"Board\",\"text\":\"x\",\"timeout\":0.5}\n");
        QVERIFY(socket.waitForBytesWritten(5000));
        QTest::qWait(100);
    }
    // Its wait runs out, and what arrives meanwhile finds nobody to tell.
    QVERIFY(pty_.writeFar("x\r\n"));
    QTest::qWait(800);
    // The program survives and still answers another client.
    QVERIFY(program_.isRunning());
    QCOMPARE(ctl({"list"}).status, 0);
}

void CtlTest::clientThatNeverReadsIsDropped() {
    QLocalSocket hog;
    hog.connectToServer(ControlServerName(appData_.path() + "/Varnel/varnel.ini"));
    QVERIFY(hog.waitForConnected(5000));
    QByteArray requests;
    // Each write holds 1000 list requests, so the 30 writes below make 30000.
    for (int i = 0; i < 1000; ++i)
        requests += "{\"verb\":\"list\"}"
                    "\n";
    // Asks far more than it will ever read, and reads none of it.
    hog.setReadBufferSize(1);
    for (int i = 0; i < 30; ++i)
        hog.write(requests);

    // Another client is served meanwhile.
    const Ctl list = ctl({"list"});
    QCOMPARE(list.status, 0);
    QVERIFY(list.out.contains("Board"));

    // The hog was dropped with a bounded part of its answers: reading now, it finds the end.
    hog.setReadBufferSize(0);
    QByteArray answers;
    QVERIFY(QTest::qWaitFor(
        [&hog, &answers] {
            answers += hog.readAll();
            return hog.state() == QLocalSocket::UnconnectedState;
        },
        kWaitMs));
    answers += hog.readAll();
    // Fewer than 30000 answer lines show the hog was cut off before every request was answered.
    QVERIFY2(answers.count('\n') < 30000, QByteArray::number(answers.count('\n')).constData());
    // The program still serves after dropping the hog.
    QCOMPARE(ctl({"list"}).status, 0);
}

void CtlTest::noProgramRunning() {
    QTemporaryDir nobody;
    QProcessEnvironment environment = environment_;
    // No program uses this empty folder as its APPDATA, so no server answers for it.
    environment.insert("APPDATA", nobody.path());
    const Ctl done = CtlRun(environment, {"list"}).result();
    QCOMPARE(done.status, 2);
    // The message names the folder ctl looked in.
    QVERIFY2(
        done.err.startsWith("varnel ctl: Varnel is not running with " + nobody.path().toUtf8()),
        done.err.constData());
    // Asking creates no settings folder.
    QVERIFY(!QFileInfo::exists(nobody.path() + "/Varnel"));
}

QTEST_MAIN(CtlTest)
#include "tst_ctl.moc"
