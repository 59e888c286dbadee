// Sends files through real terminals and reports medians of several runs:
// - the largest file whose bar counts bytes (32,766 bytes) through a serial terminal on a socat
//   pty and through a network terminal to a TCP peer on 127.0.0.1: the time until the far end
//   holds the whole file (send_file_pty, send_file_tcp);
// - a 64 MiB file the same two ways, to a far end that reads and checks everything as it
//   comes: the rate until the far end holds it all (send_file_large_tcp_rate,
//   send_file_large_pty_rate);
// - the peak memory of a process that does nothing but send that file both ways
//   (send_file_large_peak_rss, VmHWM): each run is this program started again with
//   --large-peak-rss, so nothing measured before can raise the mark.

#include "commands/sendfile.h"
#include "common/terminalrig.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace fixture;

namespace {

constexpr int kRuns = 5;
constexpr int kLargeRuns = 3;
constexpr qint64 kLargeFileBytes = 64 * 1024 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;
const char* const kPeakRssFlag = "--large-peak-rss";

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One timed send: from the call to SendFile until `received` returns the whole file.
template <typename Receive>
double TimedSend(MainWindow& main, TerminalWindow* window, const QString& path,
                 const QByteArray& bytes, Receive received, bool* whole) {
    QElapsedTimer timer;
    timer.start();
    SendFile(main, path, window);
    const QByteArray arrived = received(bytes.size());
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    *whole = *whole && arrived == bytes;
    return ms;
}

// The bytes of Pattern() from any offset on: the pattern repeats every 251 bytes.
constexpr int kPatternPeriod = 251;
constexpr int kReferenceBytes = 64 * 1024;
const QByteArray& Reference() {
    static const QByteArray reference = Pattern(kPatternPeriod + kReferenceBytes);
    return reference;
}

// Writes `size` bytes of Pattern() to `path` a piece at a time, never holding the whole file.
bool WritePatternFile(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (qint64 written = 0; written < size;) {
        const qint64 n = qMin<qint64>(kReferenceBytes, size - written);
        if (file.write(Reference().constData() + written % kPatternPeriod, n) != n)
            return false;
        written += n;
    }
    return true;
}

// A far end that keeps nothing: it counts what arrives and checks it against the pattern.
class PatternSink : public QObject {
public:
    qint64 received = 0;
    bool intact = true;

    void reset() {
        received = 0;
        intact = true;
    }
    bool waitFor(qint64 count) {
        return WaitFor([&] { return received >= count; }, 120000) && received == count && intact;
    }

protected:
    void take(const char* data, qint64 size) {
        while (size > 0) {
            const qint64 n = qMin<qint64>(size, kReferenceBytes);
            const char* expected = Reference().constData() + received % kPatternPeriod;
            intact = intact && std::memcmp(data, expected, size_t(n)) == 0;
            received += n;
            data += n;
            size -= n;
        }
    }
};

// Reads the far end of a socat pty as it becomes readable.
class PtySink final : public PatternSink {
public:
    explicit PtySink(const QString& device) {
        fd_ = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return;
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] {
            char buffer[64 * 1024];
            ssize_t n;
            while ((n = ::read(fd_, buffer, sizeof buffer)) > 0)
                take(buffer, n);
        });
    }
    ~PtySink() override {
        delete notifier_;
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

// A TCP peer on 127.0.0.1 that reads everything over its newest connection.
class TcpSink final : public PatternSink {
public:
    bool listen() {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket_ = socket;
                reset();
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    if (socket != socket_)
                        return;
                    const QByteArray bytes = socket->readAll();
                    take(bytes.constData(), bytes.size());
                });
            }
        });
        return server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    }
    quint16 port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
    QPointer<QTcpSocket> socket_;
};

// A serial terminal on its own pty pair (linked as `commPort`) and a network terminal to its
// own peer, each with a far end that checks what arrives.
struct LargeSendRig {
    SocatPty pty;
    std::unique_ptr<PtySink> ptySink;
    TcpSink tcpSink;
    TerminalWindow* serial = nullptr;
    TerminalWindow* network = nullptr;

    bool start(MainWindow& main, const SettingsSandbox& sandbox, int commPort) {
        if (!pty.start() || !sandbox.linkPort(commPort, pty.portEnd()) || !tcpSink.listen())
            return false;
        ptySink = std::make_unique<PtySink>(pty.farEnd());
        serial = OpenRecord(main, SerialRecord(commPort));
        network = OpenRecord(main, TcpRecord(tcpSink.port()));
        return ptySink->isOpen() && serial && network &&
               WaitFor([&] { return SerialPortOpen(serial) && SocketConnected(network); });
    }
};

// The rate in MiB/s of one send of `size` bytes until `sink` holds them all; 0 when the file
// did not arrive whole.
double LargeSendRate(MainWindow& main, TerminalWindow* window, const QString& path, qint64 size,
                     PatternSink& sink) {
    sink.reset();
    QElapsedTimer timer;
    timer.start();
    SendFile(main, path, window);
    if (!sink.waitFor(size))
        return 0;
    return double(size) / kMiB / (double(timer.nsecsElapsed()) / 1e9);
}

