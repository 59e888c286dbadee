// Terminal window throughput: a TCP peer on 127.0.0.1 flooding one network terminal with text
// lines, and a pty flood into one serial terminal next to the rate at which cat drains the
// same pty. Each figure is the median of several runs.
//
// The TCP peer runs in a child process (this program started with --tcp-peer), so that the
// window's process does nothing but receive, as it would with a real device.

#include "app/mainwindow.h"
#include "app/navigator.h"
#include "common/settingssandbox.h"
#include "common/socatpty.h"
#include "terminal/networkterminalwindow.h"
#include "terminal/serialterminalwindow.h"
#include "terminal/socketservice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMdiArea>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qsizetype kTcpFloodBytes = 64 * 1024 * 1024;
constexpr qsizetype kPtyFloodBytes = 16 * 1024 * 1024;
constexpr int kRuns = 3;
constexpr int kSerialPort = 201;
constexpr int kTimeoutMs = 120000;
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

qint64 PeakRssKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// The peer: listens on 127.0.0.1, prints its port, and accepts connections until one sends
// a byte; then writes the flood into that connection as fast as it can and closes it.
int RunTcpPeer() {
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
    const QByteArray flood = TextLines(kTcpFloodBytes);
    for (;;) {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0)
            return 1;
        char go = 0;
        if (::read(connection, &go, 1) != 1) {
            ::close(connection); // the window reconnected while it was being set up
            continue;
        }
        qsizetype done = 0;
        while (done < flood.size()) {
            const ssize_t n = ::write(connection, flood.constData() + done,
                                      size_t(std::min<qsizetype>(flood.size() - done, 1 << 20)));
            if (n <= 0)
                break;
            done += n;
        }
        ::close(connection);
        ::close(listener);
        return done == flood.size() ? 0 : 1;
    }
}

struct TcpResult {
    double rate = 0;
    double maxTickGapMs = 0;
    bool ok = false;
};

TcpResult TcpFlood() {
    TcpResult result;
    QProcess peer;
    peer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--tcp-peer")});
    if (!peer.waitForStarted(5000) || !peer.waitForReadyRead(10000))
        return result;
    const int port = peer.readLine().trimmed().toInt();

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
    // Let the reconnections of opening pass, then ask the standing connection for the flood.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 800 ||
           (window->socket()->state() != SocketService::Connected && settle.elapsed() < 5000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 lastTick = -1;
    qint64 maxGap = 0;
    QObject::connect(window->refreshTimer(), &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastTick >= 0)
            maxGap = std::max(maxGap, now - lastTick);
        lastTick = now;
        if (window->displayBuffer().endsWith(kEndMark))
            loop.quit();
    });
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    clock.start();
    if (!window->sendData("g"))
        return result;
    loop.exec();
    const qint64 ns = clock.nsecsElapsed();
    result.ok = window->displayBuffer().endsWith(kEndMark);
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

double PtyFlood(const QString& floodFile) {
    SettingsSandbox sandbox;
    SocatPty pty;
    if (!pty.start() || !sandbox.linkPort(kSerialPort, pty.portEnd()))
        return 0;
    MainWindow main;
    main.resize(1400, 1000);
    main.show();
    const QString key = main.navigator()->addTerminal(
        QStringLiteral(
            "SERIAL|Flood|COM%1|115200|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0")
            .arg(kSerialPort));
    main.openTerminal(key);
    auto* window = qobject_cast<SerialTerminalWindow*>(main.terminalWindowByTag(key));
    if (!window)
        return 0;
    QEventLoop loop;
    QObject::connect(window->refreshTimer(), &QTimer::timeout, &loop, [&] {
        if (window->displayBuffer().endsWith(kEndMark))
            loop.quit();
    });
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    QProcess writer;
    QElapsedTimer clock;
    clock.start();
    if (!StartWriter(writer, floodFile, pty.farEnd()))
        return 0;
    loop.exec();
    const qint64 ns = clock.nsecsElapsed();
    const bool ok = window->displayBuffer().endsWith(kEndMark);
    writer.waitForFinished(5000);
    main.mdiArea()->closeAllSubWindows();
    return ok ? MiBPerSecond(kPtyFloodBytes, ns) : 0;
}

double PtyCat(const QString& floodFile, const QString& outFile) {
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
    reader.kill();
    reader.waitForFinished(5000);
    writer.waitForFinished(5000);
    return size >= kPtyFloodBytes ? MiBPerSecond(kPtyFloodBytes, ns) : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--tcp-peer") == 0)
        return RunTcpPeer();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // --pty-only skips the TCP part (for profiling the serial path alone).
    const bool ptyOnly = argc > 1 && std::strcmp(argv[1], "--pty-only") == 0;
    std::vector<double> rates;
    std::vector<double> gaps;
    for (int run = 0; run < kRuns && !ptyOnly; ++run) {
        const TcpResult r = TcpFlood();
        if (!r.ok) {
            std::printf("tcp_flood_rate: failed\n");
            return 1;
        }
        rates.push_back(r.rate);
        gaps.push_back(r.maxTickGapMs);
    }
    if (!ptyOnly) {
        std::printf("tcp_flood_rate: %.1f MiB/s\n", Median(rates));
        std::printf("tcp_flood_max_tick_gap: %.1f ms\n", Median(gaps));
        std::printf("tcp_flood_peak_rss: %.1f MiB\n", double(PeakRssKiB()) / 1024.0);
        std::fflush(stdout);
    }

    QTemporaryDir work;
    const QString floodFile = work.filePath(QStringLiteral("flood.txt"));
    {
        QFile file(floodFile);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(TextLines(kPtyFloodBytes)) != kPtyFloodBytes)
            return 1;
    }
    std::vector<double> ptyRates;
    std::vector<double> catRates;
    for (int run = 0; run < kRuns; ++run) {
        ptyRates.push_back(PtyFlood(floodFile));
        catRates.push_back(PtyCat(floodFile, work.filePath(QStringLiteral("cat.out"))));
    }
    std::printf("pty_flood_rate: %.1f MiB/s\n", Median(ptyRates));
    std::printf("pty_cat_rate: %.1f MiB/s\n", Median(catRates));
    return 0;
}
