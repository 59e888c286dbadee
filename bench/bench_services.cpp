// Receive-path figures: line-end translation alone, a pty flood read through the serial port
// service one byte at a time (as the terminal window reads it), and the same flood drained by
// cat, which is the most the pty path gives.
#include "channels/lineend.h"
#include "channels/serialportservice.h"
#include "common/settingssandbox.h"
#include "common/socatpty.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

// The COM number the sandbox links to the pty's port end, so that setCommPort(kPort) opens that
// pty.
constexpr int kPort = 200;
constexpr qsizetype kTranslateBytes = 64 * 1024 * 1024;
constexpr qsizetype kFloodBytes = 16 * 1024 * 1024;
constexpr int kTimeoutMs = 120000;

// Zero or negative time gives 0; 16 MiB in 2e9 ns gives 8.0 MiB/s.
double MiBPerSecond(qsizetype bytes, qint64 nanoseconds) {
    if (nanoseconds <= 0)
        return 0.0;
    return double(bytes) / (1024.0 * 1024.0) / (double(nanoseconds) / 1e9);
}

// Terminal-like traffic: text lines with CR LF, a few control and high bytes.
QByteArray Traffic(qsizetype size) {
    QByteArray data;
    data.reserve(size);
    // A fixed seed, so every call yields the same bytes and the flood file is the same on each
    // run.
    quint32 seed = 12345;
    while (data.size() < size) {
        seed = seed * 1103515245u + 12345u;
        // Bits 16 to 30 of the state, a value from 0 to 32767; r = 0 falls in the CR LF case,
        // which is tested first.
        const quint32 r = (seed >> 16) & 0x7fff;
        if (r % 61 == 0)
            data.append("\r\n");
        else if (r % 97 == 0)
            data.append(char(r & 0xff));
        else
            data.append(char(32 + r % 95));
    }
    // The CR LF case can append two bytes when only one is left, so the data can end one byte
    // over; this cuts it to exactly size.
    data.truncate(size);
    return data;
}

void RxTranslateRate() {
    const QByteArray input = Traffic(kTranslateBytes);
    QByteArray displayBuffer;
    // Starts at 0 and after each call holds the byte just handed over, so each call sees a byte
    // together with the one before it.
    quint8 previous = 0;
    QElapsedTimer timer;
    timer.start();
    for (const char c : input) {
        ApplyRxMode(quint8(c), previous, LineEndMode::CrLf, displayBuffer);
        previous = quint8(c);
    }
    const qint64 ns = timer.nsecsElapsed();
    std::printf("rx_translate_rate: %.1f MiB/s\n", MiBPerSecond(input.size(), ns));
    std::fflush(stdout);
}

// Starts a process that writes the flood file into the far end of the pty.
bool StartWriter(QProcess& writer, const QString& floodFile, const SocatPty& pty) {
    // The paths go in as $0 and $1 rather than into the command text, and are quoted there, so
    // spaces in them stay whole.
    writer.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"), QStringLiteral("cat \"$0\" > \"$1\""), floodFile,
                  pty.farEnd()});
    // Waits only for the start: the writer keeps filling the pty while the caller reads.
    return writer.waitForStarted(5000);
}

void PtySerialRate(const QString& floodFile) {
    SettingsSandbox sandbox;
    SocatPty pty;
    if (!pty.start() || !sandbox.linkPort(kPort, pty.portEnd())) {
        std::printf("pty_serial_rate: skipped (socat missing)\n");
        return;
    }
    SerialPortService port;
    port.setCommPort(kPort);
    port.setSettings(QStringLiteral("115200,N,8,1"));
    QString error;
    if (!port.open(&error)) {
        std::printf("pty_serial_rate: skipped (%s)\n", qPrintable(error));
        return;
    }
    QEventLoop loop;
    qsizetype received = 0;
    quint8 check = 0;
    // Drains the whole input buffer, one input() call per byte; the XOR touches each byte read.
    QObject::connect(&port, &SerialPortService::dataReceived, &loop, [&] {
        while (port.inBufferCount() > 0) {
            const QByteArray one = port.input();
            check ^= quint8(one.at(0));
            ++received;
        }
        // Quits on reaching the flood size; otherwise the single-shot timer below ends the loop
        // after kTimeoutMs, leaving received short.
        if (received >= kFloodBytes)
            loop.quit();
    });
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    QProcess writer;
    QElapsedTimer timer;
    // The clock starts before the writer process does, so its start-up counts in the rate.
    timer.start();
    if (!StartWriter(writer, floodFile, pty)) {
        std::printf("pty_serial_rate: skipped (no writer)\n");
        return;
    }
    loop.exec();
    const qint64 ns = timer.nsecsElapsed();
    writer.waitForFinished(5000);
    if (received < kFloodBytes) {
        std::printf("pty_serial_rate: incomplete (%lld of %lld bytes)\n", qint64(received),
                    qint64(kFloodBytes));
        return;
    }
    std::printf("pty_serial_rate: %.1f MiB/s\n", MiBPerSecond(received, ns));
    std::fflush(stdout);
}

// No sandbox here: cat opens the pty's port end by path, and its output file's size shows what has
// arrived.
void PtyCatRate(const QString& floodFile, const QString& outFile) {
    SocatPty pty;
    if (!pty.start()) {
        std::printf("pty_cat_rate: skipped (socat missing)\n");
        return;
    }
    QProcess reader;
    reader.setStandardOutputFile(outFile, QIODevice::Truncate);
    reader.start(QStringLiteral("cat"), {pty.portEnd()});
    if (!reader.waitForStarted(5000)) {
        std::printf("pty_cat_rate: skipped (no cat)\n");
        return;
    }
    QThread::msleep(100); // let cat open the device before the flood starts
    QProcess writer;
    QElapsedTimer timer;
    timer.start();
    if (!StartWriter(writer, floodFile, pty)) {
        std::printf("pty_cat_rate: skipped (no writer)\n");
        return;
    }
    qsizetype size = 0;
    // Polls the output file every 200 microseconds until it holds the whole flood or the timeout
    // passes; size keeps the last polled value.
    while (timer.elapsed() < kTimeoutMs) {
        size = QFileInfo(outFile).size();
        if (size >= kFloodBytes)
            break;
        QThread::usleep(200);
    }
    const qint64 ns = timer.nsecsElapsed();
    reader.kill();
    reader.waitForFinished(5000);
    writer.waitForFinished(5000);
    if (size < kFloodBytes) {
        std::printf("pty_cat_rate: incomplete (%lld of %lld bytes)\n", qint64(size),
                    qint64(kFloodBytes));
        return;
    }
    std::printf("pty_cat_rate: %.1f MiB/s\n", MiBPerSecond(size, ns));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    RxTranslateRate();

    QTemporaryDir work;
    const QString floodFile = work.filePath(QStringLiteral("flood.bin"));
    {
        QFile file(floodFile);
        // One flood file serves both pty figures, so both read identical bytes; when it cannot be
        // written, neither runs and the program still exits 0.
        if (!file.open(QIODevice::WriteOnly) || file.write(Traffic(kFloodBytes)) != kFloodBytes) {
            std::printf("pty_serial_rate: skipped (no flood file)\n");
            return 0;
        }
    }
    PtySerialRate(floodFile);
    PtyCatRate(floodFile, work.filePath(QStringLiteral("cat.out")));
    return 0;
}
