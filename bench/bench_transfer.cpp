// File transfers against lrzsz, medians of three runs:
// - ymodem_send_rate: 8 MiB of random bytes from our YMODEM sender, through a TransferPump on a
//   SerialPortService, over a socat pty pair into `rb`: the file's bytes over the time from the
//   start until rb has ACKed the last block (rb's own pauses after EOT, a second each, are left
//   out; ymodem_send_session gives the whole session);
// - zmodem_lrzsz_rate: the same file from `sz` into `rz` over a pty pair, the yardstick: the
//   file's bytes over the time from starting both until both ended;
// - ymodem_lrzsz_rate: lrzsz's own YMODEM (`sb -k`, 1 KiB blocks) into `rb` over a pty pair, the
//   yardstick of a stop-and-wait receiver: 2 MiB of the same file (it runs far slower) over the
//   time from starting both until rb ended;
// - ymodem_line_efficiency: our YMODEM sender into `rb` through a relay here that carries each
//   direction like a 115200-baud line (11,520 bytes/s, 1 ms turnaround): file bytes per second
//   of line time from the first data block to the ACK of the last, as a share of 11,520 bytes/s
//   and in bytes/s (a 128 KiB file: at the line's pace a run takes about 12 s).

#include "lrzszbench.h"
#include "transfer/xmodem.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <deque>

using namespace lrzszbench;

namespace {

constexpr int kRuns = 3;
constexpr qint64 kFileBytes = 8 * 1024 * 1024;
constexpr qint64 kLineFileBytes = 128 * 1024;
constexpr qint64 kLrzszYmodemBytes = 2 * 1024 * 1024;
constexpr double kLineBytesPerSecond = 11520;
constexpr qint64 kTurnaroundNs = 1000000;

// One direction of a serial line: the bytes of a write arrive in one piece once the line has
// carried them (after what it was carrying before) and the turnaround has passed.
class PacedLine : public QObject {
public:
    explicit PacedLine(std::function<void(const QByteArray&)> deliver)
        : deliver_(std::move(deliver)) {
        clock_.start();
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, &PacedLine::arrive);
    }
    void write(const QByteArray& bytes) {
        const qint64 now = clock_.nsecsElapsed();
        freeAt_ = std::max(freeAt_, now) + qint64(double(bytes.size()) * 1e9 / kLineBytesPerSecond);
        queue_.push_back({freeAt_ + kTurnaroundNs, bytes});
        pending_ += bytes.size();
        arm();
    }
    qint64 pending() const { return pending_; }

private:
    struct Piece {
        qint64 due;
        QByteArray bytes;
    };
    void arm() {
        if (queue_.empty() || timer_.isActive())
            return;
        // Whole milliseconds by the timer, the rest by turns of the event loop.
        const qint64 wait = queue_.front().due - clock_.nsecsElapsed();
        timer_.start(int(std::max<qint64>(0, wait / 1000000)));
    }
    void arrive() {
        const qint64 now = clock_.nsecsElapsed();
        while (!queue_.empty() && queue_.front().due <= now) {
            const QByteArray bytes = queue_.front().bytes;
            queue_.pop_front();
            pending_ -= bytes.size();
            deliver_(bytes);
        }
        arm();
    }

    std::function<void(const QByteArray&)> deliver_;
    QElapsedTimer clock_;
    QTimer timer_;
    std::deque<Piece> queue_;
    qint64 freeAt_ = 0;
    qint64 pending_ = 0;
};

std::vector<TransferSource> OneFile(const QByteArray& bytes) {
    return {MemorySource(QStringLiteral("bench.bin"), bytes, 1700000000)};
}

