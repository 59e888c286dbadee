// Our ZMODEM engines against lrzsz's sz and rz, which speak over their stdin and stdout: joined
// to them by pipes, or by a socat pty pair with the program's stdin and stdout on the far end.

#include "common/socatpty.h"
#include "transfer/zmodem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Builds a deterministic byte string: the same seed always gives the same bytes, so a failing row
// can be rerun exactly. Each byte comes from bounded(256), which covers the whole range 0 to 255.
QByteArray RandomBytes(qsizetype size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// The line between the engine and the program: the program's stdin and stdout, or a pty
// pair with the program on the far end.
class Line : public QObject {
    Q_OBJECT
public:
    // Hands bytes to the program; PipeLine passes them straight to QProcess, while PtyLine queues
    // them in its own buffer and drains it as the pty accepts them.
    virtual void write(const QByteArray& bytes) = 0;
    virtual qint64 pending() const = 0; // written but not yet taken by the line
    // The program at the far end. Tests configure and start it after the line exists, and Drive
    // reads its state and exit code to decide when the run is over.
    QProcess peer;

signals:
    // Carries whatever the program wrote; Drive may mangle these bytes before the engine sees
    // them.
    void received(const QByteArray& bytes);
    // Signals that the line took some queued bytes, so Drive can pump more output into it.
    void wrote();
};

// Wires the engine straight to the process pipes: the program's stdout becomes received(), and
// QProcess::bytesWritten becomes wrote().
class PipeLine : public Line {
public:
    PipeLine() {
        connect(&peer, &QProcess::readyReadStandardOutput, this,
                [this] { emit received(peer.readAllStandardOutput()); });
        connect(&peer, &QProcess::bytesWritten, this, &Line::wrote);
    }
    void write(const QByteArray& bytes) override { peer.write(bytes); }
    qint64 pending() const override { return peer.bytesToWrite(); }
};

class PtyLine : public Line {
public:
    // Closes the descriptor only if open() got far enough to obtain one.
    ~PtyLine() override {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Starts socat and opens our end; the program is then started on farEnd().
    bool open() {
        if (!pty_.start())
            return false;
        // O_NONBLOCK keeps read and write in the notifier handlers from stalling the event loop.
        // O_NOCTTY stops the pty from becoming the test's controlling terminal.
        fd_ = ::open(QFile::encodeName(pty_.portEnd()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return false;
        // Raw mode turns off echo, line editing and character translation, so binary ZMODEM bytes
        // pass through unchanged.
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
        reader_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        writer_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
        // Starts disabled because a writable descriptor would fire constantly; flush() switches it
        // on only while out_ still holds bytes.
        writer_->setEnabled(false);
        connect(reader_.get(), &QSocketNotifier::activated, this, [this] {
            // Reads at most 64 KiB per activation. A result of zero or -1, such as EAGAIN or end
            // of file, emits nothing.
            char buffer[65536];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0)
                emit received(QByteArray(buffer, n));
        });
        connect(writer_.get(), &QSocketNotifier::activated, this, [this] {
            flush();
            emit wrote();
        });
        // Stdin and stdout are both set to the same far-end path, so the program reads and writes
        // through the pty. This must happen before the program is started.
        peer.setStandardInputFile(pty_.farEnd());
        peer.setStandardOutputFile(pty_.farEnd());
        return true;
    }
    // Queues the bytes first, then tries to send at once, so the caller sees pending() shrink
    // without waiting for a notifier.
    void write(const QByteArray& bytes) override {
        out_.append(bytes);
        flush();
    }
    qint64 pending() const override { return out_.size(); }

private:
    // Writes as much as the kernel accepts. With 100 bytes queued and the kernel taking 60, it
    // removes 60 and tries the remaining 40; if that returns -1 it stops, leaving 40 pending and
    // the write notifier on.
    void flush() {
        while (!out_.isEmpty()) {
            const ssize_t n = ::write(fd_, out_.constData(), size_t(out_.size()));
            if (n <= 0)
                break;
            out_.remove(0, n);
        }
        writer_->setEnabled(!out_.isEmpty());
    }

    SocatPty pty_;
    int fd_ = -1;
    QByteArray out_;
    std::unique_ptr<QSocketNotifier> reader_;
    std::unique_ptr<QSocketNotifier> writer_;
};

// Runs `engine` against the program on `line` until both are done (or `limitMs` passed): the
// engine's output goes out while the line holds less than the engine wants in flight; what the
// program says comes back through `mangle` when given. True when the program ended with exit
// code 0.
bool Drive(TransferEngine& engine, Line& line,
           const std::function<QByteArray(QByteArray)>& mangle = {}, int limitMs = 120000) {
    QProcess& peer = line.peer;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer wake;
    wake.setSingleShot(true);
    // A single step of the run. It lets the engine act on the current time, then feeds its output
    // to the line until the line holds outputWanted() bytes. The engine is polled again after each
    // take, because draining output can let it produce more.
    auto pump = [&] {
        const qint64 now = clock.elapsed();
        engine.poll(now);
        while (engine.hasOutput() && line.pending() < engine.outputWanted()) {
            line.write(engine.takeOutput());
            engine.poll(now);
        }
        // The run ends when the engine has stopped, nothing remains unsent on either side and the
        // program has exited, or once limitMs has passed.
        const bool engineDone = engine.state() != TransferEngine::State::Running;
        if ((engineDone && !engine.hasOutput() && line.pending() == 0 &&
             peer.state() == QProcess::NotRunning) ||
            clock.elapsed() > limitMs) {
            loop.quit();
            return;
        }
        // A negative deadline means the engine needs no wake-up. Otherwise the wait is capped at
        // 200 ms: a deadline of 1350 at now 1200 gives 150 ms, and one already past gives 0.
        const qint64 at = engine.deadline();
        if (engineDone || at < 0)
            wake.start(200); // only to notice the end
        else
            wake.start(int(std::clamp<qint64>(at - now, 0, 200)));
    };
    // Damage applies only to what the program sends; the engine's own output always goes out
    // untouched.
    QObject::connect(&line, &Line::received, &loop, [&](QByteArray bytes) {
        if (mangle)
            bytes = mangle(bytes);
        engine.receive(bytes, clock.elapsed());
        pump();
    });
    // Each of these events can unblock the engine or end the run, so each one pumps.
    QObject::connect(&line, &Line::wrote, &loop, pump);
    QObject::connect(&peer, &QProcess::finished, &loop, pump);
    QObject::connect(&wake, &QTimer::timeout, &loop, pump);
    // Started before the first pump so the engine's opening output goes out at once.
    engine.start(clock.elapsed());
    pump();
    loop.exec();
    // Reaching this point with the program still running means the time limit ended the loop, so
    // the program is killed and the run counts as failed.
    if (peer.state() != QProcess::NotRunning) {
        peer.kill();
        peer.waitForFinished(3000);
        return false;
    }
    return peer.exitStatus() == QProcess::NormalExit && peer.exitCode() == 0;
}

// A pipe, or a pty pair when `pty`; null when the pty pair could not be made.
std::unique_ptr<Line> MakeLine(bool pty) {
    // A pty line is only returned after open() succeeds; tests QVERIFY the result, so a missing
    // socat pair fails the row.
    if (!pty)
        return std::make_unique<PipeLine>();
    auto line = std::make_unique<PtyLine>();
    if (!line->open())
        return nullptr;
    return line;
}

struct FileCase {
    QString name;
    QByteArray bytes;
};

// Names files file0.bin, file1.bin, and so on, seeding each with its index plus 17, so every file
// differs from the others but is the same on each run.
QList<FileCase> Files(const QList<qint64>& sizes) {
    QList<FileCase> files;
    for (int i = 0; i < sizes.size(); ++i)
        files.append({QStringLiteral("file%1.bin").arg(i), RandomBytes(sizes[i], quint32(i + 17))});
    return files;
}

// A relay that changes one byte in about one of `every` pieces.
std::function<QByteArray(QByteArray)> Damage(int every) {
    // No damage: an empty function, which Drive treats as "pass bytes through".
    if (every <= 0)
        return {};
    // Held in a shared_ptr so every copy of the returned function draws from one generator; the
    // fixed seed repeats the same damage pattern on each run.
    auto random = std::make_shared<QRandomGenerator>(1234);
    return [random, every](QByteArray bytes) {
        // The chance is one in `every` per received piece, that is per read chunk, not per byte.
        if (!bytes.isEmpty() && random->bounded(every) == 0) {
            const int at = random->bounded(int(bytes.size()));
            // XOR with 0x20 flips one bit, so 0x41 becomes 0x61.
            bytes[at] = char(bytes[at] ^ 0x20);
        }
        return bytes;
    };
}

} // namespace

class TestZmodemLrzsz : public QObject {
    Q_OBJECT
private slots:
    // Skips the whole test case when either program is missing from PATH.
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("sz")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("rz")).isEmpty())
            QSKIP("lrzsz (sz, rz) is not installed");
    }
    void sendToRz_data();
    void sendToRz();
    void receiveFromSz_data();
    void receiveFromSz();
};

