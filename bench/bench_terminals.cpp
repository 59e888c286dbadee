// Terminal window throughput: a TCP peer on 127.0.0.1 flooding one network terminal with text
// lines, and a pty flood into one serial terminal next to the rate at which cat drains the
// same pty (also with the views, with the control-line indicators on, with 20 rules, and into
// many terminals at once), the same flood behind ser2net (into a remote serial terminal over RFC
// 2217, and into a TCP terminal on ser2net's raw accepter), and how soon a serial terminal opens
// its port again when its device comes back. Each figure is the median of several runs.
//
// The TCP peer runs in a child process (this program started with --tcp-peer, or with
// --tcp-client when the terminal listens), so that the window's process does nothing but
// receive, as it would with a real device.

#include "app/mainwindow.h"
#include "app/navigator.h"
#include "automation/rules.h"
#include "bench/cputime.h"
#include "bench/peakrss.h"
#include "bench/tickwatch.h"
#include "channels/portlinks.h"
#include "channels/serialportservice.h"
#include "channels/socketservice.h"
#include "common/ser2netserver.h"
#include "common/settingssandbox.h"
#include "common/socatpty.h"
#include "logs/terminallog.h"
#include "terminal/networkterminalwindow.h"
#include "terminal/serialextras.h"
#include "terminal/serialterminalwindow.h"
#include "terminal/terminalrules.h"
#include "text/consolelines.h"
#include "text/viewrenderer.h"
#include "widgets/consoleview.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qsizetype kTcpFloodBytes = 64 * 1024 * 1024;
constexpr qsizetype kPtyFloodBytes = 16 * 1024 * 1024;
constexpr qsizetype kManyFloodBytes = 4 * 1024 * 1024;
constexpr int kManyTerminals = 32;
constexpr int kRuns = 3;
constexpr int kSerialPort = 201;
constexpr int kTimeoutMs = 120000;
constexpr int kReopenRounds = 20;
constexpr qsizetype kScrollbackLines = 1000000;
const QByteArray kEndMark("END-OF-FLOOD\r\n");

double MiBPerSecond(qsizetype bytes, qint64 nanoseconds) {
    return nanoseconds <= 0 ? 0.0 : double(bytes) / (1024.0 * 1024.0) / (double(nanoseconds) / 1e9);
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// `size` bytes of numbered text lines ending in CR LF, the last line being the end mark.
QByteArray TextLines(qsizetype size) {
    QByteArray data;
    data.reserve(size);
    const QByteArray body(" the quick brown fox jumps over the lazy dog 0123456789\r\n");
    for (qint64 n = 0; data.size() + 80 < size - kEndMark.size(); ++n)
        data.append(QByteArray::number(n).rightJustified(10, '0')).append(body);
    data.append(QByteArray(size - kEndMark.size() - data.size(), '-'));
    data.append(kEndMark);
    return data;
}

// The same lines as ESP-IDF logs them: level, tag and message in colour, then a reset.
QByteArray ColouredLines(qsizetype size) {
    QByteArray data;
    data.reserve(size);
    const char* const colours[] = {"\x1b[0;32m", "\x1b[0;33m", "\x1b[0;31m", "\x1b[1;36m"};
    for (qint64 n = 0; data.size() + 100 < size - kEndMark.size(); ++n) {
        data.append(colours[n % 4])
            .append("I (")
            .append(QByteArray::number(n))
            .append(") wifi: the quick brown fox jumps over the lazy dog\x1b[0m\r\n");
    }
    data.append(QByteArray(size - kEndMark.size() - data.size(), '-'));
    data.append(kEndMark);
    return data;
}

// `count` lines of 80 columns ending in CR LF, then the end mark; `coloured`, each with three
// stretches in ANSI colours (the level and tag, the message plain, a bold word at the end).
QByteArray ScreenLines(int count, bool coloured) {
    QByteArray data;
    for (int n = 0; n < count; ++n) {
        const QByteArray head = "I (" + QByteArray::number(n).rightJustified(8, '0') + ") wifi:";
        const QByteArray tail = " STATUS-OK";
        QByteArray body = " the quick brown fox jumps over the lazy dog 0123456789 ";
        body = body.leftJustified(80 - head.size() - tail.size(), '.');
        if (coloured)
            data.append("\x1b[0;32m" + head + "\x1b[0m" + body + "\x1b[1;36m" + tail +
                        "\x1b[0m\r\n");
        else
            data.append(head + body + tail + "\r\n");
    }
    data.append(kEndMark);
    return data;
}

// Writes `flood` into `connection` as fast as it can and closes it; 0 when all of it went. The
// flood is made before the window's "go", so that the clock runs only while bytes flow.
int WriteFlood(int connection, const QByteArray& flood) {
    qsizetype done = 0;
    while (done < flood.size()) {
        const ssize_t n = ::write(connection, flood.constData() + done,
                                  size_t(std::min<qsizetype>(flood.size() - done, 1 << 20)));
        if (n <= 0)
            break;
        done += n;
    }
    ::close(connection);
    return done == flood.size() ? 0 : 1;
}

// The peer: listens on 127.0.0.1, prints its port, and accepts connections until one sends
// a byte; then writes the flood into that connection and closes it.
int RunTcpPeer() {
    const QByteArray flood = TextLines(kTcpFloodBytes);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 1;
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0)
            return 1;
        char go = 0;
        if (::read(connection, &go, 1) != 1) {
            ::close(connection); // the window reconnected while it was being set up
            continue;
        }
        ::close(listener);
        return WriteFlood(connection, flood);
    }
}

