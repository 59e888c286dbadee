#include "channels/serialportservice.h"
#include "common/settingssandbox.h"
#include "common/socatpty.h"
#include "common/transferrig.h"
#include "transfer/transferpump.h"
#include "transfer/xmodem.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// Our XMODEM and YMODEM engines against lrzsz's sx, rx, sb and rb, over a socat pty pair: our
// end is a SerialPortService on the port end, lrzsz's program talks through the far end.
//
// XMODEM cannot say that a file is empty: a sender of one (ours, sx) sends EOT at once, and the
// receiver (rx, ours) leaves an empty file. XMODEM receivers keep the padding of the last
// block: what arrives is the file, then SUBs up to the block's end.

namespace {

constexpr int kPort = 201;

QByteArray RandomBytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    for (char& c : bytes)
        c = char(rng.bounded(256));
    return bytes;
}

// `got` is `data` and then SUBs to the end of a block of 128 or 1024 bytes.
bool PaddedMatch(const QByteArray& got, const QByteArray& data) {
    const qsizetype pad = got.size() - data.size();
    return got.startsWith(data) && got.size() % 128 == 0 && pad >= 0 && pad < 1024 &&
           got.mid(data.size()) == QByteArray(pad, '\x1A');
}

} // namespace

class XymodemLrzszTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void transfer_data();
    void transfer();

private:
    // Runs the pump over the port until it finishes and the peer exits (or time is up).
    void run(TransferPump& pump, LrzszPeer& peer);

    std::unique_ptr<SettingsSandbox> sandbox_;
    std::unique_ptr<SocatPty> pty_;
    std::unique_ptr<SerialPortService> port_;
};

void XymodemLrzszTest::initTestCase() {
    for (const char* program : {"sx", "rx", "sb", "rb"})
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP("lrzsz is not installed");
}

void XymodemLrzszTest::init() {
    sandbox_ = std::make_unique<SettingsSandbox>();
    pty_ = std::make_unique<SocatPty>();
    if (!pty_->start())
        QSKIP("socat is not available");
    QVERIFY(sandbox_->linkPort(kPort, pty_->portEnd()));
    port_ = std::make_unique<SerialPortService>();
    QVERIFY(port_->setCommPort(kPort));
    QString error;
    QVERIFY2(port_->open(&error), qPrintable(error));
}

void XymodemLrzszTest::cleanup() {
    port_.reset();
    pty_.reset();
    sandbox_.reset();
}

void XymodemLrzszTest::run(TransferPump& pump, LrzszPeer& peer) {
    ConnectPump(*port_, pump);
    pump.start();
    // A real event loop: QTest::qWait sleeps between its rounds, a pause per block.
    QEventLoop loop;
    QTimer check;
    connect(&check, &QTimer::timeout, &loop, [&] {
        const bool failed =
            pump.isFinished() && pump.engine().state() != TransferEngine::State::Succeeded;
        if ((pump.isFinished() && !peer.isRunning()) || failed)
            loop.quit();
    });
    check.start(10);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    const bool peerOk = peer.waitForSuccess(5000);
    const QByteArray messages = peer.messages();
    QVERIFY2(pump.isFinished(), messages.constData());
    QVERIFY2(pump.engine().state() == TransferEngine::State::Succeeded,
             qPrintable(pump.engine().failure() + "\n" + messages));
    QVERIFY2(peerOk, messages.constData());
}

void XymodemLrzszTest::transfer_data() {
    QTest::addColumn<bool>("sending");
    QTest::addColumn<QString>("mode"); // x: checksum, xcrc, x1k, y
    QTest::addColumn<QList<qint64>>("sizes");
    const QList<qint64> sizes{0, 1, 127, 128, 129, 1023, 1024, 1025, 1024 * 1024};
    for (const char* mode : {"x", "xcrc", "x1k", "y"})
        for (const qint64 size : sizes)
            QTest::addRow("send %s %lld", mode, size) << true << QString(mode) << QList{size};
    for (const char* mode : {"xcrc", "x1k", "y"})
        for (const qint64 size : sizes)
            QTest::addRow("receive %s %lld", mode, size) << false << QString(mode) << QList{size};
    QTest::newRow("send y batch of three") << true << "y" << QList<qint64>{5000, 0, 130};
    QTest::newRow("receive y batch of three") << false << "y" << QList<qint64>{5000, 0, 130};
}

void XymodemLrzszTest::transfer() {
    QFETCH(bool, sending);
    QFETCH(QString, mode);
    QFETCH(QList<qint64>, sizes);
    const bool batch = mode == "y";
    const XmodemOptions options =
        batch ? XmodemOptions::Ymodem() : XmodemOptions::Xmodem(mode == "x1k");

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QList<QByteArray> contents;
    QStringList names;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        contents << RandomBytes(sizes[i], quint32(sizes[i] + i));
        names << QStringLiteral("file%1.bin").arg(i);
    }

    LrzszPeer peer;
    if (sending) {
        std::vector<TransferSource> sources;
        for (qsizetype i = 0; i < contents.size(); ++i)
            sources.push_back(MemorySource(names[i], contents[i], 1700000000));
        TransferPump pump(std::make_unique<XmodemSender>(sources, options), PortChannel(*port_));
        const QStringList command = batch         ? QStringList{"rb", "-q"}
                                    : mode == "x" ? QStringList{"rx", "-q", names[0]}
                                                  : QStringList{"rx", "-q", "-c", names[0]};
        QVERIFY(peer.start(pty_->farEnd(), command, folder.path()));
        run(pump, peer);
        if (QTest::currentTestFailed())
            return;
        for (qsizetype i = 0; i < contents.size(); ++i) {
            QFile file(folder.filePath(names[i]));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(names[i]));
            const QByteArray got = file.readAll();
            if (batch)
                QVERIFY(got == contents[i]);
            else
                QVERIFY(PaddedMatch(got, contents[i]));
        }
        if (batch) // rb sets the time it was told
            QCOMPARE(QFileInfo(folder.filePath(names[0])).lastModified().toSecsSinceEpoch(),
                     1700000000);
    } else {
        for (qsizetype i = 0; i < contents.size(); ++i) {
            QFile file(folder.filePath(names[i]));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents[i]);
        }
        MemorySink sink;
        TransferPump pump(std::make_unique<XmodemReceiver>(sink.sink(), options),
                          PortChannel(*port_));
        const QStringList command = batch           ? QStringList{"sb", "-q"} + names
                                    : mode == "x1k" ? QStringList{"sx", "-q", "-k", names[0]}
                                                    : QStringList{"sx", "-q", names[0]};
        QVERIFY(peer.start(pty_->farEnd(), command, folder.path()));
        run(pump, peer);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(sink.files.size(), contents.size());
        for (qsizetype i = 0; i < contents.size(); ++i) {
            QVERIFY(sink.complete[i]);
            if (batch) {
                QCOMPARE(sink.names[i], names[i]);
                QVERIFY(sink.files[i] == contents[i]);
            } else {
                QVERIFY(PaddedMatch(sink.files[i], contents[i]));
            }
        }
    }
}

QTEST_GUILESS_MAIN(XymodemLrzszTest)
#include "tst_xymodemlrzsz.moc"