// Shared rows for both directions, each over a pipe and over a pty. The sizes include 0 and each
// of 128 and 1024 with its neighbours on either side. The batch row puts an empty file between two
// larger ones.
static void AddSizes() {
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("damage");
    QTest::addColumn<bool>("pty");
    for (const bool pty : {false, true}) {
        const char* line = pty ? "pty" : "pipe";
        for (const qint64 size : {0, 1, 127, 128, 129, 1023, 1024, 1025, 1024 * 1024})
            QTest::addRow("%s, %lld bytes", line, size)
                << QList<qint64>{size} << QStringList() << 0 << pty;
        QTest::addRow("%s, batch of three", line)
            << QList<qint64>{5000, 0, 300000} << QStringList() << 0 << pty;
    }
}

void TestZmodemLrzsz::sendToRz_data() {
    AddSizes();
    // The --errors rows pass the option through to rz, and sendToRz then requires the sender to
    // have counted retries.
    QTest::newRow("pipe, rz --errors 50000")
        << QList<qint64>{1024 * 1024} << QStringList{"--errors", "50000"} << 0 << false;
    QTest::newRow("pty, rz --errors 50000")
        << QList<qint64>{1024 * 1024} << QStringList{"--errors", "50000"} << 0 << true;
    QTest::newRow("pipe, rz --escape")
        << QList<qint64>{100000} << QStringList{"--escape"} << 0 << false;
    // Damage 5 corrupts bytes in rz's replies to our sender.
    QTest::newRow("pipe, damaged replies")
        << QList<qint64>{1024 * 1024} << QStringList() << 5 << false;
}