// The client of a listening terminal: connects to 127.0.0.1:`port`, waits for a byte from the
// server, then writes the flood and closes.
int RunTcpClient(int port) {
    const QByteArray flood = TextLines(kTcpFloodBytes);
    const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    if (connection < 0 ||
        ::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 1;
    char go = 0;
    if (::read(connection, &go, 1) != 1)
        return 1;
    return WriteFlood(connection, flood);
}

struct TcpResult {
    double rate = 0;
    double maxTickGapMs = 0;
    bool ok = false;
};

// A network terminal flooded over TCP: as the client of a peer that floods (`listening`
// false), or listening, with the flooding peer as its one client. The clock runs from the
// window's "go" byte to the end mark in its console.
TcpResult TcpFlood(bool listening) {
    TcpResult result;
    QProcess peer;
    int port = 0;
    if (listening) {
        QTcpServer probe; // a free port
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    } else {
        peer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--tcp-peer")});
        if (!peer.waitForStarted(5000) || !peer.waitForReadyRead(10000))
            return result;
        port = peer.readLine().trimmed().toInt();
    }

    MainWindow main;
    main.resize(1400, 1000);
    main.show();
    const QString key = main.navigator()->addTerminal(
        QStringLiteral("ETHERNET|Flood|TCP|127.0.0.1|%1|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0")
            .arg(port));
    main.openTerminal(key);
    auto* window = qobject_cast<NetworkTerminalWindow*>(main.terminalWindowByTag(key));
    if (!window)
        return result;
    QElapsedTimer settle;
    settle.start();
    if (listening) {
        window->listenAction()->trigger();
        while (window->socket()->state() != SocketService::Listening && settle.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        peer.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--tcp-client"), QString::number(port)});
        if (!peer.waitForStarted(5000))
            return result;
        while (window->socket()->peers().isEmpty() && settle.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } else {
        // Let the reconnections of opening pass, then ask the standing connection for the flood.
        while (settle.elapsed() < 800 ||
               (window->socket()->state() != SocketService::Connected && settle.elapsed() < 5000))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // A listening console notes the client's coming and going around the flood.
    const auto floodShown = [window, listening] {
        return listening ? window->displayBuffer().contains(kEndMark)
                         : window->displayBuffer().endsWith(kEndMark);
    };
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 lastTick = -1;
    qint64 maxGap = 0;
    QObject::connect(window->refreshTimer(), &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastTick >= 0)
            maxGap = std::max(maxGap, now - lastTick);
        lastTick = now;
        if (floodShown())
            loop.quit();
    });
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    clock.start();
    if (!window->sendData("g"))
        return result;
    loop.exec();
    const qint64 ns = clock.nsecsElapsed();
    result.ok = floodShown();
    result.rate = MiBPerSecond(kTcpFloodBytes, ns);
    result.maxTickGapMs = double(maxGap) / 1e6;
    main.mdiArea()->closeAllSubWindows();
    peer.waitForFinished(5000);
    return result;
}

bool StartWriter(QProcess& writer, const QString& floodFile, const QString& target) {
    writer.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"), QStringLiteral("cat \"$0\" > \"$1\""), floodFile, target});
    return writer.waitForStarted(5000);
}

QString SerialFloodRecord(int port) {
    return QStringLiteral(
               "SERIAL|Flood%1|COM%1|115200|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0")
        .arg(port);
}


struct FloodResult {
    double rate = 0; // MiB/s, 0 when it failed
    double longestTickMs = 0;
    qint64 loggedBytes = -1; // with a log: the size of its file
    double cpuPerMiB = 0;    // CPU seconds of this process per MiB received
    double systemPerMiB = 0; // the part of it in the kernel
    qsizetype linesHeld = 0; // lines the first console holds at the end (history and live)
    int consolesPainted = 0; // consoles painted while the flood ran
    double repaintMs = 0;    // see TimeRepaints
    double repaintCpuMs = 0;
    int repaintRows = 0;
    QSize repaintViewport;
};