// The process's peak resident memory so far, in MiB (VmHWM); -1 when unknown.
double PeakRssMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// The child process of send_file_large_peak_rss: sends the large file once each way and
// prints its peak memory.
int RunPeakRss() {
    SettingsSandbox sandbox;
    RecordingPrompts prompts;
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("large.bin"));
    if (!WritePatternFile(path, kLargeFileBytes))
        return 1;
    LargeSendRig rig; // outlives the window, whose terminals use it
    MainWindow main;
    main.show();
    if (!rig.start(main, sandbox, kPtyCommPort))
        return 1;
    if (LargeSendRate(main, rig.network, path, kLargeFileBytes, rig.tcpSink) <= 0 ||
        LargeSendRate(main, rig.serial, path, kLargeFileBytes, *rig.ptySink) <= 0 ||
        !prompts.shown.isEmpty())
        return 1;
    std::printf("%.1f\n", PeakRssMiB());
    return 0;
}

// Runs the peak-memory child `runs` times; the peaks in MiB, empty when a run failed.
std::vector<double> PeakRssRuns(int runs) {
    std::vector<double> peaks;
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kPeakRssFlag)});
        if (!child.waitForFinished(300000) || child.exitStatus() != QProcess::NormalExit ||
            child.exitCode() != 0)
            return {};
        bool ok = false;
        const double peak = child.readAllStandardOutput().trimmed().toDouble(&ok);
        if (!ok)
            return {};
        peaks.push_back(peak);
    }
    return peaks;
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (app.arguments().contains(QLatin1String(kPeakRssFlag)))
        return RunPeakRss();

    SettingsSandbox sandbox;
    RecordingPrompts prompts;
    QTemporaryDir files;
    const QByteArray bytes = Pattern(int(kBytewiseFileSize));
    const QString path = WriteFile(files, QStringLiteral("largest.bin"), bytes);
    const QString largePath = files.filePath(QStringLiteral("large.bin"));
    if (!WritePatternFile(largePath, kLargeFileBytes)) {
        std::fprintf(stderr, "cannot write the large file\n");
        return 1;
    }

    SocatPty pty;
    if (!pty.start() || !sandbox.linkPort(kPtyCommPort, pty.portEnd())) {
        std::fprintf(stderr, "socat pty pair not available\n");
        return 1;
    }
    TcpPeer peer;
    if (!peer.listen()) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }

    LargeSendRig large; // outlives the window, whose terminals use it
    MainWindow main;
    main.show();
    TerminalWindow* serial = OpenRecord(main, SerialRecord(kPtyCommPort));
    if (!serial || !WaitFor([&] { return SerialPortOpen(serial); })) {
        std::fprintf(stderr, "the serial terminal did not open its port\n");
        return 1;
    }
    TerminalWindow* network = OpenRecord(main, TcpRecord(peer.port()));
    if (!network || !peer.accept() || !WaitFor([&] { return SocketConnected(network); })) {
        std::fprintf(stderr, "the network terminal did not connect\n");
        return 1;
    }
    if (!large.start(main, sandbox, kPtyCommPort + 1)) {
        std::fprintf(stderr, "the terminals for the large file did not open\n");
        return 1;
    }

    // The pty's far end reads while a send runs, as a device does: a send ends only once the
    // channel has written everything, and the ptys hold less than the file.
    PtySink ptySink(pty.farEnd());
    bool whole = ptySink.isOpen();
    std::vector<double> ptyTimes, tcpTimes;
    for (int run = 0; run < kRuns; ++run) {
        ptySink.reset();
        ptyTimes.push_back(TimedSend(
            main, serial, path, bytes,
            [&](int count) { return ptySink.waitFor(count) ? bytes : QByteArray(); }, &whole));
        tcpTimes.push_back(TimedSend(
            main, network, path, bytes, [&](int count) { return peer.read(count, 30000); },
            &whole));
    }
    std::vector<double> largeTcpRates, largePtyRates;
    for (int run = 0; run < kLargeRuns; ++run) {
        largeTcpRates.push_back(
            LargeSendRate(main, large.network, largePath, kLargeFileBytes, large.tcpSink));
        largePtyRates.push_back(
            LargeSendRate(main, large.serial, largePath, kLargeFileBytes, *large.ptySink));
    }
    const bool largeWhole =
        std::min(*std::min_element(largeTcpRates.begin(), largeTcpRates.end()),
                 *std::min_element(largePtyRates.begin(), largePtyRates.end())) > 0;
    if (!whole || !largeWhole || !prompts.shown.isEmpty()) {
        std::fprintf(stderr, "a send did not arrive whole\n");
        return 1;
    }
    const std::vector<double> peaks = PeakRssRuns(kLargeRuns);
    if (peaks.empty()) {
        std::fprintf(stderr, "the peak memory run failed\n");
        return 1;
    }
    std::printf("send_file_pty: %.0f ms\n", Median(ptyTimes));
    std::printf("send_file_tcp: %.0f ms\n", Median(tcpTimes));
    std::printf("send_file_large_tcp_rate: %.1f MiB/s\n", Median(largeTcpRates));
    std::printf("send_file_large_pty_rate: %.1f MiB/s\n", Median(largePtyRates));
    std::printf("send_file_large_peak_rss: %.1f MiB\n", Median(peaks));
    return 0;
}
