#include "transfer/transferpump.h"
#include "transfer/xmodem.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

// The pump between an engine and a channel kept in the test: what it hands over and when, its
// timer, its progress reports and its end.

namespace {

// A channel whose queue the test fills and empties by hand.
struct FakeChannel {
    QByteArray written;
    qint64 pending = 0;     // still queued: grows with every write, the test empties it
    qint64 takeAtMost = -1; // per write; -1 takes all

    TransferPump::Channel channel() {
        return {[this](const QByteArray& bytes) {
                    const qint64 n =
                        takeAtMost < 0 ? bytes.size() : qMin<qint64>(takeAtMost, bytes.size());
                    written += bytes.left(n);
                    pending += n;
                    return n;
                },
                [this] { return pending; }};
    }
};

// Says back whatever it is given, counting the bytes as progress; "end" makes it succeed.
class EchoEngine : public TransferEngine {
public:
    qsizetype wanted = 64 * 1024;
    void start(qint64) override {}
    void receive(QByteArrayView bytes, qint64) override {
        send(bytes);
        progress_.done += bytes.size();
        if (bytes == "end")
            succeed();
    }
    void poll(qint64) override {}
    void cancel(qint64) override {
        send("bye");
        fail(QStringLiteral("cancelled"));
    }
    qint64 deadline() const override { return -1; }
    qsizetype outputWanted() const override { return wanted; }
};

} // namespace

class TransferPumpTest : public QObject {
    Q_OBJECT
private slots:
    void holdsOutputWhileTheChannelIsFull();
    void takesWhatAChannelAcceptsInPieces();
    void lastWordsGoOutBeforeFinished();
    void timeoutsHappenOnTheEnginesDeadline();
    void progressAtMostTenTimesASecond();
    void cancelSendsTheEnginesCancel();
    void senderAndReceiverThroughTwoPumps();
};

void TransferPumpTest::holdsOutputWhileTheChannelIsFull() {
    FakeChannel line;
    auto engine = std::make_unique<EchoEngine>();
    engine->wanted = 100;
    TransferPump pump(std::move(engine), line.channel());
    pump.start();
    line.pending = 100;
    pump.feed("abc");
    pump.feed("def");
    QCOMPARE(line.written, QByteArray());
    line.pending = 98; // room for two bytes
    pump.channelDrained();
    QCOMPARE(line.written, QByteArray("ab"));
    line.pending = 0;
    pump.channelDrained();
    QCOMPARE(line.written, QByteArray("abcdef"));
}

void TransferPumpTest::takesWhatAChannelAcceptsInPieces() {
    FakeChannel line;
    line.takeAtMost = 0;
    TransferPump pump(std::make_unique<EchoEngine>(), line.channel());
    pump.start();
    pump.feed("hello");
    QCOMPARE(line.written, QByteArray());
    line.takeAtMost = 2;
    pump.channelDrained();
    QCOMPARE(line.written, QByteArray("hello")); // two, two, one
}

void TransferPumpTest::lastWordsGoOutBeforeFinished() {
    FakeChannel line;
    line.pending = 1 << 20; // far over what the engine wants in flight
    line.takeAtMost = 0;
    TransferPump pump(std::make_unique<EchoEngine>(), line.channel());
    QSignalSpy finished(&pump, &TransferPump::finished);
    pump.start();
    pump.feed("end");
    QCOMPARE(finished.count(), 0); // the channel took nothing yet
    QVERIFY(!pump.isFinished());
    line.takeAtMost = -1;
    pump.channelDrained(); // handed over although the queue is still long
    QCOMPARE(line.written, QByteArray("end"));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished[0][0].value<TransferEngine::State>(), TransferEngine::State::Succeeded);
    pump.feed("more");
    pump.channelDrained();
    QCOMPARE(line.written, QByteArray("end"));
    QCOMPARE(finished.count(), 1);
}