// What to do with the first window once the flood is in, before the windows close.
using FloodEnd = std::function<void(MainWindow& main, ConsoleWindow& window, FloodResult& result)>;

// `floodFile` (`bytes` long, ending in the end mark) written into each of `targets` at once,
// until every one of `windows` shows the end mark; the windows are closed after (which
// completes a log). The rate over all of them, or 0 when it failed.
FloodResult RunFlood(MainWindow& main, const std::vector<ConsoleWindow*>& windows,
                     const QStringList& targets, const QString& floodFile, qsizetype bytes,
                     const FloodEnd& atEnd = {}) {
    const auto allDone = [&windows] {
        return std::all_of(windows.begin(), windows.end(), [](const ConsoleWindow* w) {
            return w->displayBuffer().endsWith(kEndMark);
        });
    };
    QEventLoop loop;
    for (ConsoleWindow* window : windows) {
        QObject::connect(window->refreshTimer(), &QTimer::timeout, &loop, [&] {
            if (allDone())
                loop.quit();
        });
    }
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    std::vector<bool> painted(windows.size(), false);
    for (size_t i = 0; i < windows.size(); ++i) {
        QObject::connect(windows[i]->view(), &ConsoleView::aboutToPaint, &loop,
                         [&painted, i] { painted[i] = true; });
    }
    std::vector<std::unique_ptr<QProcess>> writers;
    TickWatch watch;
    QElapsedTimer clock;
    double systemBefore = 0;
    const double cpuBefore = ProcessCpuSeconds(&systemBefore);
    clock.start();
    for (const QString& target : targets) {
        writers.push_back(std::make_unique<QProcess>());
        if (!StartWriter(*writers.back(), floodFile, target))
            return {};
    }
    loop.exec();
    const qint64 ns = clock.nsecsElapsed();
    double systemAfter = 0;
    const double cpuSeconds = ProcessCpuSeconds(&systemAfter) - cpuBefore;
    const bool ok = allDone();
    for (auto& writer : writers)
        writer->waitForFinished(5000);
    FloodResult result;
    if (ok) {
        const qsizetype total = bytes * qsizetype(targets.size());
        result.rate = MiBPerSecond(total, ns);
        result.longestTickMs = watch.longestMs;
        result.cpuPerMiB = cpuSeconds / (double(total) / (1024.0 * 1024.0));
        result.systemPerMiB = (systemAfter - systemBefore) / (double(total) / (1024.0 * 1024.0));
        result.linesHeld = windows.front()->lines().lineCount();
        result.consolesPainted = int(std::count(painted.begin(), painted.end(), true));
        if (atEnd)
            atEnd(main, *windows.front(), result);
    }
    main.mdiArea()->closeAllSubWindows();
    return result;
}

// How the terminals of a pty flood are set up.
struct FloodSetup {
    ViewOptions options;      // what their consoles show
    int count = 1;            // terminals, each on its own pty
    bool tiled = false;       // tiled so that every console shows
    bool linesShown = false;  // with the control-line indicators
    QString logPath;          // a text log of the first one
    qsizetype scrollback = 0; // lines each console keeps beyond its buffer
    QSize mainSize{1400, 1000};
    QList<Rule> rules; // on every terminal
    FloodEnd atEnd;
};

// 20 regular-expression rules of the kind that watch a log for alarms: none matches the flood.
QList<Rule> AlarmRules() {
    QList<Rule> rules;
    for (int i = 0; i < 20; ++i) {
        Rule rule;
        rule.match = RuleMatchKind::RegularExpression;
        rule.pattern = QStringLiteral("ALARM%1 code=(\\d+)").arg(i);
        RuleAction action;
        action.text = QStringLiteral("ack\r");
        rule.actions = {action};
        rules.append(rule);
    }
    return rules;
}