// Our sender into rz: every file arrives whole in rz's folder.
void TestZmodemLrzsz::sendToRz() {
    QFETCH(QList<qint64>, sizes);
    QFETCH(QStringList, options);
    QFETCH(int, damage);
    QFETCH(bool, pty);
    // The line must exist before rz starts, because PtyLine::open() points the program's stdin and
    // stdout at the pty.
    const std::unique_ptr<Line> line = MakeLine(pty);
    QVERIFY(line);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QList<FileCase> files = Files(sizes);
    std::vector<TransferSource> sources;
    for (const FileCase& file : files) {
        TransferSource source;
        source.name = file.name;
        source.size = file.bytes.size();
        // Every source gets the same fixed time and mode; the test checks only the names and
        // contents of what rz writes.
        source.modified = 1700000000;
        source.mode = 0100644;
        const QByteArray bytes = file.bytes;
        // The lambda captures its own copy of the bytes; mid() returns a shorter or empty array
        // when asked to read past the end.
        source.read = [bytes](qint64 offset, qint64 length) { return bytes.mid(offset, length); };
        sources.push_back(source);
    }
    ZmodemSender sender(sources);
    QProcess& rz = line->peer;
    rz.setWorkingDirectory(dir.path());
    rz.setStandardErrorFile(QProcess::nullDevice());
    // rz runs in the temporary directory, so received files land where the checks below look for
    // them.
    rz.start(QStringLiteral("rz"), QStringList{"-q"} + options);
    QVERIFY(rz.waitForStarted());
    const bool peerOk = Drive(sender, *line, Damage(damage));
    QCOMPARE(sender.failure(), QString());
    QCOMPARE(sender.state(), TransferEngine::State::Succeeded);
    QVERIFY(peerOk);
    for (const FileCase& file : files) {
        QFile received(dir.filePath(file.name));
        QVERIFY2(received.open(QIODevice::ReadOnly), qPrintable(file.name));
        QVERIFY2(received.readAll() == file.bytes, qPrintable(file.name));
    }
    QCOMPARE(sender.progress().filesDone, files.size());
    // Only the --errors rows demand retries.
    if (options.contains("--errors"))
        QVERIFY(sender.progress().retries > 0);
}