// A sender nobody asks for anything gives up when its first wait is over, with its cancel on
// the line by the time `finished` comes.
void TransferPumpTest::timeoutsHappenOnTheEnginesDeadline() {
    FakeChannel line;
    TransferSource source;
    source.name = "a";
    source.size = 1;
    source.read = [](qint64, qint64) { return QByteArray("x"); };
    XmodemOptions options = XmodemOptions::Xmodem();
    options.firstRequestMs = 200;
    TransferPump pump(std::make_unique<XmodemSender>(std::vector{source}, options), line.channel());
    QSignalSpy finished(&pump, &TransferPump::finished);
    QElapsedTimer clock;
    clock.start();
    pump.start();
    QVERIFY(finished.wait(5000));
    QVERIFY(clock.elapsed() >= 200);
    QCOMPARE(finished[0][1].toString(), QStringLiteral("timeout"));
    QCOMPARE(line.written, Xmodem::CancelSequence());
}

void TransferPumpTest::progressAtMostTenTimesASecond() {
    FakeChannel line;
    TransferPump pump(std::make_unique<EchoEngine>(), line.channel());
    QSignalSpy progress(&pump, &TransferPump::progressChanged);
    QElapsedTimer clock;
    clock.start();
    pump.start();
    qint64 fed = 0;
    while (clock.elapsed() < 350) {
        pump.feed("x");
        ++fed;
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    // One at the start, then one per 100 ms at most.
    QVERIFY2(progress.count() >= 2 && progress.count() <= 5,
             qPrintable(QString::number(progress.count())));
    // The last report comes when the feeding stops, whatever the throttle held back.
    QTRY_COMPARE(progress.last()[0].value<TransferProgress>().done, fed);
    pump.feed("end");
    QCOMPARE(progress.last()[0].value<TransferProgress>().done, fed + 3);
}

void TransferPumpTest::cancelSendsTheEnginesCancel() {
    FakeChannel line;
    TransferPump pump(std::make_unique<EchoEngine>(), line.channel());
    QSignalSpy finished(&pump, &TransferPump::finished);
    pump.start();
    pump.cancel();
    QCOMPARE(line.written, QByteArray("bye"));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished[0][1].toString(), QStringLiteral("cancelled"));
}

// A YMODEM batch from one pump to another, the bytes passed on through the event loop.
void TransferPumpTest::senderAndReceiverThroughTwoPumps() {
    const QByteArray data = QByteArray(300 * 1024, Qt::Uninitialized).fill('q') + "tail";
    TransferSource source;
    source.name = "big.bin";
    source.size = data.size();
    source.read = [&](qint64 offset, qint64 length) { return data.mid(offset, length); };
    QByteArray received;
    TransferSink sink;
    sink.open = [](const QString&, qint64, qint64) { return true; };
    sink.write = [&](QByteArrayView bytes) {
        received += bytes.toByteArray();
        return true;
    };
    sink.close = [](bool) {};

    TransferPump* toReceiver = nullptr;
    TransferPump* toSender = nullptr;
    const auto carry = [](TransferPump** to) {
        return TransferPump::Channel{[to](const QByteArray& bytes) {
                                         QMetaObject::invokeMethod(
                                             *to, [to, bytes] { (*to)->feed(bytes); },
                                             Qt::QueuedConnection);
                                         return qint64(bytes.size());
                                     },
                                     [] { return qint64(0); }};
    };
    TransferPump sender(
        std::make_unique<XmodemSender>(std::vector{source}, XmodemOptions::Ymodem()),
        carry(&toReceiver));
    TransferPump receiver(std::make_unique<XmodemReceiver>(sink, XmodemOptions::Ymodem()),
                          carry(&toSender));
    toReceiver = &receiver;
    toSender = &sender;
    QSignalSpy senderDone(&sender, &TransferPump::finished);
    QSignalSpy receiverDone(&receiver, &TransferPump::finished);
    sender.start();
    receiver.start();
    QTRY_VERIFY_WITH_TIMEOUT(senderDone.count() == 1 && receiverDone.count() == 1, 20000);
    QCOMPARE(sender.engine().failure(), QString());
    QCOMPARE(receiver.engine().failure(), QString());
    QVERIFY(received == data);
}

QTEST_GUILESS_MAIN(TransferPumpTest)
#include "tst_transferpump.moc"