// `floodFile` (`bytes` long, ending in the end mark) into serial terminals at once, each on
// its own pty, set up as `setup` says.
FloodResult PtyFlood(const QString& floodFile, qsizetype bytes, const FloodSetup& setup = {}) {
    const int count = setup.count;
    const QString& logPath = setup.logPath;
    SettingsSandbox sandbox;
    std::vector<std::unique_ptr<SocatPty>> ptys;
    for (int i = 0; i < count; ++i) {
        ptys.push_back(std::make_unique<SocatPty>());
        if (!ptys.back()->start() || !sandbox.linkPort(kSerialPort + i, ptys.back()->portEnd()))
            return {};
    }
    MainWindow main;
    main.resize(setup.mainSize);
    main.show();
    std::vector<ConsoleWindow*> windows;
    for (int i = 0; i < count; ++i) {
        const QString key = main.navigator()->addTerminal(SerialFloodRecord(kSerialPort + i));
        main.openTerminal(key);
        auto* window = qobject_cast<SerialTerminalWindow*>(main.terminalWindowByTag(key));
        if (!window)
            return {};
        window->setViewOptions(setup.options);
        window->setScrollbackLines(setup.scrollback);
        window->lineActions()->linesShown()->setChecked(setup.linesShown);
        window->terminalRules()->setRules(setup.rules, false);
        if (!logPath.isEmpty() && !window->startLog(logPath))
            return {};
        windows.push_back(window);
    }
    // Opened, each window lies on the one before; tiled (Tile Vertically, as the user gets it),
    // every console is in view: 32 windows at their minimum width overlap, so each shows its
    // left part. (QMdiArea::tileSubWindows would instead grow the main window to a grid of
    // windows at their minimum size, far beyond a screen.) The flood counts the consoles that
    // painted.
    if (setup.tiled)
        main.tileVertically();
    QStringList targets;
    for (const auto& pty : ptys)
        targets.append(pty->farEnd());
    FloodResult result = RunFlood(main, windows, targets, floodFile, bytes, setup.atEnd);
    if (result.rate > 0 && !logPath.isEmpty())
        result.loggedBytes = QFileInfo(logPath).size();
    return result;
}

// The pty flood behind a ser2net of our own on 127.0.0.1: into a serial terminal whose COM
// number stands for the server (RFC 2217), or into a TCP terminal on ser2net's raw accepter.
FloodResult Ser2NetFlood(const QString& floodFile, qsizetype bytes,
                         Ser2NetServer::Accepter accepter) {
    SettingsSandbox sandbox;
    SocatPty pty;
    Ser2NetServer server(accepter);
    const bool remoteSerial = accepter == Ser2NetServer::Accepter::Rfc2217;
    if (!pty.start() || !server.start(pty.portEnd()) ||
        (remoteSerial && !AssignRemotePort(kSerialPort, server.server())))
        return {};
    MainWindow main;
    main.resize(1400, 1000);
    main.show();
    const QString record = remoteSerial
                               ? SerialFloodRecord(kSerialPort)
                               : QStringLiteral("ETHERNET|Flood|TCP|127.0.0.1|%1|ASCII <CR>|ASCII "
                                                "<CR+LF>|0|-1|-1|-1|-1|0")
                                     .arg(server.port());
    const QString key = main.navigator()->addTerminal(record);
    main.openTerminal(key);
    auto* window = qobject_cast<ConsoleWindow*>(main.terminalWindowByTag(key));
    if (!window)
        return {};
    // Connected (an empty send is refused until then), and the port set up.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 800 || (!window->sendData(QByteArray()) && settle.elapsed() < 5000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return RunFlood(main, {window}, {pty.farEnd()}, floodFile, bytes);
}

// The window maximised in its main window, then the median time of a full, synchronous
// repaint of its console (viewport()->repaint()), ms, and the median CPU time of this thread
// for it (which other programs on the machine do not lengthen), with the rows drawn and the
// viewport's size.
void TimeRepaints(MainWindow& main, ConsoleWindow& window, FloodResult& result) {
    constexpr int kRepaints = 50;
    QMdiSubWindow* sub = nullptr;
    for (QMdiSubWindow* s : main.mdiArea()->subWindowList()) {
        if (s->widget() == &window)
            sub = s;
    }
    if (!sub)
        return;
    sub->showMaximized();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QWidget* viewport = window.view()->viewport();
    for (int i = 0; i < 5; ++i) // glyph caches filled
        viewport->repaint();
    std::vector<double> times;
    std::vector<double> cpuTimes;
    for (int i = 0; i < kRepaints; ++i) {
        QElapsedTimer clock;
        const double cpuBefore = ThreadCpuSeconds();
        clock.start();
        viewport->repaint();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        cpuTimes.push_back((ThreadCpuSeconds() - cpuBefore) * 1e3);
    }
    result.repaintMs = Median(times);
    result.repaintCpuMs = Median(cpuTimes);
    result.repaintRows = window.view()->rowsPainted();
    result.repaintViewport = viewport->size();
}

// Points the link `path` at `target` in one step, as a device's by-id link appears.
bool ReplaceLink(const QString& target, const QString& path) {
    const QString fresh = path + QStringLiteral(".new");
    QFile::remove(fresh);
    return QFile::link(target, fresh) &&
           ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) == 0;
}

