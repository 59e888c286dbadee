// How soon a rule answers: a serial terminal on a socat pty pair with a rule that answers
// "login:" with "root\r". Another thread plays the device at the far end: it writes a prompt
// and times, with blocking reads, until the answer is there; the window's thread does nothing
// but run its event loop. rule_latency_ms is the median and the longest of 1,000 rounds (the
// way through socat, both ways, included); rule_latency_p99_ms the 99th percentile.

#include "app/mainwindow.h"
#include "app/navigator.h"
#include "automation/rules.h"
#include "channels/serialportservice.h"
#include "common/settingssandbox.h"
#include "common/socatpty.h"
#include "terminal/serialterminalwindow.h"
#include "terminal/terminalrules.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kRounds = 1000;
constexpr int kWarmUp = 20;
constexpr int kSerialPort = 211;
constexpr int kRoundTimeoutMs = 2000;

// The far end, raw and blocking, for the device's thread.
int OpenDevice(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

// Writes the prompt and reads until `answer` came; the time in ms, or a negative value when
// it did not come in time.
double Round(int fd, const QByteArray& prompt, const QByteArray& answer) {
    QElapsedTimer clock;
    clock.start();
    if (::write(fd, prompt.constData(), size_t(prompt.size())) != prompt.size())
        return -1;
    QByteArray got;
    char buffer[256];
    while (!got.endsWith(answer)) {
        fd_set read;
        FD_ZERO(&read);
        FD_SET(fd, &read);
        timeval wait{0, 100 * 1000};
        if (::select(fd + 1, &read, nullptr, nullptr, &wait) > 0) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, n);
        }
        if (clock.elapsed() > kRoundTimeoutMs)
            return -1;
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SettingsSandbox sandbox;
    SocatPty pty;
    if (!pty.start() || !sandbox.linkPort(kSerialPort, pty.portEnd())) {
        std::printf("rule_latency_ms: failed (no pty pair)\n");
        return 1;
    }
    MainWindow main;
    main.resize(1400, 1000);
    main.show();
    const QString key = main.navigator()->addTerminal(
        QStringLiteral("SERIAL|Device|COM%1|115200|8|1|NONE|NONE|ASCII <CR>|ASCII "
                       "<CR+LF>|0|-1|-1|-1|-1|0")
            .arg(kSerialPort));
    main.openTerminal(key);
    auto* window = qobject_cast<SerialTerminalWindow*>(main.terminalWindowByTag(key));
    QElapsedTimer settle;
    settle.start();
    while (window && !window->serialPort()->isOpen() && settle.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!window || !window->serialPort()->isOpen()) {
        std::printf("rule_latency_ms: failed (the port did not open)\n");
        return 1;
    }
    Rule rule;
    rule.pattern = QStringLiteral("login:");
    RuleAction answer;
    answer.text = QStringLiteral("root\r");
    rule.actions = {answer};
    window->terminalRules()->setRules({rule}, false);

    const int fd = OpenDevice(pty.farEnd());
    if (fd < 0) {
        std::printf("rule_latency_ms: failed (the far end did not open)\n");
        return 1;
    }
    std::vector<double> times;
    std::atomic<bool> done{false};
    bool failed = false;
    std::thread device([&] {
        for (int i = 0; i < kWarmUp + kRounds && !failed; ++i) {
            const double ms = Round(fd, "\r\nDevice 1.0\r\nlogin:", "root\r");
            failed = ms < 0;
            if (i >= kWarmUp)
                times.push_back(ms);
        }
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    device.join();
    ::close(fd);
    if (failed) {
        std::printf("rule_latency_ms: failed (no answer within %d ms)\n", kRoundTimeoutMs);
        return 1;
    }
    std::sort(times.begin(), times.end());
    std::printf("rule_latency_ms: %.2f ms (max %.2f ms over %d rounds)\n", times[times.size() / 2],
                times.back(), kRounds);
    // The longest rounds are the ones a busy machine delays; the 99th percentile tells.
    std::printf("rule_latency_p99_ms: %.2f ms\n", times[times.size() * 99 / 100]);
    return 0;
}