// Our sender into rb over the paced line; file bytes per second of line time, or -1.
double LineRate(const QByteArray& bytes) {
    QTemporaryDir folder;
    QProcess rb;
    rb.setWorkingDirectory(folder.path());
    TransferPump* pumpPointer = nullptr;
    PacedLine up([&](const QByteArray& b) { pumpPointer->feed(b); });
    PacedLine down([&](const QByteArray& b) {
        rb.write(b);
        pumpPointer->channelDrained();
    });
    QElapsedTimer clock;
    double seconds = -1;
    TransferPump pump(std::make_unique<XmodemSender>(OneFile(bytes), XmodemOptions::Ymodem()),
                      {[&](const QByteArray& b) {
                           if (!clock.isValid() && b.startsWith(Xmodem::kStx))
                               clock.start(); // the first data block goes on the line
                           down.write(b);
                           return qint64(b.size());
                       },
                       [&] { return down.pending(); }});
    pumpPointer = &pump;
    QObject::connect(&rb, &QProcess::readyReadStandardOutput, &rb,
                     [&] { up.write(rb.readAllStandardOutput()); });
    rb.start(QStringLiteral("rb"), {QStringLiteral("-q")});
    if (!rb.waitForStarted())
        return -1;
    pump.start();
    RunUntil([&] {
        if (seconds < 0 && pump.engine().progress().bytesDoneAllFiles == bytes.size())
            seconds = double(clock.nsecsElapsed()) / 1e9;
        return pump.isFinished() && rb.state() == QProcess::NotRunning;
    });
    const bool ok = pump.engine().state() == TransferEngine::State::Succeeded &&
                    ReadFile(folder.filePath(QStringLiteral("bench.bin"))) == bytes;
    return ok && seconds > 0 ? double(bytes.size()) / seconds : -1;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QByteArray file = RandomBytes(kFileBytes, 7);
    QTemporaryDir source;
    const QString sourcePath = source.filePath(QStringLiteral("bench.bin"));
    if (!WriteFile(sourcePath, file)) {
        std::fprintf(stderr, "cannot write the file\n");
        return 1;
    }

    const QString smallPath = source.filePath(QStringLiteral("small.bin"));
    if (!WriteFile(smallPath, file.left(kLrzszYmodemBytes))) {
        std::fprintf(stderr, "cannot write the file\n");
        return 1;
    }

    std::vector<double> ymodem, session, zmodem, lrzszYmodem, line;
    for (int run = 0; run < kRuns; ++run) {
        QTemporaryDir into;
        const EngineTiming timing = EngineAgainstLrzsz(
            std::make_unique<XmodemSender>(OneFile(file), XmodemOptions::Ymodem()),
            {QStringLiteral("rb"), QStringLiteral("-q")}, into.path(),
            [](const TransferProgress& p) { return p.bytesDoneAllFiles == kFileBytes; });
        if (!timing.ok || ReadFile(into.filePath(QStringLiteral("bench.bin"))) != file) {
            std::fprintf(stderr, "the YMODEM send into rb failed\n");
            return 1;
        }
        ymodem.push_back(kFileBytes / kMiB / timing.reached);
        session.push_back(timing.finished);

        QTemporaryDir zinto;
        const double seconds =
            LrzszPair({QStringLiteral("sz"), QStringLiteral("-q"), sourcePath}, source.path(),
                      {QStringLiteral("rz"), QStringLiteral("-q")}, zinto.path());
        if (seconds < 0 || ReadFile(zinto.filePath(QStringLiteral("bench.bin"))) != file) {
            std::fprintf(stderr, "sz into rz failed\n");
            return 1;
        }
        zmodem.push_back(kFileBytes / kMiB / seconds);

        QTemporaryDir yinto;
        const double ySeconds = LrzszPair(
            {QStringLiteral("sb"), QStringLiteral("-k"), QStringLiteral("-q"), smallPath},
            source.path(), {QStringLiteral("rb"), QStringLiteral("-q")}, yinto.path(), true);
        if (ySeconds < 0 ||
            ReadFile(yinto.filePath(QStringLiteral("small.bin"))) != file.left(kLrzszYmodemBytes)) {
            std::fprintf(stderr, "sb into rb failed\n");
            return 1;
        }
        lrzszYmodem.push_back(kLrzszYmodemBytes / kMiB / ySeconds);

        const double rate = LineRate(file.left(kLineFileBytes));
        if (rate < 0) {
            std::fprintf(stderr, "the YMODEM send over the paced line failed\n");
            return 1;
        }
        line.push_back(rate);
    }
    std::printf("ymodem_send_rate: %.2f MiB/s\n", Median(ymodem));
    std::printf("ymodem_send_session: %.2f s\n", Median(session));
    std::printf("zmodem_lrzsz_rate: %.2f MiB/s\n", Median(zmodem));
    std::printf("ymodem_lrzsz_rate: %.2f MiB/s\n", Median(lrzszYmodem));
    std::printf("ymodem_line_efficiency: %.3f\n", Median(line) / kLineBytesPerSecond);
    std::printf("ymodem_line_rate: %.0f B/s\n", Median(line));
    return 0;
}