// How long a serial terminal whose device went away takes to open the port again once the
// device is back: from the moment the device's link is in place again (COMn leads through it,
// as through a /dev/serial/by-id link) to the port open, ms, one figure per round.
std::vector<double> SerialReopenTimes() {
    SettingsSandbox sandbox;
    QTemporaryDir devices;
    const QString adapter = devices.filePath(QStringLiteral("adapter"));
    SocatPty ptys[2];
    if (!ptys[0].start() || !QFile::link(ptys[0].portEnd(), adapter) ||
        !sandbox.linkPort(kSerialPort, adapter))
        return {};
    MainWindow main;
    main.resize(1400, 1000);
    main.show();
    const QString key = main.navigator()->addTerminal(SerialFloodRecord(kSerialPort));
    main.openTerminal(key);
    auto* window = qobject_cast<SerialTerminalWindow*>(main.terminalWindowByTag(key));
    if (!window || !window->serialPort()->isOpen())
        return {};
    const auto runEvents = [](int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    };
    std::vector<double> times;
    for (int round = 0; round < kReopenRounds; ++round) {
        SocatPty& gone = ptys[round % 2];
        SocatPty& back = ptys[(round + 1) % 2];
        gone.stop();
        QElapsedTimer waited;
        waited.start();
        while (window->serialPort()->isOpen() && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!back.start())
            return {};
        // Somewhere in the watch's period, as a user would plug the adapter back in.
        runEvents(50 + 37 * (round % 5));
        if (window->serialPort()->isOpen() || !ReplaceLink(back.portEnd(), adapter))
            return {};
        QElapsedTimer sinceBack;
        sinceBack.start();
        while (!window->serialPort()->isOpen() && sinceBack.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (!window->serialPort()->isOpen())
            return {};
        times.push_back(double(sinceBack.nsecsElapsed()) / 1e6);
    }
    main.mdiArea()->closeAllSubWindows();
    return times;
}

// `cat` reading the pty into a file: the yardstick of the plain flood, its rate and its CPU
// seconds per MiB (*cpuPerMiB, and *systemPerMiB for the kernel's part).
double PtyCat(const QString& floodFile, const QString& outFile, double* cpuPerMiB,
              double* systemPerMiB) {
    SocatPty pty;
    if (!pty.start())
        return 0;
    QProcess reader;
    reader.setStandardOutputFile(outFile, QIODevice::Truncate);
    reader.start(QStringLiteral("cat"), {pty.portEnd()});
    if (!reader.waitForStarted(5000))
        return 0;
    QThread::msleep(100); // cat opens the device before the flood starts
    QProcess writer;
    QElapsedTimer clock;
    clock.start();
    if (!StartWriter(writer, floodFile, pty.farEnd()))
        return 0;
    qsizetype size = 0;
    while (clock.elapsed() < kTimeoutMs && (size = QFileInfo(outFile).size()) < kPtyFloodBytes)
        QThread::usleep(200);
    const qint64 ns = clock.nsecsElapsed();
    double system = 0;
    const double cpu = OtherProcessCpuSeconds(pid_t(reader.processId()), &system);
    const double mib = double(kPtyFloodBytes) / (1024.0 * 1024.0);
    *cpuPerMiB = cpu / mib;
    *systemPerMiB = system / mib;
    reader.kill();
    reader.waitForFinished(5000);
    writer.waitForFinished(5000);
    return size >= kPtyFloodBytes ? MiBPerSecond(kPtyFloodBytes, ns) : 0;
}

// A full repaint of a maximised console in a 1920x1080 main window, full of 80-column lines:
// plain, in the ANSI view with coloured lines and in the hex view. Prints the median of
// several runs; false when a flood failed.
bool PrintRepaints(const QTemporaryDir& work) {
    ViewOptions ansi;
    ansi.ansi = true;
    ViewOptions hex;
    hex.mode = ViewMode::Hex;
    const struct {
        const char* name;
        bool coloured;
        ViewOptions options;
    } kinds[] = {{"console_repaint_ms", false, {}},
                 {"console_repaint_ansi_ms", true, ansi},
                 {"console_repaint_hex_ms", false, hex}};
    for (const auto& kind : kinds) {
        const QString path = work.filePath(QStringLiteral("screen.txt"));
        const QByteArray lines = ScreenLines(2000, kind.coloured);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(lines) != lines.size())
            return false;
        file.close();
        FloodSetup setup;
        setup.options = kind.options;
        setup.mainSize = QSize(1920, 1080);
        setup.atEnd = TimeRepaints;
        std::vector<double> times;
        std::vector<double> cpuTimes;
        FloodResult last;
        for (int run = 0; run < kRuns; ++run) {
            last = PtyFlood(path, lines.size(), setup);
            if (last.rate <= 0 || last.repaintRows == 0) {
                std::printf("%s: failed\n", kind.name);
                return false;
            }
            times.push_back(last.repaintMs);
            cpuTimes.push_back(last.repaintCpuMs);
        }
        std::printf("%s: %.2f ms (CPU %.2f ms; %d rows, viewport %dx%d)\n",
                    kind.name, Median(times), Median(cpuTimes), last.repaintRows,
                    last.repaintViewport.width(), last.repaintViewport.height());
        std::fflush(stdout);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--tcp-peer") == 0)
        return RunTcpPeer();
    if (argc > 2 && std::strcmp(argv[1], "--tcp-client") == 0)
        return RunTcpClient(std::atoi(argv[2]));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // --pty-only skips the TCP part (for profiling the serial path alone); --many-only runs only
    // the many-terminals part; --serial-lines-only only the control-line and reopen figures;
    // --rfc2217-only only the floods behind ser2net; --tcp-only only the TCP figures (client
    // and server); --console-only the plain, logged and scrollback floods and the repaints;
    // --rules-only the plain flood and the flood with rules.
    const bool consoleOnly = argc > 1 && std::strcmp(argv[1], "--console-only") == 0;
    const bool linesOnly = argc > 1 && std::strcmp(argv[1], "--serial-lines-only") == 0;
    const bool manyOnly = argc > 1 && std::strcmp(argv[1], "--many-only") == 0;
    const bool rfc2217Only = argc > 1 && std::strcmp(argv[1], "--rfc2217-only") == 0;
    const bool tcpOnly = argc > 1 && std::strcmp(argv[1], "--tcp-only") == 0;
    const bool rulesOnly = argc > 1 && std::strcmp(argv[1], "--rules-only") == 0;
    const bool ptyOnly = manyOnly || linesOnly || rfc2217Only || consoleOnly || rulesOnly ||
                         (argc > 1 && std::strcmp(argv[1], "--pty-only") == 0);
    for (const bool listening : {false, true}) {
        const char* name = listening ? "tcp_server_flood" : "tcp_flood";
        std::vector<double> rates;
        std::vector<double> gaps;
        for (int run = 0; run < kRuns && !ptyOnly; ++run) {
            const TcpResult r = TcpFlood(listening);
            if (!r.ok) {
                std::printf("%s_rate: failed\n", name);
                return 1;
            }
            rates.push_back(r.rate);
            gaps.push_back(r.maxTickGapMs);
        }
        if (!ptyOnly) {
            std::printf("%s_rate: %.1f MiB/s\n", name, Median(rates));
            std::printf("%s_max_tick_gap: %.1f ms\n", name, Median(gaps));
            if (!listening)
                std::printf("tcp_flood_peak_rss: %.1f MiB\n", double(PeakRssKiB()) / 1024.0);
            std::fflush(stdout);
        }
    }
    if (tcpOnly)
        return 0;

    QTemporaryDir work;
    const QString floodFile = work.filePath(QStringLiteral("flood.txt"));
    const QByteArray flood = TextLines(kPtyFloodBytes);
    {
        QFile file(floodFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(flood) != kPtyFloodBytes)
            return 1;
    }
    const qsizetype floodLines = flood.count("\r\n");
    std::vector<double> ptyRates;
    std::vector<double> ptyCpu;
    std::vector<double> ptySystem;
    std::vector<double> linesRates;
    std::vector<double> catRates, catCpu, catSystem;
    std::vector<double> logRates;
    std::vector<double> logShares; // the logged flood's rate over the plain one's, per run
    std::vector<double> logCpu;
    std::vector<double> fillRates;
    std::vector<double> fillShares; // the scrollback flood's rate over the plain one's, per run
    std::vector<double> rulesRates;
    std::vector<double> rulesShares; // the flood with rules over the plain one, per run
    qsizetype fewestKept = floodLines;
    qint64 lostBytes = 0;
    for (int run = 0; run < kRuns && !manyOnly && !rfc2217Only; ++run) {
        const FloodResult plain = PtyFlood(floodFile, kPtyFloodBytes);
        ptyRates.push_back(plain.rate);
        ptyCpu.push_back(plain.cpuPerMiB);
        ptySystem.push_back(plain.systemPerMiB);
        if (!linesOnly && !consoleOnly) {
            FloodSetup rulesSetup;
            rulesSetup.rules = AlarmRules();
            const FloodResult ruled = PtyFlood(floodFile, kPtyFloodBytes, rulesSetup);
            rulesRates.push_back(ruled.rate);
            rulesShares.push_back(plain.rate > 0 ? ruled.rate / plain.rate : 0);
        }
        if (rulesOnly)
            continue;
        FloodSetup logSetup;
        logSetup.logPath = work.filePath(QStringLiteral("flood.log"));
        const FloodResult logged = PtyFlood(floodFile, kPtyFloodBytes, logSetup);
        logRates.push_back(logged.rate);
        logShares.push_back(ptyRates.back() > 0 ? logged.rate / ptyRates.back() : 0);
        logCpu.push_back(logged.cpuPerMiB);
        lostBytes = std::max(lostBytes, kPtyFloodBytes - logged.loggedBytes);
        QFile::remove(logSetup.logPath);
        if (!consoleOnly) {
            FloodSetup linesSetup;
            linesSetup.linesShown = true;
            linesRates.push_back(PtyFlood(floodFile, kPtyFloodBytes, linesSetup).rate);
        }
        if (!linesOnly) {
            FloodSetup fillSetup;
            fillSetup.scrollback = kScrollbackLines;
            const FloodResult filled = PtyFlood(floodFile, kPtyFloodBytes, fillSetup);
            fillRates.push_back(filled.rate);
            fillShares.push_back(ptyRates.back() > 0 ? filled.rate / ptyRates.back() : 0);
            // The console's last line is the empty one after the final line break.
            fewestKept = std::min(fewestKept, filled.linesHeld - 1);
        }
        if (!linesOnly && !consoleOnly) {
            double cpu = 0, system = 0;
            catRates.push_back(
                PtyCat(floodFile, work.filePath(QStringLiteral("cat.out")), &cpu, &system));
            catCpu.push_back(cpu);
            catSystem.push_back(system);
        }
    }
    if (!manyOnly && !rfc2217Only) {
        std::printf("pty_flood_rate: %.1f MiB/s\n", Median(ptyRates));
        if (!rulesRates.empty())
            std::printf("pty_flood_rules_rate: %.1f MiB/s (%.2f of pty_flood_rate in the same "
                        "run; 20 regular-expression rules)\n",
                        Median(rulesRates), Median(rulesShares));
        if (rulesOnly)
            return 0;
        std::printf("pty_flood_cpu_per_mib: %.4f s/MiB (%.4f of it in the kernel)\n",
                    Median(ptyCpu), Median(ptySystem));
        if (!consoleOnly)
            std::printf("pty_flood_lines_rate: %.1f MiB/s\n", Median(linesRates));
        std::printf("log_flood_rate: %.1f MiB/s (%.2f of pty_flood_rate in the same run)\n",
                    Median(logRates), Median(logShares));
        std::printf("log_flood_cpu_per_mib: %.4f s/MiB\n", Median(logCpu));
        std::printf("log_flood_lost_bytes: %lld\n", static_cast<long long>(lostBytes));
        if (!linesOnly) {
            std::printf("scrollback_fill_rate: %.1f MiB/s (%.2f of pty_flood_rate in the same "
                        "run)\n",
                        Median(fillRates), Median(fillShares));
            // Every line of the flood fits: the fewest any run kept, of those sent.
            std::printf("scrollback_fill_lines_kept: %lld (of %lld lines sent)\n",
                        static_cast<long long>(fewestKept), static_cast<long long>(floodLines));
        }
        if (!linesOnly && !consoleOnly) {
            std::printf("pty_cat_rate: %.1f MiB/s\n", Median(catRates));
            std::printf("pty_cat_cpu_per_mib: %.4f s/MiB (%.4f of it in the kernel)\n",
                        Median(catCpu), Median(catSystem));
        }
        std::fflush(stdout);
    }
    if (consoleOnly)
        return PrintRepaints(work) ? 0 : 1;
    if (!manyOnly && !rfc2217Only) {
        const std::vector<double> reopen = SerialReopenTimes();
        if (reopen.empty())
            std::printf("serial_reopen_ms: failed\n");
        else
            std::printf("serial_reopen_ms: %.0f ms (median of %zu; longest %.0f ms)\n",
                        Median(reopen), reopen.size(), *std::max_element(reopen.begin(), reopen.end()));
        std::fflush(stdout);
    }
    if (linesOnly)
        return 0;

    // The pty flood behind ser2net: a remote serial terminal (RFC 2217), and a TCP terminal on
    // the same server's raw accepter beside it.
    if (!manyOnly && Ser2NetServer::installed()) {
        const struct {
            const char* name;
            Ser2NetServer::Accepter accepter;
        } remotes[] = {{"rfc2217", Ser2NetServer::Accepter::Rfc2217},
                       {"rfc2217_raw", Ser2NetServer::Accepter::Raw}};
        for (const auto& remote : remotes) {
            std::vector<double> remoteRates;
            std::vector<double> remoteGaps;
            for (int run = 0; run < kRuns; ++run) {
                const FloodResult r = Ser2NetFlood(floodFile, kPtyFloodBytes, remote.accepter);
                remoteRates.push_back(r.rate);
                remoteGaps.push_back(r.longestTickMs);
            }
            std::printf("%s_flood_rate: %.1f MiB/s\n", remote.name, Median(remoteRates));
            std::printf("%s_flood_max_tick_gap: %.1f ms\n", remote.name, Median(remoteGaps));
            std::fflush(stdout);
        }
    }
    if (rfc2217Only)
        return 0;

    // The same flood with the other views (a coloured payload for ANSI).
    const QString colouredFile = work.filePath(QStringLiteral("coloured.txt"));
    {
        QFile file(colouredFile);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(ColouredLines(kPtyFloodBytes)) != kPtyFloodBytes)
            return 1;
    }
    struct ViewRun {
        const char* name;
        const char* rateFigure;
        ViewOptions options;
        const QString* file;
    };
    ViewOptions hex;
    hex.mode = ViewMode::Hex;
    ViewOptions utf8;
    utf8.mode = ViewMode::Utf8;
    ViewOptions stamps;
    stamps.timestamps = TimestampMode::TimeOfDay;
    ViewOptions ansi;
    ansi.ansi = true;
    const ViewRun views[] = {{"hex", "pty_flood_hex_rate", hex, &floodFile},
                             {"utf8", "pty_flood_utf8_rate", utf8, &floodFile},
                             {"timestamp", "pty_flood_timestamp_rate", stamps, &floodFile},
                             {"ansi", "pty_flood_ansi_rate", ansi, &colouredFile}};
    for (const ViewRun& view : manyOnly ? std::vector<ViewRun>() : std::vector<ViewRun>(std::begin(views), std::end(views))) {
        std::vector<double> viewRates;
        std::vector<double> viewGaps;
        std::vector<double> viewCpu;
        for (int run = 0; run < kRuns; ++run) {
            FloodSetup setup;
            setup.options = view.options;
            const FloodResult r = PtyFlood(*view.file, kPtyFloodBytes, setup);
            viewRates.push_back(r.rate);
            viewGaps.push_back(r.longestTickMs);
            viewCpu.push_back(r.cpuPerMiB);
        }
        const double plainRate = Median(ptyRates);
        std::printf("%s: %.1f MiB/s (%.2f of pty_flood_rate in the same run)\n",
                    view.rateFigure, Median(viewRates),
                    plainRate > 0 ? Median(viewRates) / plainRate : 0.0);
        std::printf("pty_flood_%s_max_tick_gap: %.1f ms\n", view.name, Median(viewGaps));
        if (view.options.mode == ViewMode::Hex)
            std::printf("pty_flood_hex_cpu_per_mib: %.4f s/MiB\n", Median(viewCpu));
        std::fflush(stdout);
    }
    std::printf("pty_flood_views_peak_rss: %.1f MiB\n", double(PeakRssKiB()) / 1024.0);
    if (!manyOnly && !PrintRepaints(work))
        return 1;

    // Many terminals at once: 32 serial terminals, each flooded with 4 MiB at the same time.
    const QString smallFile = work.filePath(QStringLiteral("small.txt"));
    {
        QFile file(smallFile);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(TextLines(kManyFloodBytes)) != kManyFloodBytes)
            return 1;
    }
    std::vector<double> manyRates;
    std::vector<double> manyGaps;
    std::vector<double> shownConsoles; // consoles painted during the flood
    std::vector<double> manyCpu;
    FloodSetup many;
    many.count = kManyTerminals;
    for (int run = 0; run < kRuns; ++run) {
        const FloodResult r = PtyFlood(smallFile, kManyFloodBytes, many);
        manyRates.push_back(r.rate);
        manyGaps.push_back(r.longestTickMs);
        shownConsoles.push_back(r.consolesPainted);
        manyCpu.push_back(r.cpuPerMiB);
    }
    const double untiledRate = Median(manyRates);
    std::printf("many_terminals_rate: %.1f MiB/s\n", untiledRate);
    std::printf("many_terminals_max_tick_gap: %.1f ms\n", Median(manyGaps));
    std::printf("many_terminals_consoles_painted: %.0f of %d\n", Median(shownConsoles),
                kManyTerminals);
    std::printf("many_terminals_cpu_per_mib: %.4f s/MiB\n", Median(manyCpu));
    std::fflush(stdout);
    manyRates.clear();
    manyGaps.clear();
    shownConsoles.clear();
    manyCpu.clear();
    many.tiled = true;
    for (int run = 0; run < kRuns; ++run) {
        const FloodResult r = PtyFlood(smallFile, kManyFloodBytes, many);
        manyRates.push_back(r.rate);
        manyGaps.push_back(r.longestTickMs);
        shownConsoles.push_back(r.consolesPainted);
        manyCpu.push_back(r.cpuPerMiB);
    }
    std::printf("many_terminals_tiled_rate: %.1f MiB/s (%.2f of many_terminals_rate in the same "
                "run)\n",
                Median(manyRates), untiledRate > 0 ? Median(manyRates) / untiledRate : 0.0);
    std::printf("many_terminals_tiled_max_tick_gap: %.1f ms\n", Median(manyGaps));
    std::printf("many_terminals_tiled_consoles_painted: %.0f of %d\n", Median(shownConsoles),
                kManyTerminals);
    std::printf("many_terminals_tiled_cpu_per_mib: %.4f s/MiB\n", Median(manyCpu));
    std::printf("many_terminals_peak_rss: %.1f MiB\n", double(PeakRssKiB()) / 1024.0);
    return 0;
}
