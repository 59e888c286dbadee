// What a serial terminal costs while its device is lost and another program holds the device
// it could open instead: the share of one core this process uses over several seconds of
// waiting, median of several runs. The terminal's port leads through a link (as through
// /dev/serial/by-id) that is turned, after the loss, to a pty another process holds open.
//
// The holder is this program started with --hold <device>: it opens the device as a serial
// port (lock file and exclusive use) and keeps it until it is ended.

#include "app/mainwindow.h"
#include "app/navigator.h"
#include "channels/serialportservice.h"
#include "common/settingssandbox.h"
#include "common/socatpty.h"
#include "terminal/serialterminalwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMdiArea>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <stdio.h>
#include <sys/resource.h>

namespace {

constexpr int kRuns = 3;
constexpr int kSerialPort = 202;
constexpr int kMeasureMs = 5000;
constexpr int kSettleMs = 1500; // the loss seen, the link followed, the holder named

int Hold(const char* device) {
    // The device itself, not a link to it: the lock that keeps others out is the device's.
    QSerialPort port(QFileInfo(QString::fromLocal8Bit(device)).canonicalFilePath());
    if (!port.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "cannot hold %s: %s\n", device, qPrintable(port.errorString()));
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    QTimer::singleShot(10 * 60 * 1000, qApp, &QCoreApplication::quit);
    return QCoreApplication::exec();
}

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void RunEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool ReplaceLink(const QString& target, const QString& path) {
    const QString fresh = path + QStringLiteral(".new");
    QFile::remove(fresh);
    return QFile::link(target, fresh) &&
           ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) == 0;
}

// The share of one core (%) used while the terminal waits for its held device; -1 on failure.
double HeldDeviceCpuShare() {
    SettingsSandbox sandbox;
    QTemporaryDir devices;
    const QString adapter = devices.filePath(QStringLiteral("adapter"));
    SocatPty lost;
    SocatPty held;
    if (!lost.start() || !held.start() || !QFile::link(lost.portEnd(), adapter) ||
        !sandbox.linkPort(kSerialPort, adapter))
        return -1;
    MainWindow main;
    main.resize(1400, 1000);
    main.show();
    const QString key = main.navigator()->addTerminal(
        QStringLiteral("SERIAL|Held|COM%1|115200|8|1|NONE|NONE|ASCII <CR>|ASCII "
                       "<CR+LF>|0|-1|-1|-1|-1|0")
            .arg(kSerialPort));
    main.openTerminal(key);
    auto* window = qobject_cast<SerialTerminalWindow*>(main.terminalWindowByTag(key));
    if (!window || !window->serialPort()->isOpen())
        return -1;

    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--hold"), held.portEnd()});
    if (!holder.waitForReadyRead(5000) || !holder.readAll().startsWith("held"))
        return -1;

    lost.stop();
    QElapsedTimer waited;
    waited.start();
    while (window->serialPort()->isOpen() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (window->serialPort()->isOpen() || !ReplaceLink(held.portEnd(), adapter))
        return -1;
    RunEvents(kSettleMs);
    if (window->serialPort()->isOpen() ||
        !window->serialPort()->openProblem().startsWith(QStringLiteral("in use by "))) {
        std::fprintf(stderr, "the held device shows as: %s\n",
                     qPrintable(window->serialPort()->openProblem()));
        return -1;
    }

    QElapsedTimer wall;
    const double cpuBefore = ProcessCpuSeconds();
    wall.start();
    RunEvents(kMeasureMs);
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double share = 100.0 * cpu / (double(wall.nsecsElapsed()) / 1e9);

    holder.kill();
    holder.waitForFinished(5000);
    main.mdiArea()->closeAllSubWindows();
    return share;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--hold") == 0) {
        QCoreApplication app(argc, argv);
        return Hold(argv[2]);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<double> shares;
    for (int run = 0; run < kRuns; ++run) {
        const double share = HeldDeviceCpuShare();
        if (share < 0) {
            std::printf("reopen_watch_cpu: failed\n");
            return 1;
        }
        shares.push_back(share);
    }
    std::sort(shares.begin(), shares.end());
    std::printf("reopen_watch_cpu: %.2f %% (median of %d; highest %.2f %%)\n",
                shares[shares.size() / 2], kRuns, shares.back());
    return 0;
}
