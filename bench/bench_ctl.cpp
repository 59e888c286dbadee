// `varnel ctl send` followed by `varnel ctl expect` against the real (Release) program: a
// serial terminal on a socat pty whose far end answers every line it gets with that line,
// again and again until the next one comes (so the expect, which counts only what arrives
// after it asked, always has an answer to find). Median and worst of the rounds.
#include "common/socatpty.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kRounds = 50;

// Spins the event loop while waiting, because the far end's notifier and repeat timer live in this
// process and must keep answering while a ctl call runs; true only when the process ended within
// the time and exited with code 0.
bool RunToEnd(QProcess& process, int timeoutMs = 30000) {
    QDeadlineTimer deadline(timeoutMs);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        process.waitForFinished(1);
    }
    return process.state() == QProcess::NotRunning && process.exitCode() == 0;
}

// 0 when `varnel ctl` with these arguments finished with exit code 0 in time, 1 otherwise.
int Ctl(const QProcessEnvironment& environment, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VARNEL_PROGRAM), QStringList{QStringLiteral("ctl")} + arguments);
    return RunToEnd(process) ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    SocatPty pty;
    QTemporaryDir appData;
    if (!pty.start() || !appData.isValid())
        return 1;
    // The program looks for its settings and port links in a Varnel folder under APPDATA, so COM1
    // there is made a link to the pty end it is to open.
    const QString folder = appData.path() + QStringLiteral("/Varnel");
    QDir().mkpath(folder + QStringLiteral("/ports"));
    QFile::link(pty.portEnd(), folder + QStringLiteral("/ports/COM1"));
    {
        QFile ini(folder + QStringLiteral("/varnel.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            return 1;
        ini.write("[Terminals]\r\nCount=1\r\nTerminal0=SERIAL|Board|COM1|115200|8|1|NONE|NONE|"
                  "ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0\r\n");
    }

    // The far end: the last line it got, said again every 2 ms.
    const int far =
        ::open(QFile::encodeName(pty.farEnd()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (far < 0)
        return 1;
    QByteArray partial;
    QByteArray answer;
    QSocketNotifier readable(far, QSocketNotifier::Read);
    // Keeps only the last complete CR-ended line as the answer: with "ping 3\rping 4\r" buffered,
    // end is 13, start is 7, the answer becomes "ping 4\r\n" and the buffer is emptied.
    QObject::connect(&readable, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(far, buffer, sizeof buffer);
        if (n <= 0)
            return;
        partial.append(buffer, n);
        // No CR yet: the line is kept until more bytes come.
        const qsizetype end = partial.lastIndexOf('\r');
        if (end < 0)
            return;
        // With only one CR, lastIndexOf gives -1, so the line starts at 0.
        const qsizetype start = partial.lastIndexOf('\r', end - 1) + 1;
        answer = partial.mid(start, end - start) + "\r\n";
        partial.remove(0, end + 1);
    });
    QTimer repeat;
    QObject::connect(&repeat, &QTimer::timeout, [&] {
        // A failed write is passed over; the timer tries again 2 ms later.
        if (!answer.isEmpty() && ::write(far, answer.constData(), size_t(answer.size())) < 0)
            return;
    });
    repeat.start(2);

    // The program must read the temporary APPDATA folder and needs no screen.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.insert(QStringLiteral("APPDATA"), appData.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VARNEL_PROGRAM), {});
    if (!program.waitForStarted())
        return 1;
    // Ready once it answers; the terminal opens its port.
    QDeadlineTimer ready(30000);
    // Each try is a whole ctl process; after 30 s without success the bench gives up with 2.
    while (Ctl(environment, {QStringLiteral("open"), QStringLiteral("Board")}) != 0) {
        if (ready.hasExpired())
            return 2;
        QThread::msleep(100);
    }

    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
        // A new number each round, so the anchored expect cannot be met by an earlier round's
        // answer still repeating.
        const QString ping = QStringLiteral("ping %1").arg(round);
        QElapsedTimer timer;
        timer.start();
        if (Ctl(environment, {QStringLiteral("send"), QStringLiteral("Board"), ping + "\\r"}) !=
                0 ||
            Ctl(environment, {QStringLiteral("expect"), QStringLiteral("Board"),
                              QLatin1Char('^') + ping + QLatin1Char('$'),
                              QStringLiteral("--timeout"), QStringLiteral("5")}) != 0) {
            std::fprintf(stderr, "round %d failed\n", round);
            return 3;
        }
        // Both ctl processes, start-up included, are in the time, in ms.
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    program.terminate();
    program.waitForFinished(10000);
    ::close(far);

    std::sort(times.begin(), times.end());
    // With 50 rounds, index 25 of the sorted times is the upper of the two middle values.
    std::printf("ctl_send_expect_ms: %.1f ms (max %.1f ms over %d rounds)\n",
                times[times.size() / 2], times.back(), kRounds);
    return 0;
}