void TestZmodemLrzsz::receiveFromSz_data() {
    AddSizes();
    QTest::newRow("pipe, sz --try-8k")
        << QList<qint64>{1024 * 1024} << QStringList{"-8"} << 0 << false;
    QTest::newRow("pty, sz --try-8k")
        << QList<qint64>{1024 * 1024} << QStringList{"-8"} << 0 << true;
    QTest::newRow("pipe, sz --16-bit-crc")
        << QList<qint64>{100000} << QStringList{"-o"} << 0 << false;
    QTest::newRow("pipe, sz --escape") << QList<qint64>{100000} << QStringList{"-e"} << 0 << false;
    QTest::newRow("pipe, damaged data")
        << QList<qint64>{1024 * 1024} << QStringList() << 20 << false;
    QTest::newRow("pty, damaged data") << QList<qint64>{1024 * 1024} << QStringList() << 20 << true;
}

// sz into our receiver: the files, their names and sizes as sz announced them.
void TestZmodemLrzsz::receiveFromSz() {
    QFETCH(QList<qint64>, sizes);
    QFETCH(QStringList, options);
    QFETCH(int, damage);
    QFETCH(bool, pty);
    const std::unique_ptr<Line> line = MakeLine(pty);
    QVERIFY(line);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QList<FileCase> files = Files(sizes);
    // File names are passed as relative paths, resolved against sz's working directory, which is
    // set below.
    QStringList arguments = QStringList{"-q"} + options;
    for (const FileCase& file : files) {
        QFile out(dir.filePath(file.name));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file.bytes);
        out.close();
        arguments.append(file.name);
    }
    QStringList names;
    QList<qint64> announced;
    QList<QByteArray> received;
    QList<bool> complete;
    TransferSink sink;
    // Records the announced name and size and begins a fresh buffer; returning true accepts the
    // file. The third argument is ignored.
    sink.open = [&](const QString& name, qint64 size, qint64) {
        names.append(name);
        announced.append(size);
        received.append(QByteArray());
        return true;
    };
    sink.write = [&](QByteArrayView bytes) {
        received.last().append(bytes.data(), bytes.size());
        return true;
    };
    // One flag per closed file; the check below requires every one to be true.
    sink.close = [&](bool done) { complete.append(done); };
    ZmodemReceiver receiver(sink);
    QProcess& sz = line->peer;
    sz.setWorkingDirectory(dir.path());
    sz.setStandardErrorFile(QProcess::nullDevice());
    sz.start(QStringLiteral("sz"), arguments);
    QVERIFY(sz.waitForStarted());
    const bool peerOk = Drive(receiver, *line, Damage(damage));
    QCOMPARE(receiver.failure(), QString());
    QCOMPARE(receiver.state(), TransferEngine::State::Succeeded);
    QVERIFY(peerOk);
    QCOMPARE(names.size(), files.size());
    for (int i = 0; i < files.size(); ++i) {
        QCOMPARE(names[i], files[i].name);
        QCOMPARE(announced[i], qint64(files[i].bytes.size()));
        QVERIFY2(received[i] == files[i].bytes, qPrintable(files[i].name));
    }
    QCOMPARE(complete, QList<bool>(files.size(), true));
    // Rows with damaged data must show the receiver counting errors, which proves the damage
    // actually reached it.
    if (damage > 0)
        QVERIFY(receiver.progress().errors > 0);
}

// Runs the slots under a QCoreApplication, which supplies the event loop that Drive's QEventLoop
// and the socket notifiers need.
QTEST_GUILESS_MAIN(TestZmodemLrzsz)
#include "tst_zmodemlrzsz.moc"
