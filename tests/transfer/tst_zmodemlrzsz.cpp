// Our ZMODEM engines against lrzsz's sz and rz, which speak over their stdin and stdout.

#include "transfer/zmodem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

QByteArray RandomBytes(qsizetype size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// Runs `engine` against the program in `peer` until both are done (or `limitMs` passed):
// the engine's output goes to the program's stdin while it holds less than the engine wants
// in flight, its stdout comes back through `mangle` when given. True when the program ended
// with exit code 0.
bool Drive(TransferEngine& engine, QProcess& peer,
           const std::function<QByteArray(QByteArray)>& mangle = {}, int limitMs = 120000) {
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer wake;
    wake.setSingleShot(true);
    auto pump = [&] {
        const qint64 now = clock.elapsed();
        engine.poll(now);
        while (engine.hasOutput() && peer.bytesToWrite() < engine.outputWanted()) {
            peer.write(engine.takeOutput());
            engine.poll(now);
        }
        const bool engineDone = engine.state() != TransferEngine::State::Running;
        if ((engineDone && !engine.hasOutput() && peer.bytesToWrite() == 0 &&
             peer.state() == QProcess::NotRunning) ||
            clock.elapsed() > limitMs) {
            loop.quit();
            return;
        }
        const qint64 at = engine.deadline();
        if (engineDone || at < 0)
            wake.start(200); // only to notice the end
        else
            wake.start(int(std::clamp<qint64>(at - now, 0, 200)));
    };
    QObject::connect(&peer, &QProcess::readyReadStandardOutput, &loop, [&] {
        QByteArray bytes = peer.readAllStandardOutput();
        if (mangle)
            bytes = mangle(bytes);
        engine.receive(bytes, clock.elapsed());
        pump();
    });
    QObject::connect(&peer, &QProcess::bytesWritten, &loop, pump);
    QObject::connect(&peer, &QProcess::finished, &loop, pump);
    QObject::connect(&wake, &QTimer::timeout, &loop, pump);
    engine.start(clock.elapsed());
    pump();
    loop.exec();
    if (peer.state() != QProcess::NotRunning) {
        peer.kill();
        peer.waitForFinished(3000);
        return false;
    }
    return peer.exitStatus() == QProcess::NormalExit && peer.exitCode() == 0;
}

struct FileCase {
    QString name;
    QByteArray bytes;
};

QList<FileCase> Files(const QList<qint64>& sizes) {
    QList<FileCase> files;
    for (int i = 0; i < sizes.size(); ++i)
        files.append({QStringLiteral("file%1.bin").arg(i), RandomBytes(sizes[i], quint32(i + 17))});
    return files;
}

// A relay that changes one byte in about one of `every` pieces.
std::function<QByteArray(QByteArray)> Damage(int every) {
    if (every <= 0)
        return {};
    auto random = std::make_shared<QRandomGenerator>(1234);
    return [random, every](QByteArray bytes) {
        if (!bytes.isEmpty() && random->bounded(every) == 0) {
            const int at = random->bounded(int(bytes.size()));
            bytes[at] = char(bytes[at] ^ 0x20);
        }
        return bytes;
    };
}

} // namespace

class TestZmodemLrzsz : public QObject {
    Q_OBJECT
private slots:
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

static void AddSizes() {
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("damage");
    for (const qint64 size : {0, 1, 127, 128, 129, 1023, 1024, 1025, 1024 * 1024})
        QTest::addRow("%lld bytes", size) << QList<qint64>{size} << QStringList() << 0;
    QTest::newRow("batch of three") << QList<qint64>{5000, 0, 300000} << QStringList() << 0;
}

void TestZmodemLrzsz::sendToRz_data() {
    AddSizes();
    QTest::newRow("rz --errors 50000")
        << QList<qint64>{1024 * 1024} << QStringList{"--errors", "50000"} << 0;
    QTest::newRow("rz --escape") << QList<qint64>{100000} << QStringList{"--escape"} << 0;
    QTest::newRow("damaged replies") << QList<qint64>{1024 * 1024} << QStringList() << 5;
}

// Our sender into rz: every file arrives whole in rz's folder.
void TestZmodemLrzsz::sendToRz() {
    QFETCH(QList<qint64>, sizes);
    QFETCH(QStringList, options);
    QFETCH(int, damage);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QList<FileCase> files = Files(sizes);
    std::vector<TransferSource> sources;
    for (const FileCase& file : files) {
        TransferSource source;
        source.name = file.name;
        source.size = file.bytes.size();
        source.modified = 1700000000;
        source.mode = 0100644;
        const QByteArray bytes = file.bytes;
        source.read = [bytes](qint64 offset, qint64 length) { return bytes.mid(offset, length); };
        sources.push_back(source);
    }
    ZmodemSender sender(sources);
    QProcess rz;
    rz.setWorkingDirectory(dir.path());
    rz.setStandardErrorFile(QProcess::nullDevice());
    rz.start(QStringLiteral("rz"), QStringList{"-q"} + options);
    QVERIFY(rz.waitForStarted());
    const bool peerOk = Drive(sender, rz, Damage(damage));
    QCOMPARE(sender.failure(), QString());
    QCOMPARE(sender.state(), TransferEngine::State::Succeeded);
    QVERIFY(peerOk);
    for (const FileCase& file : files) {
        QFile received(dir.filePath(file.name));
        QVERIFY2(received.open(QIODevice::ReadOnly), qPrintable(file.name));
        QVERIFY2(received.readAll() == file.bytes, qPrintable(file.name));
    }
    QCOMPARE(sender.progress().filesDone, files.size());
    if (options.contains("--errors"))
        QVERIFY(sender.progress().retries > 0);
}

void TestZmodemLrzsz::receiveFromSz_data() {
    AddSizes();
    QTest::newRow("sz --try-8k") << QList<qint64>{1024 * 1024} << QStringList{"-8"} << 0;
    QTest::newRow("sz --16-bit-crc") << QList<qint64>{100000} << QStringList{"-o"} << 0;
    QTest::newRow("sz --escape") << QList<qint64>{100000} << QStringList{"-e"} << 0;
    QTest::newRow("damaged data") << QList<qint64>{1024 * 1024} << QStringList() << 20;
}

// sz into our receiver: the files, their names and sizes as sz announced them.
void TestZmodemLrzsz::receiveFromSz() {
    QFETCH(QList<qint64>, sizes);
    QFETCH(QStringList, options);
    QFETCH(int, damage);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QList<FileCase> files = Files(sizes);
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
    sink.close = [&](bool done) { complete.append(done); };
    ZmodemReceiver receiver(sink);
    QProcess sz;
    sz.setWorkingDirectory(dir.path());
    sz.setStandardErrorFile(QProcess::nullDevice());
    sz.start(QStringLiteral("sz"), arguments);
    QVERIFY(sz.waitForStarted());
    const bool peerOk = Drive(receiver, sz, Damage(damage));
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
    if (damage > 0)
        QVERIFY(receiver.progress().errors > 0);
}

QTEST_GUILESS_MAIN(TestZmodemLrzsz)
#include "tst_zmodemlrzsz.moc"
