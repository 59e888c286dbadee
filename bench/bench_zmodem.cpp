// ZMODEM rates over a socat pty pair, medians of several runs of 8 MiB of random bytes:
// - zmodem_send_rate: our sender into lrzsz's rz on the far end;
// - zmodem_receive_rate: lrzsz's sz on the far end into our receiver (writing a file);
// - zmodem_lrzsz_rate: sz on one end into rz on the other, the yardstick;
// - zmodem_transfer_peak_rss: this process's peak memory (VmHWM) after all of them.
// A run lasts until the sending side is done: our sender has its ZFIN answered, or sz exits
// (which it does once its ZFIN is answered), so the three rates measure the same span.

#include "common/socatpty.h"
#include "peakrss.h"
#include "transfer/zmodem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Three runs per rate; Median takes index 1 of the three sorted values.
constexpr int kRuns = 3;
// 8,388,608 bytes. main turns each run's milliseconds into 8 divided by the seconds, so 4000 ms
// gives 2.0 MiB/s.
constexpr qint64 kFileBytes = 8 * 1024 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;
// RunEngine ends its loop once the clock passes this, and LrzszRun waits this long for sz to exit.
constexpr int kLimitMs = 120000;

// Takes its argument by value, so sorting leaves the caller's vector alone. It needs at least one
// value, and main always passes kRuns of them.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Our end of the pty pair, opened raw and non-blocking.
class PortEnd {
public:
    // The pty must not become the controlling terminal, and reads and writes must return at once.
    // If open fails, fd_ stays -1, no notifiers are made and isOpen is false.
    explicit PortEnd(const QString& path) {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return;
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
        // The read notifier is live from the start. The write notifier stays off until flush
        // leaves a backlog, so it wakes the loop only while bytes wait.
        reader = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        writer = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
        writer->setEnabled(false);
    }
    ~PortEnd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }
    // One non-blocking read of up to 64 KiB. An error, EAGAIN or end of file all give an empty
    // array.
    QByteArray read() {
        char buffer[65536];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        return n > 0 ? QByteArray(buffer, n) : QByteArray();
    }
    // New bytes go behind any earlier backlog, so the order on the line is kept.
    void write(const QByteArray& bytes) {
        out_.append(bytes);
        flush();
    }
    // Writes until the pty refuses, then drops what went out. Queuing 100 000 bytes with 65 536
    // accepted leaves 34 464 and turns the write notifier on.
    void flush() {
        qsizetype done = 0;
        while (done < out_.size()) {
            const ssize_t n = ::write(fd_, out_.constData() + done, size_t(out_.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        out_.remove(0, done);
        writer->setEnabled(!out_.isEmpty());
    }
    qint64 pending() const { return out_.size(); }

    std::unique_ptr<QSocketNotifier> reader;
    std::unique_ptr<QSocketNotifier> writer;

private:
    int fd_ = -1;
    QByteArray out_;
};

// The engine on our end of `pty`, `program` on the far end; milliseconds until `done` says so,
// -1 when it failed or took too long.
double RunEngine(TransferEngine& engine, SocatPty& pty, QProcess& program,
                 const std::function<bool()>& done) {
    // The far end is bound to the program's stdin and stdout, so the lrzsz tool talks to the
    // engine through the socat pair.
    PortEnd port(pty.portEnd());
    if (!port.isOpen())
        return -1;
    program.setStandardInputFile(pty.farEnd());
    program.setStandardOutputFile(pty.farEnd());
    program.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    QEventLoop loop;
    QTimer wake;
    wake.setSingleShot(true);
    // Moves engine output into the port while the backlog is below outputWanted, polling again
    // after each take so the engine can produce more. It then stops the loop on success, failure
    // or timeout. Otherwise it arms the wake for the engine's deadline, capped at 200 ms: no
    // deadline waits 200, a deadline 50 ms ahead waits 50, and a past one waits 0.
    auto pump = [&] {
        const qint64 now = clock.elapsed();
        engine.poll(now);
        while (engine.hasOutput() && port.pending() < engine.outputWanted()) {
            port.write(engine.takeOutput());
            engine.poll(now);
        }
        if (done() || engine.state() == TransferEngine::State::Failed || now > kLimitMs) {
            loop.quit();
            return;
        }
        const qint64 at = engine.deadline();
        wake.start(at < 0 ? 200 : int(std::clamp<qint64>(at - now, 0, 200)));
    };
    // Incoming bytes are stamped with the current clock, and pump runs right away so replies go
    // out without delay.
    QObject::connect(port.reader.get(), &QSocketNotifier::activated, &loop, [&] {
        engine.receive(port.read(), clock.elapsed());
        pump();
    });
    // Draining the backlog can bring it under outputWanted, so pump may move more output.
    QObject::connect(port.writer.get(), &QSocketNotifier::activated, &loop, [&] {
        port.flush();
        pump();
    });
    // done may depend on the program having exited, as it does in ReceiveRun, so its exit also
    // pumps.
    QObject::connect(&program, &QProcess::finished, &loop, pump);
    QObject::connect(&wake, &QTimer::timeout, &loop, pump);
    program.start();
    if (!program.waitForStarted())
        return -1;
    // The clock starts only once the far program is running, which keeps process startup out of
    // the span. engine.start(0) matches this zero.
    clock.start();
    engine.start(0);
    pump();
    loop.exec();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    // Read before the far program is waited for or killed, since a killed sz would otherwise
    // satisfy ReceiveRun's done.
    const bool ok = done() && engine.state() != TransferEngine::State::Failed;
    // Let the far side finish (or stop it) before the pty goes away.
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished(2000);
    }
    return ok ? ms : -1;
}

// The sender reads from the in-memory bytes, and rz writes into a fresh temporary folder under
// source.name. The run counts only if that file matches byte for byte.
double SendRun(const QByteArray& bytes) {
    QTemporaryDir dir;
    SocatPty pty;
    if (!pty.start())
        return -1;
    TransferSource source;
    source.name = QStringLiteral("bench.bin");
    source.size = bytes.size();
    // mid returns fewer bytes when the range runs past the end.
    source.read = [&](qint64 offset, qint64 length) { return bytes.mid(offset, length); };
    ZmodemSender sender({source});
    QProcess rz;
    rz.setProgram(QStringLiteral("rz"));
    rz.setArguments({QStringLiteral("-q")});
    rz.setWorkingDirectory(dir.path());
    const double ms = RunEngine(sender, pty, rz,
                                [&] { return sender.state() == TransferEngine::State::Succeeded; });
    QFile received(dir.filePath(source.name));
    if (ms < 0 || !received.open(QIODevice::ReadOnly) || received.readAll() != bytes)
        return -1;
    return ms;
}

double ReceiveRun(const QString& path, const QByteArray& bytes) {
    QTemporaryDir dir;
    SocatPty pty;
    if (!pty.start())
        return -1;
    QFile out(dir.filePath(QStringLiteral("received.bin")));
    TransferSink sink;
    // Every announced name and size opens the same output file.
    sink.open = [&](const QString&, qint64, qint64) { return out.open(QIODevice::WriteOnly); };
    sink.write = [&](QByteArrayView data) {
        return out.write(data.data(), data.size()) == data.size();
    };
    sink.close = [&](bool) { out.close(); };
    ZmodemReceiver receiver(sink);
    QProcess sz;
    sz.setProgram(QStringLiteral("sz"));
    sz.setArguments({QStringLiteral("-q"), path});
    // Done when sz has exited, the same span LrzszRun measures.
    const double ms =
        RunEngine(receiver, pty, sz, [&] { return sz.state() == QProcess::NotRunning; });
    // out was closed by the sink, so it is reopened here for reading.
    if (ms < 0 || sz.exitCode() != 0 || !out.open(QIODevice::ReadOnly) || out.readAll() != bytes)
        return -1;
    return ms;
}

// sz on one end of the pair, rz on the other.
double LrzszRun(const QString& path, const QByteArray& bytes) {
    // Both tools run as child processes on the two ends. rz starts first so sz meets a waiting
    // receiver, and the clock spans sz's start to its exit.
    QTemporaryDir dir;
    SocatPty pty;
    if (!pty.start())
        return -1;
    QProcess sz;
    sz.setStandardInputFile(pty.portEnd());
    sz.setStandardOutputFile(pty.portEnd());
    sz.setStandardErrorFile(QProcess::nullDevice());
    QProcess rz;
    rz.setWorkingDirectory(dir.path());
    rz.setStandardInputFile(pty.farEnd());
    rz.setStandardOutputFile(pty.farEnd());
    rz.setStandardErrorFile(QProcess::nullDevice());
    rz.start(QStringLiteral("rz"), {QStringLiteral("-q")});
    if (!rz.waitForStarted())
        return -1;
    QElapsedTimer clock;
    clock.start();
    sz.start(QStringLiteral("sz"), {QStringLiteral("-q"), path});
    // A blocking wait works here, since neither end needs this process's event loop.
    const bool finished = sz.waitForFinished(kLimitMs);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    // rz gets 5 s to finish and is then killed, so the pty does not go away under it.
    if (!rz.waitForFinished(5000)) {
        rz.kill();
        rz.waitForFinished(2000);
    }
    // rz names the file after the sent path, bench.bin.
    QFile received(dir.filePath(QStringLiteral("bench.bin")));
    if (!finished || sz.exitCode() != 0 || !received.open(QIODevice::ReadOnly) ||
        received.readAll() != bytes)
        return -1;
    return ms;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.bin"));
    QByteArray bytes(kFileBytes, Qt::Uninitialized);
    // The fixed seed gives the same content on every benchmark run.
    QRandomGenerator random(42);
    for (char& c : bytes)
        c = char(random.bounded(256));
    QFile file(path);
    // sz sends the file on disk, while bytes in memory is what every run compares against.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write the file\n");
        return 1;
    }
    file.close();

    std::vector<double> send, receive, lrzsz;
    for (int run = 0; run < kRuns; ++run) {
        const double sendMs = SendRun(bytes);
        const double receiveMs = ReceiveRun(path, bytes);
        const double lrzszMs = LrzszRun(path, bytes);
        // A failed run returns -1 and ends the benchmark. A 0 ms result is rejected too, so the
        // rate below never divides by zero.
        if (sendMs <= 0 || receiveMs <= 0 || lrzszMs <= 0) {
            std::fprintf(stderr, "a transfer failed (send %.0f, receive %.0f, lrzsz %.0f ms)\n",
                         sendMs, receiveMs, lrzszMs);
            return 1;
        }
        // 8 MiB in 2500 ms gives 3.2 MiB/s.
        const double mib = double(kFileBytes) / kMiB;
        send.push_back(mib / (sendMs / 1000.0));
        receive.push_back(mib / (receiveMs / 1000.0));
        lrzsz.push_back(mib / (lrzszMs / 1000.0));
    }
    std::printf("zmodem_send_rate: %.1f MiB/s\n", Median(send));
    std::printf("zmodem_receive_rate: %.1f MiB/s\n", Median(receive));
    std::printf("zmodem_lrzsz_rate: %.1f MiB/s\n", Median(lrzsz));
    // Read once after every run, so it covers the largest of them along with the 8 MiB buffer.
    std::printf("zmodem_transfer_peak_rss: %.1f MiB\n", double(PeakRssKiB()) / 1024.0);
    return 0;
}
